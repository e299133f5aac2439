/*
 * Turns a content size into two separate constraints on one variable: for 100 they read `size -
 * 100 <= 0` and `size - 100 >= 0`, each at its own priority.
 */
#include "layout/IntrinsicSize.hpp"

namespace layout {

IntrinsicSizeConstraints intrinsicSizeConstraints(const Variable& size, double intrinsic,
                                                  float huggingPriority,
                                                  float compressionResistancePriority) {
    return IntrinsicSizeConstraints{
        .hugging = (size <= intrinsic) | strengthFromPriority(huggingPriority),
        .compressionResistance = (size >= intrinsic) | strengthFromPriority(compressionResistancePriority),
    };
}

} // namespace layout
