// The USB3 Vision service's package id: the base of its cache folder, socket
// path and shared-memory names, known here so the device layer names the
// objects it makes the way the service describes itself.
#pragma once

#include <string_view>

namespace u3vdrv {

inline constexpr std::string_view package_id = "orv-gentl-u3v";

} // namespace u3vdrv
