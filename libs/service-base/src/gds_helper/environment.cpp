// Environment look-up through getenv.
#include "gds_helper/environment.h"

#include <cstdlib>

namespace gds_helper {

std::optional<std::string> get_env(const char* name)
{
    if (name == nullptr)
        return std::nullopt;
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    // Copied out because a later setenv or putenv may overwrite the text getenv points to.
    return std::string(value);
}

std::optional<std::string> get_env(const std::string& name)
{
    return get_env(name.c_str());
}

std::optional<std::string> get_env(std::string_view name)
{
    // A view need not end in a null character, which getenv requires, hence the temporary string.
    return get_env(std::string(name));
}

} // namespace gds_helper
