// Short names for the two register byte orders, so that case tables stay readable.
#pragma once

#include "genicam_parser/genicam_enums.h"

namespace genicam_test {

inline constexpr auto little = GenICam::Endianess_t::LittleEndian;
inline constexpr auto big = GenICam::Endianess_t::BigEndian;

} // namespace genicam_test
