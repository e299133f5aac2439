#pragma once
// What a result screen's model published: the states' names in order and the
// upscaled pictures it handed over.

#include "QuorVestiroCore/Base/ShareResultState.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"

#include <string>
#include <vector>

namespace QuorVestiroCore::testing {

struct ShareResultLog {
    explicit ShareResultLog(VestiroBaseVM& vm) {
        vm.state.sink([this](const std::shared_ptr<const ViewState>& state) {
            if (auto value = dynamic_cast<const ShareResultState*>(state.get())) {
                names.push_back(toString(value->kind));
                if (value->kind == ShareResultState::Kind::superResDownloaded)
                    images.push_back(value->image);
            }
        }).store(bag);
    }
    std::vector<std::string> names;
    std::vector<gfx::Image> images;
    rx::DisposeBag bag;
};

} // namespace QuorVestiroCore::testing
