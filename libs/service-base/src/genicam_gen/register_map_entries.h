// Makers of the register map's entry kinds. The entry classes themselves are
// private to their sources; the register map builder creates them through
// these functions and owns them through the entry base.
//
// Values travel in the host's byte order, byte for byte. Every entry refuses
// what it cannot serve with a GenICam error code and changes nothing then:
// 0x80000013 for an offset other than 0, 0x80000011 for a length it cannot
// take, 0x80000005 for a direction it does not offer.
#pragma once

#include "genicam_gen/document_port_registry_entry.h"
#include "genicam_gen/register_map_functions.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>

namespace genicam_gen {

/// The variable types a value reference can serve.
template <class T>
concept value_ref_type = std::same_as<T, std::int64_t> || std::same_as<T, std::uint64_t> ||
                         std::same_as<T, std::int32_t> || std::same_as<T, std::uint32_t> || std::same_as<T, bool> ||
                         std::same_as<T, float> || std::same_as<T, double> || std::same_as<T, std::string>;

/// The value types a getter/setter pair can serve.
template <class T>
concept func_value_type = std::same_as<T, std::int64_t> || std::same_as<T, std::uint32_t> || std::same_as<T, bool> ||
                          std::same_as<T, float> || std::same_as<T, std::string>;

/// A register backed by a variable that must outlive the entry. A numeric
/// read copies the value to the start of the buffer and zero-fills the rest;
/// a string read copies up to the buffer's length, with a terminating zero
/// when there is room, and reports the characters copied. A string write
/// stores the bytes up to the first zero byte. `on_write` runs after every
/// accepted write. Without `on_write` the entry reaches only its variable
/// (reaches_only_memory): its accesses need no lock beyond the variable's.
template <value_ref_type T>
std::unique_ptr<document_port_registry_entry> make_value_ref_entry(T& variable, value_written_callback on_write);

/// The numeric variable types a shared value reference can serve.
template <class T>
concept shared_value_ref_type = value_ref_type<T> && !std::same_as<T, std::string> && !std::same_as<T, bool>;

/// make_value_ref_entry for a variable other threads (or processes) reach at
/// the same time: each read and each write is one atomic access of it.
template <shared_value_ref_type T>
std::unique_ptr<document_port_registry_entry> make_value_ref_entry(std::atomic_ref<T> variable,
                                                                   value_written_callback on_write);

/// A register served by a getter and a setter (either may be empty: that
/// direction is then refused). Numeric accesses must be exactly sizeof(T).
template <func_value_type T>
std::unique_ptr<document_port_registry_entry> make_func_rw_entry(register_getter<T> getter,
                                                                 register_setter<T> setter);

/// A read-only 8-byte register served by a getter.
std::unique_ptr<document_port_registry_entry> make_func_ro_entry(register_getter<std::int64_t> getter);

/// A write-only register whose every write runs the command and reports 1.
std::unique_ptr<document_port_registry_entry> make_command_entry(register_command command);

/// A range handed on as a whole to a reader and a writer (either may be empty).
std::unique_ptr<document_port_registry_entry> make_address_space_entry(address_space_reader reader,
                                                                       address_space_writer writer);

/// A window onto the camera's registers: each access is translated to a
/// camera address and handed to the reader or the writer (either may be
/// empty: that direction is then refused), and the entry reports the
/// translation (camera_window_address).
std::unique_ptr<document_port_registry_entry> make_camera_window_entry(camera_window_translator translate,
                                                                       camera_reader reader, camera_writer writer);

/// What the functions behind an entry reach, as the feature that hands them
/// over declares it where it makes the register.
enum class entry_reach {
    /// Anything: the camera, its selectors, the automatics (the default).
    anything,
    /// Only the feature's variables in memory: no camera, no selector, no
    /// other function (reaches_only_memory).
    only_memory,
};

/// The entry, reporting reaches_only_memory() when `reach` is only_memory;
/// its accesses are the entry's own.
std::unique_ptr<document_port_registry_entry> with_reach(std::unique_ptr<document_port_registry_entry> entry,
                                                         entry_reach reach);

/// A read-only view of `length` bytes at `text`, which must outlive the entry.
/// A read near the end gets the remaining bytes, without a terminator.
std::unique_ptr<document_port_registry_entry> make_ro_string_entry(std::uint64_t length, const char* text);

} // namespace genicam_gen
