// The local URL of a generated description and the text hash in its name.
#include "genicam_gen/local_url.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace genicam_gen {

namespace {

constexpr std::uint64_t multiplier = 0xC6A4A7935BD1E995ULL;
constexpr std::uint64_t seed = 0xC70F6907ULL;

// Folds the top 17 bits into the lowest ones, which multiplication alone never lets them reach:
// with only bit 47 set, bit 0 becomes set as well.
constexpr std::uint64_t shift_mix(std::uint64_t value)
{
    return value ^ (value >> 47);
}

/// `count` (1 to 8) bytes as a little-endian number.
std::uint64_t load_little_endian(const unsigned char* bytes, std::size_t count)
{
    // A shortcut for whole words that gives the same number as the loop below; memcpy because
    // `bytes` may be unaligned.
    if constexpr (std::endian::native == std::endian::little) {
        if (count == 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes, sizeof word);
            return word;
        }
    }
    // Runs from the last byte to the first, so the bytes 01 02 give 0x0201.
    std::uint64_t value = 0;
    for (std::size_t index = count; index-- > 0;)
        value = (value << 8) | bytes[index];
    return value;
}

} // namespace

std::uint64_t local_url_hash(std::string_view text) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    const std::size_t whole_words = length / 8;

    // The length enters first, so "a" and "a" followed by a zero byte differ although their tails
    // load as the same number. Products wrap modulo 2^64.
    std::uint64_t hash = seed ^ (static_cast<std::uint64_t>(length) * multiplier);
    for (std::size_t word = 0; word < whole_words; ++word) {
        const auto data = shift_mix(load_little_endian(bytes + word * 8, 8) * multiplier) * multiplier;
        hash ^= data;
        hash *= multiplier;
    }
    // A 20-byte text has two whole words and a tail of 4 bytes. Without a tail the extra
    // multiplication must be skipped, or the hash changes.
    if (const auto tail = length % 8; tail != 0) {
        hash ^= load_little_endian(bytes + whole_words * 8, tail);
        hash *= multiplier;
    }
    hash = shift_mix(hash) * multiplier;
    return shift_mix(hash);
}

std::string make_local_url(std::string_view name, std::uint64_t address, std::uint64_t length,
                           std::string_view text)
{
    // Numbers carry no prefix or padding: address 4096 and length 255 print as "1000;FF".
    return fmt::format("local:{}_{:X}.xml;{:X};{:X}?SchemaVersion=1.1.0", name, local_url_hash(text), address,
                       length);
}

} // namespace genicam_gen
