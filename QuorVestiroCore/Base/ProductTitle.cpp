#include "QuorVestiroCore/Base/ProductTitle.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"

namespace QuorVestiroCore {

std::string withProductTitle(std::string text) {
    auto config = QuorVestiroCore::shared().config();
    if (!config || !config->app_title)
        return text;
    const std::string word = "Vestiro";
    const std::string& title = *config->app_title;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + title.size()))
        text.replace(at, word.size(), title);
    return text;
}

} // namespace QuorVestiroCore
