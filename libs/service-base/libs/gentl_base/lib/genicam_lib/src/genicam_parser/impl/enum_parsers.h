// Parsers for the enumerated texts of GenICam elements and attributes. Each
// accepts exactly one of its value texts (whole text, case-sensitive, no
// surrounding blanks) and gives no value for anything else; none logs.
#pragma once

#include "genicam_parser/genicam_enums.h"

#include <optional>
#include <string_view>

namespace GenICam::impl {

std::optional<Access_t> parse_Access_t(std::string_view text) noexcept;
std::optional<CachingMode_t> parse_CachingMode_t(std::string_view text) noexcept;
std::optional<DisplayNotation_t> parse_DisplayNotation_t(std::string_view text) noexcept;
std::optional<Endianess_t> parse_Endianess_t(std::string_view text) noexcept;
std::optional<FloatRepresentation_t> parse_FloatRepresentation_t(std::string_view text) noexcept;
std::optional<IntRepresentation_t> parse_IntRepresentation_t(std::string_view text) noexcept;
/// "-1", "0" and "+1".
std::optional<MergePriority_t> parse_MergePriority(std::string_view text) noexcept;
std::optional<NameSpace_t> parse_NameSpace(std::string_view text) noexcept;
std::optional<Sign_t> parse_Sign_t(std::string_view text) noexcept;
std::optional<Slope_t> parse_Slope_t(std::string_view text) noexcept;
std::optional<StandardNameSpace_t> parse_StandardNameSpace_t(std::string_view text) noexcept;
std::optional<Visibility_t> parse_Visibility(std::string_view text) noexcept;
/// "Yes" is 0, "No" is 1.
std::optional<YesNo_t> parse_YesNo_t(std::string_view text) noexcept;
/// "1" and "true" are true, "0" and "false" are false.
std::optional<bool> parse_bool(std::string_view text) noexcept;

} // namespace GenICam::impl
