/*
 * Demangles a type's name and drops its qualifiers, so ui::Label gives "Label"; a name that cannot
 * be demangled is used raw.
 */
#include "ui/detail/ClassName.hpp"

#include <cstdlib>
#include <cxxabi.h>

namespace ui::detail {

std::string shortClassName(const std::type_info& type) {
    int status = 0;
    const char* mangled = type.name();
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    // The demangler allocates with malloc; freeing null is harmless.
    std::free(demangled);
    auto pos = name.rfind("::");
    return pos == std::string::npos ? name : name.substr(pos + 2);
}

} // namespace ui::detail
