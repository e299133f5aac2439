#pragma once

#include "ui/Permissions.hpp"

namespace ui {

// A prompt for one kind of permission only, asked instead of the general one;
// null removes it.
void setPermissionPrompt(PermissionKind kind, Permissions::Prompt prompt);

}  // namespace ui
