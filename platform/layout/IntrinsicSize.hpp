#pragma once

#include "layout/Constraint.hpp"
#include "layout/Variable.hpp"

namespace layout {

// A view's content size along one axis, as two optional inequalities:
// hugging keeps the size from growing past the content, compression
// resistance keeps it from shrinking below it. Each gives way only to
// constraints of a higher priority.
struct IntrinsicSizeConstraints {
    Constraint hugging;               // size <= intrinsic
    Constraint compressionResistance; // size >= intrinsic
};

IntrinsicSizeConstraints intrinsicSizeConstraints(const Variable& size, double intrinsic,
                                                  float huggingPriority, float compressionResistancePriority);

} // namespace layout
