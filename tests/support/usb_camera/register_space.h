// The camera's memory as GenCP sees it: blocks of backing bytes (bootstrap
// maps, manifest, GenICam files, feature registers) and, inside them, the
// registers a host may write. Reads and writes answer with a GenCP status.
//
// Owned by one camera; not thread-safe (the testbed lock guards it).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace usb_camera {

class register_space {
public:
    /// Checks (and acts on) a register's whole new value before it is stored;
    /// returns a GenCP status: anything but success refuses the write.
    using write_hook = std::function<uint16_t(std::span<const uint8_t> new_value)>;
    /// A device behind the memory (a firmware flash, say) that answers the
    /// requests it owns first: true when it took the request.
    struct overlay {
        std::function<bool(uint64_t address, std::span<uint8_t> out)> read;
        std::function<bool(uint64_t address, std::span<const uint8_t> data)> write;
    };

    /// Forgets every block and register (a power cycle lays them out anew);
    /// the overlay, a non-volatile device, stays.
    void clear();
    void set_overlay(overlay device);
    /// Maps `size` bytes of zero-filled memory at `base`. Blocks never overlap.
    void add_block(uint64_t base, uint64_t size);
    /// Makes [address, address + length) one writable register. Without `store`
    /// the written value is not kept (command registers read back 0).
    void add_register(uint64_t address, uint64_t length, write_hook hook = {}, bool store = true);

    uint16_t read(uint64_t address, std::span<uint8_t> out) const;
    uint16_t write(uint64_t address, std::span<const uint8_t> data);

    /// Direct access for the camera itself; the range must lie inside one block.
    std::span<uint8_t> bytes(uint64_t address, uint64_t length);
    std::span<const uint8_t> bytes(uint64_t address, uint64_t length) const;
    bool contains(uint64_t address, uint64_t length) const;

    template <typename T>
    T get(uint64_t address) const;
    template <typename T>
    void set(uint64_t address, T value);

private:
    struct block {
        uint64_t base;
        std::vector<uint8_t> memory;
    };
    struct writable {
        uint64_t address;
        uint64_t length;
        write_hook hook;
        bool store;
    };

    const block* find_block(uint64_t address, uint64_t length) const;
    const writable* find_register(uint64_t address) const;

    std::vector<block> blocks_;
    std::vector<writable> registers_;  // sorted by address
    overlay overlay_;
};

extern template uint32_t register_space::get<uint32_t>(uint64_t) const;
extern template uint64_t register_space::get<uint64_t>(uint64_t) const;
extern template void register_space::set<uint32_t>(uint64_t, uint32_t);
extern template void register_space::set<uint64_t>(uint64_t, uint64_t);

} // namespace usb_camera
