#pragma once

#include <string>
#include <typeinfo>

namespace ui::detail {

// The unqualified, demangled name of a dynamic type, as className() reports it.
std::string shortClassName(const std::type_info& type);

} // namespace ui::detail
