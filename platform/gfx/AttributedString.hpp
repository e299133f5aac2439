#pragma once

#include "gfx/Color.hpp"
#include "gfx/Text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gfx {

// Styles of a piece of text; a field left empty is not set.
struct TextAttributes {
    std::optional<Font> font{};
    std::optional<Color> foregroundColor{};
    // 1 draws a single line.
    std::optional<int> underlineStyle{};
    std::optional<int> strikethroughStyle{};

    // The fields set in `other` replace these.
    void merge(const TextAttributes& other);
    bool empty() const { return !font && !foregroundColor && !underlineStyle && !strikethroughStyle; }
    bool operator==(const TextAttributes&) const = default;
};

// UTF-8 text with attributes over byte ranges. Ranges are expected to fall on
// character boundaries; they are clipped to the text.
class AttributedString {
public:
    struct Run {
        std::size_t begin = 0;
        std::size_t end = 0;
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes attributes = {});

    const std::string& string() const { return text_; }
    std::size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    AttributedString& append(const AttributedString& other);
    AttributedString& append(std::string_view text, const TextAttributes& attributes = {});
    // Adds the set fields of `attributes` over [begin, end), keeping the others.
    void addAttributes(const TextAttributes& attributes, std::size_t begin, std::size_t end);

    // The attributes in force at a byte offset (empty past the end).
    TextAttributes attributes(std::size_t at) const;
    // Maximal runs of equal attributes covering the whole text, in order.
    const std::vector<Run>& runs() const { return runs_; }

    bool operator==(const AttributedString&) const = default;

private:
    void split(std::size_t at);
    void coalesce();

    std::string text_;
    std::vector<Run> runs_;
};

// measureText for attributed text: the runs' attributes over `style`.
Size measureAttributedText(const AttributedString& text, const TextStyle& style,
                           double maxWidth = std::numeric_limits<double>::infinity());

} // namespace gfx
