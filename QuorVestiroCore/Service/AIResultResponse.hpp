/*
 * Turns the avatar service's JSON replies into typed values and back. Both replies keep their
 * payload under "data", and the nested types have decoders of their own for the levels below it.
 * An upload reply is then asked for its photo targets and its marker URL, while a poll reply is
 * judged by state and step together. Many fields are optional, so a reader has to test a value
 * before using it. The specialisations at the end give the JSON layer the spellings of the two
 * enums and a coder for the context.
 */
#pragma once

// Replies of the avatar jobs: the signed upload targets and the result poll,
// with the result categories the avatar flow keeps.

#include "core/Json.hpp"
#include "core/URL.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

// One numbered upload target. A number without an address, or the reverse, is of no use, so decode
// demands both.
struct AIVestiroUploadUrl {
    std::int64_t image_number = 0;
    core::URL upload_url;

    // Stops at the first failure, unlike the decoders below that fill an object through read. When
    // both keys are bad, the caller gets the error of image_number and upload_url is not looked
    // at.
    static core::Decoded<AIVestiroUploadUrl> decode(const core::JsonReader& r) {
        auto number = r.required<std::int64_t>("image_number");
        if (!number)
            return std::unexpected(number.error());
        auto url = r.required<core::URL>("upload_url");
        if (!url)
            return std::unexpected(url.error());
        // Reached only with both values in hand, so a zero image_number in a decoded target came
        // from the reply, not from the field's default.
        return AIVestiroUploadUrl{*number, std::move(*url)};
    }
    void encode(core::JsonWriter& w) const {
        w.write("image_number", image_number);
        w.write("upload_url", upload_url);
    }
};

struct AIVestiroResponseContentPeople {
    std::optional<std::string> id;
    // Not optional, unlike id: a person without targets has an empty list, which can be walked
    // without a test first.
    std::vector<core::URL> upload_urls;

    // Fills a default-built object field by field. The single reads are not checked here; their
    // outcome is left to result, so each read has to come before it.
    static core::Decoded<AIVestiroResponseContentPeople> decode(const core::JsonReader& r) {
        AIVestiroResponseContentPeople p;
        r.read("id", p.id);
        r.read("upload_urls", p.upload_urls);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("id", id);
        w.write("upload_urls", upload_urls);
    }
};

struct AIVestiroResponseContent {
    std::optional<core::URL> completed_url;
    // Groups of targets, two levels deep. Joined in order, [[1, 2], [3]] gives the three targets
    // 1, 2, 3.
    std::optional<std::vector<std::vector<AIVestiroUploadUrl>>> upload_urls;
    std::optional<std::vector<AIVestiroResponseContentPeople>> people;

    static core::Decoded<AIVestiroResponseContent> decode(const core::JsonReader& r) {
        AIVestiroResponseContent c;
        r.read("completed_url", c.completed_url);
        r.read("upload_urls", c.upload_urls);
        r.read("people", c.people);
        return r.result(std::move(c));
    }
    void encode(core::JsonWriter& w) const {
        w.write("completed_url", completed_url);
        w.write("upload_urls", upload_urls);
        w.write("people", people);
    }
};

// The answer to an avatar job's signed-URL request.
struct AIVestiroResponse {
    struct AIVestiroResponseData {
        std::optional<std::string> correlation_id;
        // The same key as in content but another shape: a flat list here, a list of lists there.
        // The two types are not interchangeable.
        std::optional<std::vector<AIVestiroUploadUrl>> upload_urls;
        // Separate from the completed_url inside content. Decoding fills each from its own level
        // and does not merge them; markerURL is where a caller asks for the one to use.
        std::optional<core::URL> completed_url;
        std::optional<std::string> model_id;
        std::optional<AIVestiroResponseContent> content;

        static core::Decoded<AIVestiroResponseData> decode(const core::JsonReader& r) {
            AIVestiroResponseData d;
            r.read("correlation_id", d.correlation_id);
            r.read("upload_urls", d.upload_urls);
            r.read("completed_url", d.completed_url);
            r.read("model_id", d.model_id);
            r.read("content", d.content);
            // The object is moved out here, so no read may be added after this line.
            return r.result(std::move(d));
        }
        void encode(core::JsonWriter& w) const {
            w.write("correlation_id", correlation_id);
            w.write("upload_urls", upload_urls);
            w.write("completed_url", completed_url);
            w.write("model_id", model_id);
            w.write("content", content);
        }

        // Where the photos go: every person's targets in order, else the
        // grouped targets joined, else the top-level ones.
        std::vector<core::URL> uploadTargets() const;
        // The upload-complete marker's URL.
        std::optional<core::URL> markerURL() const;
    };

    // Held by value, so there is a data object to ask even when little was decoded; gaps show as
    // empty optionals inside it.
    AIVestiroResponseData data;

