/*
 * Builds the warning shown when an import yields too few photos. A localized template is fetched,
 * its numbered placeholders are filled by replacingAll, and the result is wrapped in a warning
 * model with its two button titles.
 */
#include "QuorAITrainedFlow/import/ImportText.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

namespace QuorAITrainedFlow {

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern is found at every position, so the loop below might never end.
    if (from.empty())
        return text;
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

SelfieWarningText selfieWarningText(int count, int total, bool notQualified, int min) {
    using QuorVestiroCore::coreLocalized;
    // With 4 picked and a minimum of 10, the placeholders become 4, 10 and 6 still needed.
    if (!notQualified) {
        auto text = coreLocalized("NeedMoreSelfies.Description");
        text = replacingAll(text, "%1$s", std::to_string(count));
        text = replacingAll(text, "%2$s", std::to_string(min));
        text = replacingAll(text, "%3$s", std::to_string(min - count));
        return {coreLocalized("Need More Selfies"), text};
    }
    // Here the first placeholder is the number rejected: 7 accepted of 12 with a minimum of 10
    // gives 5 rejected, 12 picked and 3 still needed.
    auto text = coreLocalized("NotQualified.Description");
    text = replacingAll(text, "%2$s", std::to_string(total));
    text = replacingAll(text, "%1$s", std::to_string(total - count));
    text = replacingAll(text, "%3$s", std::to_string(min - count));
    return {coreLocalized("Not Enough Photos"), text};
}

std::shared_ptr<QuorVestiroCore::QuorWarningModelData> selfieWarningModel(int count, int total, bool notQualified, int min) {
    using QuorVestiroCore::coreLocalized;
    const auto text = selfieWarningText(count, total, notQualified, min);
    return std::make_shared<QuorVestiroCore::QuorWarningModelData>(std::nullopt, std::nullopt, text.title, text.text,
                                                                   coreLocalized("Select More Selfies"), coreLocalized("Cancel"));
}

} // namespace QuorAITrainedFlow
