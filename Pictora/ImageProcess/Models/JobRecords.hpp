#pragma once

#include "Pictora/Editor/Models/Editor.hpp"
#include "core/Json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Pictora {

// Reply of the upload function URL.
struct UploadUrlResponse {
    std::string upload_url;
    std::string correlation_id;

    static core::Decoded<UploadUrlResponse> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct BoundingBox {
    double height = 0;
    double left = 0;
    double top = 0;
    double width = 0;

    static core::Decoded<BoundingBox> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct FaceDetail {
    std::optional<std::string> face_id;
    std::optional<std::int64_t> age;
    // "Male" or "Female" as the service sends it.
    std::string gender;
    std::optional<BoundingBox> bounding_box;

    static core::Decoded<FaceDetail> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct Filter {
    std::optional<std::string> female_icon;
    std::optional<std::vector<std::string>> gender;
    std::optional<std::string> id;
    std::optional<std::string> male_icon;
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::vector<std::string>> variants;
    std::optional<std::map<std::string, std::string>> translations;
    std::optional<std::int64_t> selected_index;

    static core::Decoded<Filter> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct FaceCategory {
    std::optional<std::string> category_id;
    std::optional<std::string> category_name;
    std::optional<std::string> female_icon;
    std::optional<std::vector<Filter>> filters;
    std::optional<std::vector<std::string>> gender;
    std::optional<std::string> male_icon;
    std::optional<std::map<std::string, std::string>> title;
    std::optional<std::int64_t> order;

    static core::Decoded<FaceCategory> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The analysis result of a job.
struct FaceResponse {
    std::optional<std::vector<FaceDetail>> face_details;
    std::optional<std::string> s3_object_key;
    std::optional<Editor> filtersAll;
    std::optional<std::vector<FaceCategory>> categories;
    std::optional<std::string> image_id;
    std::optional<std::string> filters_url;

    static core::Decoded<FaceResponse> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The two face genders, with their wire strings.
enum class Gender { Male, Female };

// The job's process state in a status reply.
struct Process {
    enum class State { SUCCESS, ERROR, FAILURE };
    enum class SubState { READY_TO_PROCESS, IN_PROGRESS, PROCESS_COMPLETED, FILTERS_READY, PICTORA_INTERNAL_SERVER_ERROR };

    std::string app_id;
    std::string operation_type;
    double delete_time = 0;
    std::string producer;
    std::string correlation_id;
    std::string app_platform;
    SubState sub_state = SubState::READY_TO_PROCESS;
    State state = State::SUCCESS;

    static core::Decoded<Process> decode(const core::JsonReader& r);
    // Read-only on the client; written by the JSON coder's record concept and by tests.
    void encode(core::JsonWriter& w) const;
};

struct DataClass {
    Process process;
    // A null element is an absent entry.
    std::vector<std::optional<std::string>> signed_urls;
    FaceResponse context;

    static core::Decoded<DataClass> decode(const core::JsonReader& r);
    // Read-only on the client; written by the JSON coder's record concept and by tests.
    void encode(core::JsonWriter& w) const;
};

// Reply of the status function URL.
struct LambdaResultResponse {
    DataClass data;

    static core::Decoded<LambdaResultResponse> decode(const core::JsonReader& r);
    // Read-only on the client; written by the JSON coder's record concept and by tests.
    void encode(core::JsonWriter& w) const;
};

} // namespace Pictora

template <> struct core::EnumStrings<Pictora::Gender> {
    static constexpr std::pair<Pictora::Gender, std::string_view> cases[] = {
        {Pictora::Gender::Male, "Male"},
        {Pictora::Gender::Female, "Female"},
    };
};

template <> struct core::EnumStrings<Pictora::Process::State> {
    using E = Pictora::Process::State;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::SUCCESS, "SUCCESS"}, {E::ERROR, "ERROR"}, {E::FAILURE, "FAILURE"}};
};

template <> struct core::EnumStrings<Pictora::Process::SubState> {
    using E = Pictora::Process::SubState;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::READY_TO_PROCESS, "READY_TO_PROCESS"},
        {E::IN_PROGRESS, "IN_PROGRESS"},
        {E::PROCESS_COMPLETED, "PROCESS_COMPLETED"},
        {E::FILTERS_READY, "FILTERS_READY"},
        {E::PICTORA_INTERNAL_SERVER_ERROR, "PICTORA_INTERNAL_SERVER_ERROR"},
    };
};
