#pragma once
// Stand-ins for the avatar flow's screens that another part of the module
// owns, so a test reaches them without their work.

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"

#include "ui/Storyboard.hpp"

#include <memory>
#include <string>
#include <vector>

namespace flowtest {

// A screen another part of the module owns, standing under its identifier.
class StandIn : public QuorVestiroCore::VestiroBaseVC<QuorVestiroCore::VestiroBaseVM> {
public:
    explicit StandIn(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string className() const override { return identifier_; }

private:
    std::string identifier_;
};

// Stand-ins under "Avatar" for `scenes`, and for the history screen under
// "History" when `history`.
inline void registerStandIns(const std::vector<std::string>& scenes, bool history) {
    for (const auto& id : scenes)
        ui::Storyboard::registerScene("Avatar", id, [id] { return std::make_shared<StandIn>(id); });
    if (history)
        ui::Storyboard::registerScene("History", "HistoryVC", [] { return std::make_shared<StandIn>("HistoryVC"); });
}

} // namespace flowtest
