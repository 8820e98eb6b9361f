// The register-level flash behind an emulated camera's memory.
#include "flash_model/nor_flash.h"

#include <algorithm>

#include <zlib.h>

namespace flash_model {

namespace {

// Assembles the value byte by byte, lowest first, so the result does not depend on the host's byte
// order: DE C0 A5 F1 gives 0xF1A5C0DE. The span must hold at least four bytes; store checks the
// size before it calls.
std::uint32_t as_u32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

void put_u32(std::span<std::uint8_t> buffer, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    std::copy_n(bytes, std::min<std::size_t>(4, buffer.size()), buffer.begin());
}

} // namespace

nor_flash::nor_flash(const flash_layout& layout) : layout_(layout), memory_(layout.size, 0xFF) {}

// Subtracts instead of adding address and length, because that sum could wrap. The first test
// keeps the subtraction from going below zero, the second does the same for the last line. With
// size 0x40000 and offset 0x3FFF0, length 0x10 fits and 0x11 does not.
bool nor_flash::in_window(std::uint64_t address, std::size_t length) const {
    return address >= layout_.base_address && address - layout_.base_address <= memory_.size() &&
           length <= memory_.size() - (address - layout_.base_address);
}

bool nor_flash::store(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock{mutex_};
    // Registers answer only to a four-byte write at their exact address; other writes fall through
    // to the window test.
    if (bytes.size() == 4) {
        const auto value = as_u32(bytes);
        if (address == layout_.unlock_address) {
            // A value other than the unlock code locks the flash again.
            unlocked_ = value == layout_.unlock_code;
            ++writes_taken_;
            return true;
        }
        if (address == layout_.erase_address) {
            // The value is an offset from the start of the flash, not a bus address. With
            // 0x10000-byte blocks, 0x10000 erases the second block and 0x8000 is ignored, though
            // the write is still taken and counted.
            if (unlocked_ && value % layout_.block_size == 0 && value < memory_.size()) {
                // Trims the last block when the flash size is not a multiple of the block size.
                const auto end = std::min<std::size_t>(memory_.size(), std::size_t{value} + layout_.block_size);
                std::fill(memory_.begin() + value, memory_.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
                erased_blocks_.push_back(value);
            }
            ++writes_taken_;
            return true;
        }
        if (address == layout_.crc32_start_address) {
            // The CRC range can be set while the flash is locked, and setting it does not count in
            // writes_taken_.
            crc_start_ = value;
            return true;
        }
        if (address == layout_.crc32_length_address) {
            crc_length_ = value;
            return true;
        }
    }
    if (!in_window(address, bytes.size()))
        return false;
    if (unlocked_) {
        const auto offset = address - layout_.base_address;
        // ANDing can only clear bits: 0xF0 written over an erased 0xFF gives 0xF0, but over 0x0F
        // it gives 0x00.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            memory_[offset + i] &= bytes[i];
    }
    ++writes_taken_;
    return true;
}

bool nor_flash::load(std::uint64_t address, std::span<std::uint8_t> buffer) const {
    std::lock_guard lock{mutex_};
    if (buffer.size() == 4 && address == layout_.crc32_result_address) {
        std::uint32_t crc = 0;
        // Widened to 64 bits so that a large start plus length cannot wrap back into range. The
        // CRC is computed from the contents at the moment of the read; a range outside the flash
        // reads as 0.
        if (std::uint64_t{crc_start_} + crc_length_ <= memory_.size())
            crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), memory_.data() + crc_start_, crc_length_));
        put_u32(buffer, crc);
        return true;
    }
    if (!in_window(address, buffer.size()))
        return false;
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(address - layout_.base_address), buffer.size(),
                buffer.begin());
    return true;
}

std::vector<std::uint8_t> nor_flash::contents() const {
    std::lock_guard lock{mutex_};
    return memory_;
}

// Ignores the lock and replaces bytes instead of ANDing them. Data that would not fit is dropped
// whole, not cut short.
void nor_flash::fill(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock{mutex_};
    if (offset <= memory_.size() && bytes.size() <= memory_.size() - offset)
        std::copy(bytes.begin(), bytes.end(), memory_.begin() + offset);
}

bool nor_flash::unlocked() const {
    std::lock_guard lock{mutex_};
    return unlocked_;
}

std::vector<std::uint32_t> nor_flash::erased_blocks() const {
    std::lock_guard lock{mutex_};
    return erased_blocks_;
}

std::uint64_t nor_flash::writes_taken() const {
    std::lock_guard lock{mutex_};
    return writes_taken_;
}

} // namespace flash_model
