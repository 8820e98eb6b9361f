// The textual forms in which the call trace shows arguments and results.
// Only called once a trace logger has said it takes the line, so the cost of
// building these texts never falls on an untraced call.
#pragma once

#include "gentl_producer/DebugEnumNames.h"
#include "gentl_producer/gentl_api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace GenTL::Producer::Debug {

/// The name a dump shows: the text between `open` (first occurrence) and
/// `close` (first or last occurrence) of its label; a missing opening
/// character means the label's start, a missing closing one its end.
std::string_view label_name(std::string_view label, char open, char close, bool close_at_last) noexcept;

/// "{name} = <0102…> Bytes": up to 16 bytes in hex, "... " when there are
/// more, and the value of exactly 4 or 8 bytes read as little-endian.
/// The name is cut from "Debug::dump_buffer(name, size)".
std::string dump_buffer(std::string_view label, const void* data, size_t size);

/// An info buffer shown by its INFO_DATATYPE; the name is cut from
/// "Debug::dump_void_ptr(name, type)".
std::string dump_void_ptr(std::string_view label, const void* buffer, const INFO_DATATYPE* type);

/// A handle or other pointer passed by value: "{name} = {:#x}", "{name} = <null>".
std::string dump_pointer(std::string_view name, const void* pointer);

/// "{name} = {:#x}"; the name is cut from "Debug::dump_hex{ name }".
std::string dump_hex(std::string_view label, uint64_t value);

/// {name} = "text", cut before the first carriage return (else line feed)
/// with " (...)" added inside the quotes; "{name} = <null>" for no text.
std::string dump_string(std::string_view name, const char* text);

/// "{name} = {enum name}", or the plain number for a value without a name.
std::string dump_enum(std::string_view name, EnumKind kind, int32_t value);

/// The enter arguments of an info query: the command by name, *piType by
/// name, pBuffer's address, *piSize.
std::string dump_get_info_args(EnumKind command_kind, int32_t iInfoCmd, const INFO_DATATYPE* piType,
                               const void* pBuffer, const size_t* piSize);

} // namespace GenTL::Producer::Debug
