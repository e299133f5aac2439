#pragma once
// For tests: while this lives, the standard user defaults and the avatar
// store cannot be written (a file stands where their folder was); the folder
// comes back with what it held.

#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "core/UserDefaults.hpp"

#include <filesystem>
#include <fstream>

namespace QuorAITrainedFlow::testing {

class UnwritableDefaults {
public:
    UnwritableDefaults() : folder_(core::UserDefaults::standard().file().parent_path()) {
        core::UserDefaults::standard().flush();
        AITrainedFlowKeeper::waitForWrites();
        std::filesystem::rename(folder_, aside());
        std::ofstream(folder_) << "in the way";
    }
    ~UnwritableDefaults() {
        std::filesystem::remove(folder_);
        std::filesystem::rename(aside(), folder_);
    }
    UnwritableDefaults(const UnwritableDefaults&) = delete;
    UnwritableDefaults& operator=(const UnwritableDefaults&) = delete;

private:
    std::filesystem::path aside() const { return folder_.string() + ".aside"; }
    std::filesystem::path folder_;
};

} // namespace QuorAITrainedFlow::testing
