// Hands out the port addresses of a generated document's registers and
// collects the entries that serve them. Addresses go upwards from a base, each
// allocation starting on a multiple of 4; a register node without an Address
// gets the next free one, and its pPort is filled with the builder's port.
// Part of a document generator, used by one thread while the document is
// built; generation moves the entries into the document's port registry.
#pragma once

#include "genicam_gen/document_port_registry_entry.h"
#include "genicam_gen/register_map_entries.h"
#include "genicam_gen/register_nodes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace genicam_gen {

/// Gives the node the Length n unless it already has a Length or a pLength.
/// Call it before handing a node to an adder.
void set_default_length(register_base& node, std::uint64_t length);

/// v when it is a multiple of 4, else the next multiple of 4.
constexpr std::uint64_t round_up_to_4(std::uint64_t value)
{
    return (value & 3U) == 0 ? value : (value & ~std::uint64_t{3}) + 4;
}

class register_map_builder {
public:
    register_map_builder(std::uint64_t base_address, std::string port_name);

    std::uint64_t start_address() const { return start_address_; }
    std::uint64_t next_address() const { return next_address_; }
    const std::string& port_name() const { return port_name_; }
    const std::vector<port_registry_range>& entries() const { return entries_; }

    /// The next free address; the one after it is rounded up to 4 past `size` bytes.
    std::uint64_t allocate(std::uint64_t size);
    /// `count` adjacent registers of `size` bytes in one block; only the block's end is rounded.
    std::vector<std::uint64_t> allocate_addresses(std::uint64_t count, std::uint64_t size);
    /// Gives the node an Address (when it has none) and its pPort (when empty);
    /// returns its first Address and its Length value. A node with only a
    /// pLength gets a range of length 0, which holds no address.
    std::pair<std::uint64_t, std::uint64_t> assign_address(register_base& node);
    /// Sets an empty pPort to the builder's port.
    void assign_port(register_base& node) const;

    // `reach` declares what the functions touch (see entry_reach): only_memory
    // only where they touch nothing but the feature's variables.
    template <func_value_type T>
    void add_func_rw(register_base& node, register_getter<T> getter, register_setter<T> setter,
                     entry_reach reach = entry_reach::anything)
    {
        add_node_entry(node, with_reach(make_func_rw_entry<T>(std::move(getter), std::move(setter)), reach));
    }
    /// Read-only when the setter is empty, else read-write.
    void add_func(register_base& node, register_getter<std::int64_t> getter, register_setter<std::int64_t> setter);
    /// A getter/setter register at a given range; the free address does not move.
    template <func_value_type T>
    void add_func_rw_at(std::uint64_t address, std::uint64_t length, register_getter<T> getter,
                        register_setter<T> setter, entry_reach reach = entry_reach::anything)
    {
        add_entry(address, length, with_reach(make_func_rw_entry<T>(std::move(getter), std::move(setter)), reach));
    }
    /// A 4-byte getter/setter register at the next free address; returns that address.
    template <func_value_type T>
        requires(sizeof(T) == 4)
    std::uint64_t allocate_func_rw(register_getter<T> getter, register_setter<T> setter)
    {
        const auto address = allocate(4);
        add_func_rw_at<T>(address, 4, std::move(getter), std::move(setter));
        return address;
    }
    void add_command(register_base& node, register_command command);
    void add_address_space(register_base& node, address_space_reader reader, address_space_writer writer,
                           entry_reach reach = entry_reach::anything);
    /// A window onto the camera's registers (see make_camera_window_entry).
    void add_camera_window(register_base& node, camera_window_translator translate, camera_reader reader,
                           camera_writer writer);
    /// The variable must outlive every registry made from this builder.
    template <value_ref_type T>
    void add_value_ref(register_base& node, T& variable, value_written_callback on_write = {})
    {
        add_node_entry(node, make_value_ref_entry<T>(variable, std::move(on_write)));
    }
    /// The same for a variable other threads reach at the same time (each
    /// access atomic).
    template <shared_value_ref_type T>
    void add_value_ref(register_base& node, std::atomic_ref<T> variable, value_written_callback on_write = {})
    {
        add_node_entry(node, make_value_ref_entry<T>(variable, std::move(on_write)));
    }
    /// A read-only text range at the next free address; returns that address.
    std::uint64_t add_ro_string(std::uint64_t length, const char* text);
    /// Appends the range as given.
    void add_entry(std::uint64_t address, std::uint64_t length, std::unique_ptr<document_port_registry_entry> entry);

    /// Moves every range out, leaving none.
    std::vector<port_registry_range> take_entries();

private:
    void add_node_entry(register_base& node, std::unique_ptr<document_port_registry_entry> entry);

    std::uint64_t start_address_;
    std::uint64_t next_address_;
    std::string port_name_;
    std::vector<port_registry_range> entries_;
};

} // namespace genicam_gen