    static core::Decoded<AIVestiroResponse> decode(const core::JsonReader& r) {
        AIVestiroResponse a;
        r.read("data", a.data);
        return r.result(std::move(a));
    }
    void encode(core::JsonWriter& w) const { w.write("data", data); }
};

struct AIVestiroImageResult {
    std::optional<std::string> dimensions;
    // Plain text, unlike the core::URL fields above: nothing here parses it, so whoever loads the
    // picture has to.
    std::optional<std::string> image_url;

    static core::Decoded<AIVestiroImageResult> decode(const core::JsonReader& r) {
        AIVestiroImageResult i;
        r.read("dimensions", i.dimensions);
        r.read("image_url", i.image_url);
        return r.result(std::move(i));
    }
    void encode(core::JsonWriter& w) const {
        w.write("dimensions", dimensions);
        w.write("image_url", image_url);
    }
    // An absent value equals only another absent one, so a missing image_url and an empty string
    // count as different.
    bool operator==(const AIVestiroImageResult&) const = default;
};

// One result category of a finished avatar job.
struct AIVestiroCategory {
    std::optional<std::string> collection_id;
    // No value and an empty list are different states, and both have to be handled before the
    // first image is taken.
    std::optional<std::vector<AIVestiroImageResult>> images;
    std::optional<std::string> video_id;
    std::optional<std::string> video_url;
    std::optional<std::string> prompt_id;
    std::optional<std::string> dimensions;
    // Bare addresses, where images can give each address its own dimensions. Neither list is
    // derived from the other, in decoding or in encoding.
    std::optional<std::vector<std::string>> image_urls;

    // Reads the image and the video keys alike, whatever the job was. Nothing here checks that a
    // useful combination is set, so that falls to the code using the category.
    static core::Decoded<AIVestiroCategory> decode(const core::JsonReader& r) {
        AIVestiroCategory c;
        r.read("collection_id", c.collection_id);
        r.read("images", c.images);
        r.read("video_id", c.video_id);
        r.read("video_url", c.video_url);
        r.read("prompt_id", c.prompt_id);
        r.read("dimensions", c.dimensions);
        r.read("image_urls", c.image_urls);
        return r.result(std::move(c));
    }
    void encode(core::JsonWriter& w) const {
        w.write("collection_id", collection_id);
        w.write("images", images);
        w.write("video_id", video_id);
        w.write("video_url", video_url);
        w.write("prompt_id", prompt_id);
        w.write("dimensions", dimensions);
        w.write("image_urls", image_urls);
    }
    // Compares the lists entry by entry, so the same pictures in another order make two categories
    // unequal.
    bool operator==(const AIVestiroCategory&) const = default;
};

// The answer to an avatar job's result poll (and to a device registration).
struct AIResultResponse {
    struct AIAvatarResultResponseData {
        // SUCCESS alone does not mean that the job is done: a default-built process pairs it with
        // IN_PROGRESS. The step has to be looked at as well.
        enum class State { SUCCESS, ERROR, FAILURE };
        // The steps of several job kinds share this enum. completionSubState picks the one that
        // ends a given kind, so a completed step of one kind must not be taken as the end of
        // another. A new step also needs a row in the string table below.
        enum class SubState {
            IN_PROGRESS,
            VESTIRO_DREAMBOOTH_READY_TO_PROCESS,
            VESTIRO_DREAMBOOTH_PROCESS_COMPLETED,
            DREAMBOOTH_INTERNAL_SERVER_ERROR,
            FACE_SWAP_IMAGE_READY_TO_PROCESS,
            FACE_SWAP_IMAGE_PROCESS_COMPLETED,
            ANIMATE_DIFF_READY_TO_PROCESS,
            ANIMATE_DIFF_PROCESS_COMPLETED,
            ANIMATE_DIFF_INTERNAL_SERVER_ERROR,
            AI_MIX_IMAGES_READY_TO_PROCESS,
            AI_MIX_IMAGES_PROCESS_COMPLETED,
            AI_MIX_VIDEO_READY_TO_PROCESS,
            AI_MIX_VIDEO_PROCESS_COMPLETED,
            FLUX_LORA_READY_TO_PROCESS,
            FLUX_LORA_PROCESS_COMPLETED,
            PROCESS_COMPLETED,
        };

        struct FaceSwapResultProcess {
            std::string correlation_id;
            State state = State::SUCCESS;
            // Nothing for a step this client does not know: the service adds
            // failure codes of its own (a new kind's server error, say), and
            // such an answer must still count as a job that has not finished.
            std::optional<SubState> sub_state = SubState::IN_PROGRESS;

            static core::Decoded<FaceSwapResultProcess> decode(const core::JsonReader& r);
            void encode(core::JsonWriter& w) const;
        };

        // Accepted whatever it holds; carries nothing.
        struct FaceSwapResultContext {};

