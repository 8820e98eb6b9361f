// Streaming SHA-1 (FIPS 180-4) and the hex text of a digest; used to name
// cached GenICam documents. A hasher is finished after finalize().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace gds_helper {

class sha1 {
public:
    using digest = std::array<uint8_t, 20>;

    sha1() { init(); }
    void init();
    void update(const void* data, size_t length);
    digest finalize();

private:
    void process_block(const uint8_t* block);

    uint64_t block_bytes_ = 0;   // bytes in completed blocks
    size_t buffered_ = 0;        // bytes waiting in buffer_
    std::array<uint8_t, 64> buffer_{};
    std::array<uint32_t, 5> state_{};
};

/// Two lower-case hex digits per byte, high nibble first.
std::string to_hex_string(const sha1::digest& digest);

} // namespace gds_helper
