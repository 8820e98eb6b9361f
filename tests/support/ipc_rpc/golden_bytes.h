// The wire bytes the service and the producer library must agree on, written
// out by hand: control-page offsets, one example of every shared-memory
// packet kind, and examples of the parameter and result encoding. Tests of
// both programs compare what they write and read against these.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ipc_rpc_test {

/// Bytes from hex text; spaces are ignored ("0a 0b" -> {0x0a, 0x0b}).
std::vector<std::byte> from_hex(std::string_view hex);
std::string to_hex(std::span<const std::byte> bytes);

struct control_page_field {
    std::string_view name;
    std::size_t offset;
    std::size_t width;
};
/// Every field of the control page with its offset and width in bytes.
std::span<const control_page_field> control_page_layout();

/// The first 384 bytes (up to the semaphores) of a freshly created channel
/// direction: open, rings at 0 except the free write index 16, free ring
/// entries 0 to 15, notification bitmap clear.
std::vector<std::byte> fresh_control_page_prefix();

struct golden_packet {
    std::string_view name;
    std::string_view hex;
};
/// One packet of each kind 3 to 8 (values in each entry's name).
std::span<const golden_packet> golden_packets();

struct golden_encoding {
    std::string_view name;
    std::string_view hex;
};
/// Encoded parameters and results (values in each entry's name).
std::span<const golden_encoding> golden_encodings();
/// The hex of the named entry of golden_packets() or golden_encodings().
std::string_view golden_hex(std::string_view name);

} // namespace ipc_rpc_test
