// The function types through which generated registers reach the features
// that implement them. Features hand these to the register map builder; the
// entries call them synchronously on the thread of the port access, at most
// once per access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <system_error>

namespace genicam_gen {

/// Fills the value; a non-zero code fails the read with that code.
template <class T>
using register_getter = std::function<std::error_code(T&)>;
/// Takes the written value; a non-zero code fails the write with that code.
template <class T>
using register_setter = std::function<std::error_code(T)>;
/// Runs a command register's action.
using register_command = std::function<std::error_code()>;
/// Reads or writes an address space at an offset from its start.
using address_space_reader = std::function<std::error_code(std::uint64_t offset, std::span<std::byte> buffer)>;
using address_space_writer = std::function<std::error_code(std::uint64_t offset, std::span<const std::byte> data)>;
/// The camera address of `length` bytes at an offset from the start of a
/// window onto the camera's registers, or why the window refuses them.
using camera_window_translator =
    std::function<std::expected<std::uint64_t, std::error_code>(std::uint64_t offset, std::uint64_t length)>;
/// Reads or writes the camera's registers at a camera address.
using camera_reader = std::function<std::error_code(std::uint64_t address, std::span<std::byte> buffer)>;
using camera_writer = std::function<std::error_code(std::uint64_t address, std::span<const std::byte> data)>;
/// Told that a value reference was written.
using value_written_callback = std::function<void()>;

} // namespace genicam_gen
