/*
 * Defines the reply to an apply request: an outer record with one "data" member, whose fields
 * identify the job and report its status through a code, a message, a state and a sub-state. The
 * two state enums have no meaning as numbers in JSON; the EnumStrings tables at the end tie each
 * value to its text. A new state therefore needs both an enumerator and a table row.
 */
#pragma once

#include "Pictora/ImageProcess/Models/JobRequestRecords.hpp"
#include "core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace Pictora {

enum class LambdaState { SUCCESS, ERROR, FAILURE };

// The tables below pair values with text by name, so the order here does not affect them.
enum class LambdaSubState {
    REQUEST_LIMIT_EXCEEDED,
    INTERNAL_SERVER_ERROR,
    API_SECRET_ERROR,
    STARTED,
    UPLOADING,
    ANALYZING,
    FILTERS_READY,
    NO_FACE_FOUND,
    ANALYSIS_INCOMPLETE,
    LAMBDA_ANALYSIS_INCOMPLETE,
    STARTED_APPLYING,
    READY_TO_APPLY_FACE_FILTER,
    PROCESS_COMPLETED,
    PROCESS_INCOMPLETE,
    PICTORA_INTERNAL_SERVER_ERROR,
    FACE_FILTER_APPLIED,
    LAMBDA_APPLYING_INCOMPLETE,
    READY_TO_PROCESS,
    IN_PROGRESS,
    STABLE_DIFFUSION_INTERNAL_SERVER_ERROR,
    READY_TO_MASK,
    READY_TO_ERASE,
    CLIPDROP_COMPLETED,
    CLIPDROP_UPSCALE_COMPLETED,
};

struct FilterApplyResponseData {
    std::string correlation_id;
    std::string app_id;
    std::string app_platform;
    std::string image_id;
    // Face and filter ids are optional, unlike the other ids, so a record can hold no value for
    // them instead of an empty string.
    std::optional<std::string> face_id;
    std::optional<std::string> filter_id;
    std::int64_t status_code = 0;
    std::string message;
    LambdaOperationType operation_type = LambdaOperationType::pictora;
    // These defaults are only starting values: a record that was never decoded also shows SUCCESS
    // and STARTED, so they prove nothing about a job.
    LambdaState state = LambdaState::SUCCESS;
    LambdaSubState sub_state = LambdaSubState::STARTED;

    static core::Decoded<FilterApplyResponseData> decode(const core::JsonReader& r);
    // For the local service, which answers with this record.
    void encode(core::JsonWriter& w) const;
};

// Reply of the apply request.
struct LambdaFilterApplyResponse {
    FilterApplyResponseData data;

    static core::Decoded<LambdaFilterApplyResponse> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

} // namespace Pictora

// The specialization stands outside namespace Pictora because the template belongs to core. It has
// to be visible before code that converts the enum, which holds for the decode and encode bodies,
// since they live in a source file that includes this header first.
template <> struct core::EnumStrings<Pictora::LambdaState> {
    using E = Pictora::LambdaState;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::SUCCESS, "SUCCESS"}, {E::ERROR, "ERROR"}, {E::FAILURE, "FAILURE"}};
};

template <> struct core::EnumStrings<Pictora::LambdaSubState> {
    using E = Pictora::LambdaSubState;
    // Each text is spelled exactly like its enumerator. Renaming an enumerator must leave the text
    // alone, since the text is what stands in the JSON.
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::REQUEST_LIMIT_EXCEEDED, "REQUEST_LIMIT_EXCEEDED"},
        {E::INTERNAL_SERVER_ERROR, "INTERNAL_SERVER_ERROR"},
        {E::API_SECRET_ERROR, "API_SECRET_ERROR"},
        {E::STARTED, "STARTED"},
        {E::UPLOADING, "UPLOADING"},
        {E::ANALYZING, "ANALYZING"},
        {E::FILTERS_READY, "FILTERS_READY"},
        {E::NO_FACE_FOUND, "NO_FACE_FOUND"},
        {E::ANALYSIS_INCOMPLETE, "ANALYSIS_INCOMPLETE"},
        {E::LAMBDA_ANALYSIS_INCOMPLETE, "LAMBDA_ANALYSIS_INCOMPLETE"},
        {E::STARTED_APPLYING, "STARTED_APPLYING"},
        {E::READY_TO_APPLY_FACE_FILTER, "READY_TO_APPLY_FACE_FILTER"},
        {E::PROCESS_COMPLETED, "PROCESS_COMPLETED"},
        {E::PROCESS_INCOMPLETE, "PROCESS_INCOMPLETE"},
        {E::PICTORA_INTERNAL_SERVER_ERROR, "PICTORA_INTERNAL_SERVER_ERROR"},
        {E::FACE_FILTER_APPLIED, "FACE_FILTER_APPLIED"},
        {E::LAMBDA_APPLYING_INCOMPLETE, "LAMBDA_APPLYING_INCOMPLETE"},
        {E::READY_TO_PROCESS, "READY_TO_PROCESS"},
        {E::IN_PROGRESS, "IN_PROGRESS"},
        {E::STABLE_DIFFUSION_INTERNAL_SERVER_ERROR, "STABLE_DIFFUSION_INTERNAL_SERVER_ERROR"},
        {E::READY_TO_MASK, "READY_TO_MASK"},
        {E::READY_TO_ERASE, "READY_TO_ERASE"},
        {E::CLIPDROP_COMPLETED, "CLIPDROP_COMPLETED"},
        {E::CLIPDROP_UPSCALE_COMPLETED, "CLIPDROP_UPSCALE_COMPLETED"},
    };
};
