// The GenTL standard-feature reference descriptions of the four module kinds,
// compiled into the library from reference/*.xml.
#pragma once

#include <string_view>

namespace GenTL::Producer::Util {

std::string_view reference_system_text();
std::string_view reference_interface_text();
std::string_view reference_device_text();
std::string_view reference_datastream_text();

} // namespace GenTL::Producer::Util
