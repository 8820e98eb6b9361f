// Hand-written golden wire bytes.
#include "support/ipc_rpc/golden_bytes.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace ipc_rpc_test {

std::vector<std::byte> from_hex(std::string_view hex)
{
    std::vector<std::byte> bytes;
    // The first digit of a pair waits here until its second arrives; -1 means none is waiting. For
    // "0a", high becomes 0, then 0 * 16 + 10 gives the byte 0x0a.
    int high = -1;
    for (char c : hex) {
        // Skipped without touching high, so a space may even split a pair: "0 a" is also 0x0a.
        if (c == ' ' || c == '\n')
            continue;
        // Only lowercase letters count as digits; "0A" throws.
        int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (nibble < 0)
            throw std::invalid_argument("bad hex digit");
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(static_cast<std::byte>(high * 16 + nibble));
            high = -1;
        }
    }
    // A digit still waiting at the end has no partner: "abc" yields 0xab and then throws for the
    // c.
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return bytes;
}

std::string to_hex(std::span<const std::byte> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::byte b : bytes) {
        const auto value = static_cast<unsigned>(b);
        // The high half comes first: 0xab gives index 10, 'a', then 11, 'b'. No spaces are
        // written, so the spaced golden texts must go through from_hex before a comparison.
        text += digits[value >> 4];
        text += digits[value & 15];
    }
    return text;
}

std::span<const control_page_field> control_page_layout()
{
    // The fields leave no gaps: each offset is the previous offset plus its width, as 148 + 128 =
    // 276, and the last ends at 2560 + 1536 = 4096. Changing one width shifts all that follow.
    // Static storage keeps the returned span valid.
    static constexpr std::array<control_page_field, 16> fields{{
        {"closed", 0, 1},
        {"reserved0", 1, 3},
        {"filled_read", 4, 4},
        {"filled_write", 8, 4},
        {"filled_entries", 12, 128},
        {"free_read", 140, 4},
        {"free_write", 144, 4},
        {"free_entries", 148, 128},
        {"reserved1", 276, 44},
        {"notification_bits", 320, 64},
        {"data_semaphore", 384, 32},
        {"reserved2", 416, 32},
        {"free_semaphore", 448, 32},
        {"reserved3", 480, 32},
        {"reply_cells", 512, 2048},
        {"reserved4", 2560, 1536},
    }};
    return fields;
}

std::vector<std::byte> fresh_control_page_prefix()
{
    // The vector starts zeroed, so only the nonzero bytes are set below. 384 is where
    // data_semaphore begins.
    std::vector<std::byte> page(384);
    page[144] = std::byte{16};
    for (std::size_t slot = 0; slot < 16; ++slot)
        page[148 + slot * 4] = static_cast<std::byte>(slot);
    return page;
}

namespace {

// Numbers are little-endian, and the second word is the size of the whole packet, head included.
// For read_mem it is 0x63 = 99: a 96-byte head plus 3 parameter bytes. An edited payload needs a
// new size too.
constexpr std::array<golden_packet, 8> packets{{
    {"call_close seq 7 flags 1 handle 2",
     "03010000 18000000 0700000000000000 0200000000000000"},
    // "read_mem" on handle 3 with the 3-byte parameter block 01 02 03.
    {"call_start seq 1 flags 0 handle 3 name read_mem total 3",
     "04000000 63000000 0100000000000000 03000000 00000000 0300000000000000"
     " 726561645f6d656d 0000000000000000 0000000000000000 0000000000000000"
     " 0000000000000000 0000000000000000 0000000000000000 0000000000000000"
     " 010203"},
    {"call_start seq 2 flags 1 handle 0 name of 64 characters total 0",
     "04010000 60000000 0200000000000000 00000000 00000000 0000000000000000"
     " 6161616161616161 6161616161616161 6161616161616161 6161616161616161"
     " 6161616161616161 6161616161616161 6161616161616161 6161616161616161"},
    {"call_step seq 1 offset 4000 one byte",
     "05000000 19000000 0100000000000000 a00f000000000000 aa"},
    {"ret_start seq 1 total 2",
     "06000000 1a000000 0100000000000000 0200000000000000 beef"},
    {"ret_start seq 4 total 0",
     "06000000 18000000 0400000000000000 0000000000000000"},
    {"ret_step seq 1 offset 4072 one byte",
     "07000000 19000000 0100000000000000 e80f000000000000 01"},
    {"ret_err seq 9 code 20 block 0a0b",
     "08000000 1a000000 0900000000000000 14000000 00000000 0a0b"},
}};

// Strings and vectors carry a 4-byte count first. A nonzero error code is an 8-byte value,
// sign-extended for -1, followed by an 8-byte category, while success is 8 zero bytes alone. An
// expected puts that success in front of its value.
constexpr std::array<golden_encoding, 14> encodings{{
    {"bool true", "01"},
    {"uint8 0xab", "ab"},
    {"int32 -2", "feffffff"},
    {"uint32 0x01020304", "04030201"},
    {"uint64 0x0102030405060708", "0807060504030201"},
    {"double 1.0", "000000000000f03f"},
    {"string abc", "03000000 616263"},
    {"vector<uint32> 1 2", "02000000 01000000 02000000"},
    {"error_code success", "0000000000000000"},
    {"error_code generic EIO", "0500000000000000 0200000000000000"},
    {"error_code system -1", "ffffffffffffffff 0100000000000000"},
    {"error_code unregistered category", "0700000000000000 0000000000000000"},
    {"expected<vector<byte>> 3 bytes", "0000000000000000 03000000 010203"},
    {"expected<vector<byte>> rpc 42", "2a00000000000000 0000000000000000"},
}};

} // namespace

std::span<const golden_packet> golden_packets()
{
    return packets;
}

std::span<const golden_encoding> golden_encodings()
{
    return encodings;
}

std::string_view golden_hex(std::string_view name)
{
    for (const auto& p : packets)
        if (p.name == name)
            return p.hex;
    for (const auto& e : encodings)
        if (e.name == name)
            return e.hex;
    // An unknown name throws, so a misspelt one cannot pass as an empty encoding.
    throw std::out_of_range("no golden entry with that name");
}

} // namespace ipc_rpc_test
