#pragma once

#include "Sculptmesh/Tools/DeformTool.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pictora {

enum class FaceTuneCategory { eye, eyebrow, nose, lips, jaw };

// The localisation key of the category's label; lower-cased it names its picture.
std::string_view title(FaceTuneCategory category);
std::string imageName(FaceTuneCategory category);

struct FaceTool {
    Sculptmesh::DeformTool tool = Sculptmesh::DeformTool::eyeSize;
    std::optional<std::string> title{};
    std::optional<FaceTuneCategory> category{};
    float currentValue = 0;
    bool isChanged = false;
    int categoryIndex = 0;

    bool operator==(const FaceTool&) const = default;
};

std::size_t hashValue(const FaceTool& tool);

// The face-tune catalogue: thirteen tools of the face-mesh library in five
// categories, built in code once and then only read. Safe from any thread.
class TuneToolManager : public std::enable_shared_from_this<TuneToolManager> {
public:
    using FaceTuneCategory = Pictora::FaceTuneCategory;

    TuneToolManager() = default;
    static TuneToolManager& shared();
    // Tests start from an empty manager.
    static void resetShared();

    // Copies: the lists are replaced whole, never edited in place.
    std::optional<std::vector<std::vector<FaceTool>>> tools() const;
    std::optional<std::vector<FaceTuneCategory>> categories() const;

    static std::vector<std::vector<FaceTool>> buildTools();
    static std::vector<FaceTool> allTools();

    std::optional<std::vector<std::vector<FaceTool>>> getTools();
    // Builds the tools, then works out the categories on the global queue.
    void loadTools();
    std::optional<std::vector<FaceTuneCategory>> loadCategories();

    // For tests: a catalogue other than the built-in one.
    void setTools(std::vector<std::vector<FaceTool>> tools);

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<std::vector<FaceTool>>> tools_;
    std::optional<std::vector<FaceTuneCategory>> categories_;
};

// Which flow a finished photo came from.
enum class FlowSegment { fullPhoto, reshape };
std::string_view toString(FlowSegment segment);
std::optional<FlowSegment> flowSegmentFromString(std::string_view raw);

} // namespace Pictora

template <> struct std::hash<Pictora::FaceTool> {
    std::size_t operator()(const Pictora::FaceTool& tool) const noexcept { return Pictora::hashValue(tool); }
};