        // Without a process there is neither state nor step to judge, so test it before looking at
        // either.
        std::optional<FaceSwapResultProcess> process;
        std::optional<std::vector<AIVestiroCategory>> content;
        std::optional<FaceSwapResultContext> context;
        // An entry can itself be empty, so a list of three may hold fewer than three addresses.
        // Dropping the empty ones would shift the positions of those after them.
        std::optional<std::vector<std::optional<std::string>>> signed_urls;

        static core::Decoded<AIAvatarResultResponseData> decode(const core::JsonReader& r) {
            AIAvatarResultResponseData d;
            r.read("process", d.process);
            r.read("content", d.content);
            // Goes through the coder at the end of the file, since FaceSwapResultContext has no
            // decode or encode of its own.
            r.read("context", d.context);
            r.read("signed_urls", d.signed_urls);
            return r.result(std::move(d));
        }
        void encode(core::JsonWriter& w) const;
    };

    AIAvatarResultResponseData data;

    static core::Decoded<AIResultResponse> decode(const core::JsonReader& r) {
        AIResultResponse a;
        r.read("data", a.data);
        return r.result(std::move(a));
    }
    void encode(core::JsonWriter& w) const;

    // Whether the poll answer finishes a job of this operation type: SUCCESS
    // with the kind's own completion step.
    bool finishes(const std::string& operationType) const;
};

// The completion step of an avatar kind; nothing for other kinds.
std::optional<AIResultResponse::AIAvatarResultResponseData::SubState>
completionSubState(const std::string& operationType);

} // namespace QuorVestiroCore

// Has to stand outside the namespace above: a specialisation of a core template cannot be declared
// inside QuorVestiroCore.
template <> struct core::EnumStrings<QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData::State> {
    using S = QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData::State;
    static constexpr std::pair<S, std::string_view> cases[] = {
        {S::SUCCESS, "SUCCESS"}, {S::ERROR, "ERROR"}, {S::FAILURE, "FAILURE"}};
};

template <> struct core::EnumStrings<QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData::SubState> {
    using S = QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData::SubState;
    // One row for each enumerator, spelled exactly as in the enum. The compiler does not compare
    // the two lists, so a step added above without a row here goes unnoticed at build time.
    static constexpr std::pair<S, std::string_view> cases[] = {
        {S::IN_PROGRESS, "IN_PROGRESS"},
        {S::VESTIRO_DREAMBOOTH_READY_TO_PROCESS, "VESTIRO_DREAMBOOTH_READY_TO_PROCESS"},
        {S::VESTIRO_DREAMBOOTH_PROCESS_COMPLETED, "VESTIRO_DREAMBOOTH_PROCESS_COMPLETED"},
        {S::DREAMBOOTH_INTERNAL_SERVER_ERROR, "DREAMBOOTH_INTERNAL_SERVER_ERROR"},
        {S::FACE_SWAP_IMAGE_READY_TO_PROCESS, "FACE_SWAP_IMAGE_READY_TO_PROCESS"},
        {S::FACE_SWAP_IMAGE_PROCESS_COMPLETED, "FACE_SWAP_IMAGE_PROCESS_COMPLETED"},
        {S::ANIMATE_DIFF_READY_TO_PROCESS, "ANIMATE_DIFF_READY_TO_PROCESS"},
        {S::ANIMATE_DIFF_PROCESS_COMPLETED, "ANIMATE_DIFF_PROCESS_COMPLETED"},
        {S::ANIMATE_DIFF_INTERNAL_SERVER_ERROR, "ANIMATE_DIFF_INTERNAL_SERVER_ERROR"},
        {S::AI_MIX_IMAGES_READY_TO_PROCESS, "AI_MIX_IMAGES_READY_TO_PROCESS"},
        {S::AI_MIX_IMAGES_PROCESS_COMPLETED, "AI_MIX_IMAGES_PROCESS_COMPLETED"},
        {S::AI_MIX_VIDEO_READY_TO_PROCESS, "AI_MIX_VIDEO_READY_TO_PROCESS"},
        {S::AI_MIX_VIDEO_PROCESS_COMPLETED, "AI_MIX_VIDEO_PROCESS_COMPLETED"},
        {S::FLUX_LORA_READY_TO_PROCESS, "FLUX_LORA_READY_TO_PROCESS"},
        {S::FLUX_LORA_PROCESS_COMPLETED, "FLUX_LORA_PROCESS_COMPLETED"},
        {S::PROCESS_COMPLETED, "PROCESS_COMPLETED"},
    };
};

template <> struct core::JsonCoder<QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData::FaceSwapResultContext> {
    using C = QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData::FaceSwapResultContext;
    // Looks at none of its arguments, so a string, a number and an object all give the same empty
    // context and this decoder cannot fail.
    static Decoded<C> decode(const Json&, DateStrategy, const std::string&) { return C{}; }
    // What was read is not kept: a context of {"a": 1} is written back as {}.
    static Json encode(const C&, DateStrategy, const std::string&, std::optional<EncodingError>&) {
        return Json::object();
    }
};
