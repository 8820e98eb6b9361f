// A camera's firmware flash as its registers show it: a data window, an
// unlock register, a block-erase register and CRC-32 start, length and
// result registers. It behaves like NOR flash: writes only clear bits, so
// data written over a block that was not erased comes out wrong, and writes
// while locked are dropped. Both the in-memory firmware camera and the
// emulated USB camera put it behind their memory, so an upload meets the
// same flash whichever way it reaches it.
//
// Thread-safe: a test may read the contents while an upload writes.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace flash_model {

struct flash_layout {
    std::uint64_t base_address = 0x4C52544300000000 + 0x01000000;
    std::uint64_t unlock_address = 0x4C52544300000000 + 0x00FF0000;
    std::uint64_t erase_address = 0x4C52544300000000 + 0x00FF0004;
    std::uint64_t crc32_start_address = 0x4C52544300000000 + 0x01800008;
    std::uint64_t crc32_length_address = 0x4C52544300000000 + 0x0180000C;
    std::uint64_t crc32_result_address = 0x4C52544300000000 + 0x01800010;
    std::uint32_t size = 0x40000;
    std::uint32_t block_size = 0x10000;
    std::uint32_t unlock_code = 0xF1A5C0DE;
};

class nor_flash {
public:
    /// An erased, locked flash.
    explicit nor_flash(const flash_layout& layout = {});

    /// Takes a memory write when it lands on the flash's registers or window
    /// (returns true), else leaves it to the caller's memory.
    bool store(std::uint64_t address, std::span<const std::uint8_t> bytes);
    /// Answers a memory read of the CRC result or the data window.
    bool load(std::uint64_t address, std::span<std::uint8_t> buffer) const;

    const flash_layout& layout() const noexcept { return layout_; }
    std::vector<std::uint8_t> contents() const;
    /// Puts bytes into the flash directly (what the camera held before).
    void fill(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    bool unlocked() const;
    /// The offsets of the blocks erased so far, in order.
    std::vector<std::uint32_t> erased_blocks() const;
    /// Requests that changed the flash's data or state (unlock, erase, data).
    std::uint64_t writes_taken() const;

private:
    bool in_window(std::uint64_t address, std::size_t length) const;

    flash_layout layout_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> memory_;
    bool unlocked_ = false;
    std::uint32_t crc_start_ = 0;
    std::uint32_t crc_length_ = 0;
    std::vector<std::uint32_t> erased_blocks_;
    std::uint64_t writes_taken_ = 0;
};

} // namespace flash_model
