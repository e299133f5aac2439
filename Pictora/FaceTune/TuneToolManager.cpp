/*
 * Holds the tool catalogue behind one shared manager, and turns categories, tools and flow
 * segments into names and hashes. The tools are built on first demand by getTools, loadTools or
 * loadCategories, and the category list is derived from them and cached beside them. One mutex
 * guards both lists, and callers get copies. The tools and categories getters report what is there
 * without building it, so they give nothing until the lists have been filled.
 */
#include "Pictora/FaceTune/TuneToolManager.hpp"

#include "dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>

namespace Pictora {

namespace {

std::shared_ptr<TuneToolManager>& sharedSlot() {
    static std::shared_ptr<TuneToolManager> slot;
    return slot;
}
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

} // namespace

// The slot owns the manager, so the reference holds only until resetShared puts another in its
// place.
TuneToolManager& TuneToolManager::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot)
        slot = std::make_shared<TuneToolManager>();
    return *slot;
}

void TuneToolManager::resetShared() {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::make_shared<TuneToolManager>();
}

std::optional<std::vector<std::vector<FaceTool>>> TuneToolManager::tools() const {
    std::lock_guard lock(mutex_);
    return tools_;
}

std::optional<std::vector<FaceTuneCategory>> TuneToolManager::categories() const {
    std::lock_guard lock(mutex_);
    return categories_;
}

// The groups stand in the order of the enum, so categoryIndex, the enum's value, is also the
// group's position in the outer list: the nose tools carry 2 and sit in the third group. Keep both
// orders the same when adding a category.
std::vector<std::vector<FaceTool>> TuneToolManager::buildTools() {
    using Sculptmesh::DeformTool;
    auto group = [](FaceTuneCategory category, std::initializer_list<std::pair<DeformTool, const char*>> entries) {
        std::vector<FaceTool> tools;
        for (const auto& [tool, label] : entries)
            tools.push_back({tool, std::string(label), category, 0, false, static_cast<int>(category)});
        return tools;
    };
    return {
        group(FaceTuneCategory::eye,
              {{DeformTool::eyeSize, "Size"}, {DeformTool::eyeTilt, "Tilt"}, {DeformTool::eyeDistance, "Distance"}}),
        group(FaceTuneCategory::eyebrow, {{DeformTool::eyebrowThickness, "Thickness"},
                                          {DeformTool::eyebrowLift, "Lift"},
                                          {DeformTool::eyebrowTilt, "Tilt"},
                                          {DeformTool::eyebrowShape, "Shape"}}),
        group(FaceTuneCategory::nose, {{DeformTool::noseScale, "Scale"},
                                       {DeformTool::noseBridgeWidth, "Width"},
                                       {DeformTool::noseLift, "Lift"}}),
        group(FaceTuneCategory::lips, {{DeformTool::lipSize, "Size"}, {DeformTool::lipSmile, "Smile"}}),
        group(FaceTuneCategory::jaw, {{DeformTool::jawSize, "Size"}}),
    };
}

// Flattens a fresh build, not the stored catalogue, so setTools has no effect here. Title and
// category index are cleared, the category stays, and the order is that of the library's enum
// values rather than the groups.
std::vector<FaceTool> TuneToolManager::allTools() {
    std::vector<FaceTool> flat;
    for (const auto& group : buildTools())
        for (const FaceTool& tool : group) {
            auto& added = flat.emplace_back(tool);
            added.title.reset();
            added.categoryIndex = 0;
        }
    std::ranges::sort(flat, {}, [](const FaceTool& t) { return static_cast<int>(t.tool); });
    return flat;
}

std::optional<std::vector<std::vector<FaceTool>>> TuneToolManager::getTools() {
    std::lock_guard lock(mutex_);
    if (!tools_)
        tools_ = buildTools();
    return tools_;
}

void TuneToolManager::setTools(std::vector<std::vector<FaceTool>> tools) {
    std::lock_guard lock(mutex_);
    tools_ = std::move(tools);
    // The old categories belong to the old tools; clearing them makes the next loadCategories work
    // them out again.
    categories_.reset();
}

// The lock is released before the work is queued, and loadCategories takes the mutex itself. A
// manager that no shared_ptr owns yields an empty weak pointer, and its categories are then not
// loaded here.
void TuneToolManager::loadTools() {
    {
        // Built once: a later load finds the same catalogue in place.
        std::lock_guard lock(mutex_);
        if (!tools_)
            tools_ = buildTools();
    }
    // A reset manager (tests) is not written after it is gone.
    dispatch::DispatchQueue::global().async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->loadCategories();
    });
}

// Lists each category once, in order of first appearance, and skips tools without one. The
// built-in catalogue gives eye, eyebrow, nose, lips, jaw.
std::optional<std::vector<FaceTuneCategory>> TuneToolManager::loadCategories() {
    std::lock_guard lock(mutex_);
    if (categories_)
        return categories_;
    // Builds here rather than through getTools, which would lock the mutex this method already
    // holds.
    if (!tools_)
        tools_ = buildTools();
    std::vector<FaceTuneCategory> found;
    for (const auto& group : *tools_)
        for (const auto& tool : group)
            if (tool.category && std::ranges::find(found, *tool.category) == found.end())
                found.push_back(*tool.category);
    categories_ = std::move(found);
    return categories_;
}

std::string_view title(FaceTuneCategory category) {
    switch (category) {
    case FaceTuneCategory::eye: return "Eye";
    case FaceTuneCategory::eyebrow: return "Eyebrow";
    case FaceTuneCategory::nose: return "Nose";
    case FaceTuneCategory::lips: return "Lips";
    case FaceTuneCategory::jaw: return "Jaw";
    }
    return "";
}

std::string imageName(FaceTuneCategory category) {
    std::string name(title(category));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Covers the same six fields that equality compares, so equal tools hash alike. A missing title or
// category adds a fixed value in its place.
std::size_t hashValue(const FaceTool& tool) {
    std::size_t seed = 0;
    combine(seed, std::hash<int>{}(static_cast<int>(tool.tool)));
    combine(seed, tool.title ? std::hash<std::string>{}(*tool.title) : 0x5eed);
    combine(seed, tool.category ? std::hash<int>{}(static_cast<int>(*tool.category)) : 0x5eed);
    combine(seed, std::hash<float>{}(tool.currentValue));
    combine(seed, std::hash<bool>{}(tool.isChanged));
    combine(seed, std::hash<int>{}(tool.categoryIndex));
    return seed;
}

std::string_view toString(FlowSegment segment) {
    return segment == FlowSegment::fullPhoto ? "fullPhoto" : "reshape";
}

// The match is exact and case-sensitive: it accepts the two spellings toString writes, and other
// text gives nothing.
std::optional<FlowSegment> flowSegmentFromString(std::string_view raw) {
    if (raw == "fullPhoto")
        return FlowSegment::fullPhoto;
    if (raw == "reshape")
        return FlowSegment::reshape;
    return std::nullopt;
}

} // namespace Pictora
