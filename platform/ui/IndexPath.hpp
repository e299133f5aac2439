#pragma once

#include <compare>
#include <cstddef>
#include <functional>

namespace ui {

// A position in a sectioned list or grid: an item (row) within a section.
struct IndexPath {
    int section = 0;
    int item = 0;

    static IndexPath forItem(int item, int section) { return {section, item}; }
    static IndexPath forRow(int row, int section) { return {section, row}; }
    int row() const { return item; }

    // One shared, writable index path, item 0 of section 0 until someone changes it.
    static IndexPath& zero();

    auto operator<=>(const IndexPath&) const = default;
    bool operator==(const IndexPath&) const = default;
};

} // namespace ui

template <> struct std::hash<ui::IndexPath> {
    std::size_t operator()(const ui::IndexPath& p) const noexcept {
        return std::hash<long long>{}((static_cast<long long>(p.section) << 32) ^
                                      static_cast<unsigned>(p.item));
    }
};
