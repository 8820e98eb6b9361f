// Register space of the emulated camera: bounds, write protection and the
// per-register hooks that give writes their effect.
#include "usb_camera/register_space.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "usb_camera/u3v_protocol.h"
#include "usb_camera/wire.h"

namespace usb_camera {

// Spans handed out earlier by bytes() point into the dropped blocks, so none may be used after
// this.
void register_space::clear()
{
    blocks_.clear();
    registers_.clear();
}

// Either function of the overlay may be left empty: read and write test each one before calling it
// and go on to the blocks without it.
void register_space::set_overlay(overlay device)
{
    overlay_ = std::move(device);
}

void register_space::add_block(uint64_t base, uint64_t size)
{
    blocks_.push_back(block{base, std::vector<uint8_t>(size, 0)});
}

// The register must lie inside one block: nothing checks it here, but a write to it fetches the
// whole register through bytes(), which throws otherwise.
void register_space::add_register(uint64_t address, uint64_t length, write_hook hook, bool store)
{
    // Inserting at the lower bound keeps registers_ sorted, which the binary search in
    // find_register relies on.
    auto at = std::lower_bound(registers_.begin(), registers_.end(), address,
                               [](const writable& r, uint64_t a) { return r.address < a; });
    registers_.insert(at, writable{address, length, std::move(hook), store});
}

const register_space::block* register_space::find_block(uint64_t address, uint64_t length) const
{
    for (const block& b : blocks_) {
        // Comparing offsets rather than end addresses keeps a huge address or length from wrapping
        // round. With base 0x1000 and size 0x100, address 0x10F0 leaves 0x10 bytes: length 0x10
        // fits, 0x11 does not.
        if (address >= b.base && address - b.base <= b.memory.size() &&
            length <= b.memory.size() - (address - b.base)) {
            return &b;
        }
    }
    return nullptr;
}

const register_space::writable* register_space::find_register(uint64_t address) const
{
    // The only candidate is the last register starting at or before the address. With 4-byte
    // registers at 0x10 and 0x20, 0x13 finds the first (3 < 4), while 0x14 falls in the gap and
    // gives null.
    auto after = std::upper_bound(registers_.begin(), registers_.end(), address,
                                  [](uint64_t a, const writable& r) { return a < r.address; });
    if (after == registers_.begin()) {
        return nullptr;
    }
    const writable& candidate = *std::prev(after);
    return address - candidate.address < candidate.length ? &candidate : nullptr;
}

bool register_space::contains(uint64_t address, uint64_t length) const
{
    return find_block(address, length) != nullptr;
}

uint16_t register_space::read(uint64_t address, std::span<uint8_t> out) const
{
    if (overlay_.read && overlay_.read(address, out)) {
        return u3v::status::success;
    }
    // The range must fit in a single block, even where two blocks adjoin; on failure `out` is left
    // as it was.
    const block* b = find_block(address, out.size());
    if (b == nullptr) {
        return u3v::status::invalid_address;
    }
    std::memcpy(out.data(), b->memory.data() + (address - b->base), out.size());
    return u3v::status::success;
}

uint16_t register_space::write(uint64_t address, std::span<const uint8_t> data)
{
    if (overlay_.write && overlay_.write(address, data)) {
        return u3v::status::success;
    }
    if (find_block(address, data.size()) == nullptr) {
        return u3v::status::invalid_address;
    }
    // Every byte must belong to a writable register before anything changes.
    for (uint64_t at = address; at < address + data.size();) {
        const writable* reg = find_register(at);
        if (reg == nullptr) {
            return u3v::status::write_protect;
        }
        at = reg->address + reg->length;
    }
    for (uint64_t at = address; at < address + data.size();) {
        const writable* reg = find_register(at);
        // The hook judges the whole register, so a partial write is laid over the bytes already
        // there, or over zeros when the register is not stored.
        auto current = bytes(reg->address, reg->length);
        std::vector<uint8_t> value(current.begin(), current.end());
        if (!reg->store) {
            std::fill(value.begin(), value.end(), 0);
        }
        const uint64_t from = at - reg->address;
        // Six bytes at 0x12 over 4-byte registers at 0x10 and 0x14 take 2 bytes from offset 2 of
        // the first, then 4 from offset 0 of the second.
        const uint64_t count = std::min(reg->length - from, address + data.size() - at);
        std::memcpy(value.data() + from, data.data() + (at - address), count);
        if (reg->hook) {
            // The hook runs before the store, so memory still holds the old value. It must not
            // call clear or add_register, as `reg` points into registers_. A refusal ends the
            // write here; registers handled earlier in the loop keep their new values.
            const uint16_t status = reg->hook(value);
            if (status != u3v::status::success) {
                return status;
            }
        }
        if (reg->store) {
            std::memcpy(current.data(), value.data(), value.size());
        }
        at = reg->address + reg->length;
    }
    return u3v::status::success;
}

std::span<uint8_t> register_space::bytes(uint64_t address, uint64_t length)
{
    const block* b = find_block(address, length);
    if (b == nullptr) {
        throw std::out_of_range("register_space: range outside every block");
    }
    auto& memory = const_cast<block*>(b)->memory;
    return {memory.data() + (address - b->base), static_cast<size_t>(length)};
}

std::span<const uint8_t> register_space::bytes(uint64_t address, uint64_t length) const
{
    return const_cast<register_space*>(this)->bytes(address, length);
}

template <typename T>
T register_space::get(uint64_t address) const
{
    // Goes straight to the blocks, past the overlay, and throws like bytes() when the range is
    // outside them.
    return wire::get<T>(bytes(address, sizeof(T)), 0);
}

template <typename T>
void register_space::set(uint64_t address, T value)
{
    wire::put<T>(bytes(address, sizeof(T)), 0, value);
}

// The template bodies are visible only in this file, so another value type needs an instantiation
// here and its extern declaration in the header.
template uint32_t register_space::get<uint32_t>(uint64_t) const;
template uint64_t register_space::get<uint64_t>(uint64_t) const;
template void register_space::set<uint32_t>(uint64_t, uint32_t);
template void register_space::set<uint64_t>(uint64_t, uint64_t);

} // namespace usb_camera
