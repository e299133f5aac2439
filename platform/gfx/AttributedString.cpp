/*
 * Keeps a text's styles as ordered byte-range runs and brings them back to one form after each
 * change: no empty runs and no equal neighbours that touch. Appending shifts the added runs,
 * styling a range cuts runs at its ends, and both finish by coalescing. Because of that single
 * form, the defaulted comparison finds equally styled strings equal however they were built.
 */
#include "gfx/AttributedString.hpp"

#include <algorithm>

namespace gfx {

// A style of 0 counts as set, so it replaces a 1; an empty field cannot clear anything.
void TextAttributes::merge(const TextAttributes& other) {
    if (other.font)
        font = other.font;
    if (other.foregroundColor)
        foregroundColor = other.foregroundColor;
    if (other.underlineStyle)
        underlineStyle = other.underlineStyle;
    if (other.strikethroughStyle)
        strikethroughStyle = other.strikethroughStyle;
}

AttributedString::AttributedString(std::string text, TextAttributes attributes) : text_(std::move(text)) {
    if (!text_.empty())
        runs_.push_back({0, text_.size(), std::move(attributes)});
}

AttributedString& AttributedString::append(const AttributedString& other) {
    const std::size_t offset = text_.size();
    text_ += other.text_;
    for (const auto& run : other.runs_)
        runs_.push_back({run.begin + offset, run.end + offset, run.attributes});
    coalesce();
    return *this;
}

AttributedString& AttributedString::append(std::string_view text, const TextAttributes& attributes) {
    return append(AttributedString(std::string(text), attributes));
}

// Splitting [0, 5) at 3 gives [0, 3) and [3, 5); an offset on a run's edge changes nothing.
void AttributedString::split(std::size_t at) {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        Run& run = runs_[i];
        if (run.begin < at && at < run.end) {
            Run tail{at, run.end, run.attributes};
            run.end = at;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return;
        }
    }
}

void AttributedString::addAttributes(const TextAttributes& attributes, std::size_t begin, std::size_t end) {
    end = std::min(end, text_.size());
    if (begin >= end || attributes.empty())
        return;
    // After both cuts each run lies wholly inside or outside the range, so the loop below can
    // restyle whole runs.
    split(begin);
    split(end);
    for (Run& run : runs_)
        if (run.begin >= begin && run.end <= end)
            run.attributes.merge(attributes);
    coalesce();
}

TextAttributes AttributedString::attributes(std::size_t at) const {
    for (const Run& run : runs_)
        if (run.begin <= at && at < run.end)
            return run.attributes;
    return {};
}

void AttributedString::coalesce() {
    std::vector<Run> merged;
    for (auto& run : runs_) {
        if (run.begin == run.end)
            continue;
        if (!merged.empty() && merged.back().end == run.begin && merged.back().attributes == run.attributes)
            merged.back().end = run.end;
        else
            merged.push_back(std::move(run));
    }
    runs_ = std::move(merged);
}

} // namespace gfx
