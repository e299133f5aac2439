/*
 * Gives the editor one set of states for a face-filter job and pairs each with its service text.
 * ZodadeZEV parses the gateway's "sub_state" through the table and also sets these values itself,
 * for instance when the network is missing.
 */
#pragma once

#include "core/Json.hpp"

namespace Pictora {

// A face-filter job's sub-state as the editor sees it; the wire strings are
// the service's "sub_state" texts.
enum class ContentSubState {
    REQUEST_LIMIT,
    STARTED,
    ANALYZING,
    ANALYZING_CONTINUE,
    FILTERS_READY,
    NO_FACE_FOUND,
    // Belongs to the analysis; NO_INTERNET_APPLY is its counterpart once a filter is being
    // applied.
    NO_INTERNET,
    ANALYSIS_INCOMPLETE,
    LAMBDA_ANALYSIS_INCOMPLETE,
    STARTED_APPLYING,
    FACE_FILTER_APPLIED,
    READY_TO_APPLY_FACE_FILTER,
    PROCESS_COMPLETED,
    PROCESS_INCOMPLETE,
    PICTORA_INTERNAL_SERVER_ERROR,
    LAMBDA_APPLYING_INCOMPLETE,
    NO_INTERNET_APPLY,
};

} // namespace Pictora

template <> struct core::EnumStrings<Pictora::ContentSubState> {
    using E = Pictora::ContentSubState;
    // A text without a row here parses to nothing: "IN_PROGRESS" has none, so
    // handleSubscriptionEvent drops a gateway event that carries it.
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::REQUEST_LIMIT, "REQUEST_LIMIT"},
        {E::STARTED, "STARTED"},
        {E::ANALYZING, "ANALYZING"},
        {E::ANALYZING_CONTINUE, "ANALYZING_CONTINUE"},
        {E::FILTERS_READY, "FILTERS_READY"},
        {E::NO_FACE_FOUND, "NO_FACE_FOUND"},
        {E::NO_INTERNET, "NO_INTERNET"},
        {E::ANALYSIS_INCOMPLETE, "ANALYSIS_INCOMPLETE"},
        {E::LAMBDA_ANALYSIS_INCOMPLETE, "LAMBDA_ANALYSIS_INCOMPLETE"},
        {E::STARTED_APPLYING, "STARTED_APPLYING"},
        {E::FACE_FILTER_APPLIED, "FACE_FILTER_APPLIED"},
        {E::READY_TO_APPLY_FACE_FILTER, "READY_TO_APPLY_FACE_FILTER"},
        {E::PROCESS_COMPLETED, "PROCESS_COMPLETED"},
        {E::PROCESS_INCOMPLETE, "PROCESS_INCOMPLETE"},
        {E::PICTORA_INTERNAL_SERVER_ERROR, "PICTORA_INTERNAL_SERVER_ERROR"},
        {E::LAMBDA_APPLYING_INCOMPLETE, "LAMBDA_APPLYING_INCOMPLETE"},
        {E::NO_INTERNET_APPLY, "NO_INTERNET_APPLY"},
    };
};
