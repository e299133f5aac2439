/*
 * Builds the shared index path once, on the first call.
 */
#include "ui/IndexPath.hpp"

namespace ui {

IndexPath& IndexPath::zero() {
    static IndexPath shared{0, 0};
    return shared;
}

} // namespace ui
