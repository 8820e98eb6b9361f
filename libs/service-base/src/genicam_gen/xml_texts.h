// The texts the XML writer puts into generated GenICam XML: the value texts of
// the enumerated fields and the number formats of each kind of number. An
// enumerator outside its listed range gives the empty text.
#pragma once

#include "genicam_gen/document_info.h"
#include "genicam_parser/genicam_enums.h"

#include <cstdint>
#include <string>

namespace genicam_gen {

const char* enum_text(GenICam::YesNo_t value);
const char* enum_text(GenICam::Access_t value);
const char* enum_text(GenICam::CachingMode_t value);
const char* enum_text(GenICam::Sign_t value);
const char* enum_text(GenICam::Endianess_t value);
const char* enum_text(GenICam::Slope_t value);
const char* enum_text(GenICam::IntRepresentation_t value);
const char* enum_text(GenICam::FloatRepresentation_t value);
const char* enum_text(GenICam::DisplayNotation_t value);
const char* enum_text(GenICam::Visibility_t value);
const char* enum_text(GenICam::NameSpace_t value);
/// "-1", "0", "+1".
const char* enum_text(GenICam::MergePriority_t value);
const char* enum_text(standard_name_space value);

/// Signed decimal: -5.
std::string format_signed(std::int64_t value);
/// Unsigned decimal.
std::string format_unsigned(std::uint64_t value);
/// Register addresses and pIndex offsets: 0x1000 when not negative, -16 when negative.
std::string format_address(std::int64_t value);
/// Bit positions: 0x1F.
std::string format_prefixed_hex(std::uint64_t value);
/// EventID and ChunkID: 1F, without prefix.
std::string format_hex(std::uint64_t value);
/// Float Value, Min, Max, Inc: seventeen significant digits ("%.17g").
std::string format_float_value(double value);
/// EnumEntry NumericValue and double Constants: six decimals ("%f", 2.500000),
/// except for values six decimals cannot carry (1e-7, 123456789.1234567):
/// those get the shortest text that reads back to the same double, so that a
/// small constant never turns into 0.
std::string format_fixed(double value);

} // namespace genicam_gen
