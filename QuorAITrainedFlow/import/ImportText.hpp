#pragma once
// Texts the import screens build from their keys.

#include <memory>
#include <string>
#include <string_view>

namespace QuorVestiroCore {
class QuorWarningModelData;
}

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
// That warning as the import screens show it: "Select More Selfies" or "Cancel".
std::shared_ptr<QuorVestiroCore::QuorWarningModelData> selfieWarningModel(int count, int total, bool notQualified, int min);

} // namespace QuorAITrainedFlow
