#pragma once
// Texts the import screens build from their keys.

#include <string>
#include <string_view>

namespace QuorAITrainedFlow {

// Every occurrence of `from` in `text` replaced by `to`.
std::string replacingAll(std::string text, std::string_view from, std::string_view to);

// The two "more selfies" warnings: too few picked (notQualified false; count
// picked) or too few accepted (count accepted of total picked), against `min`.
struct SelfieWarningText {
    std::string title;
    std::string text;
};
SelfieWarningText selfieWarningText(int count, int total, bool notQualified, int min);

} // namespace QuorAITrainedFlow
