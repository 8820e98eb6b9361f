// Address allocation and entry collection of a generated document's registers.
#include "genicam_gen/register_map_builder.h"

namespace genicam_gen {

// Assigns port addresses to registers and gathers the entries that serve them. The node adders
// share one path: an entry is made, the node gets its Address and pPort where they are missing,
// and the resulting range joins the list until take_entries moves it out. next_address_ is the
// only allocation state, so the order of calls decides the addresses. Length sets the size of a
// node's range, so it must be settled before the node is added; this function does that when
// neither a value nor a link is in force.
void set_default_length(register_base& node, std::uint64_t length)
{
    if (node.Length.kind != value_kind::none)
        return;
    node.Length.Value = length;
    node.Length.kind = value_kind::value;
}

// Only the free address is rounded: a base of 0x1002 gives the start address 0x1002 and a first
// allocation at 0x1004.
register_map_builder::register_map_builder(std::uint64_t base_address, std::string port_name)
    : start_address_(base_address), next_address_(round_up_to_4(base_address)), port_name_(std::move(port_name))
{
}

std::uint64_t register_map_builder::allocate(std::uint64_t size)
{
    const auto address = next_address_;
    // With the free address at 0x100 and a size of 6, the caller gets 0x100 and the next
    // allocation starts at 0x108.
    next_address_ = round_up_to_4(address + size);
    return address;
}

std::vector<std::uint64_t> register_map_builder::allocate_addresses(std::uint64_t count, std::uint64_t size)
{
    std::vector<std::uint64_t> addresses;
    if (count == 0)
        return addresses;
    addresses.reserve(count);
    const auto base = next_address_;
    for (std::uint64_t index = 0; index < count; ++index)
        addresses.push_back(base + index * size);
    // Three registers of 2 bytes from 0x100 sit at 0x100, 0x102 and 0x104; the end, 0x106, is
    // rounded up to 0x108.
    next_address_ = round_up_to_4(base + count * size);
    return addresses;
}

std::pair<std::uint64_t, std::uint64_t> register_map_builder::assign_address(register_base& node)
{
    const auto length = node.Length.Value;
    // A node that brings its own Address keeps it, and the free address stays where it was.
    if (node.Address.empty()) {
        const auto address = next_address_;
        next_address_ = round_up_to_4(address + length);
        // The Address element holds the bit pattern; addresses above 2^63 stay exact.
        node.Address.push_back(static_cast<std::int64_t>(address));
    }
    assign_port(node);
    return {static_cast<std::uint64_t>(node.Address.front()), length};
}

void register_map_builder::assign_port(register_base& node) const
{
    if (node.pPort.name.empty())
        node.pPort.name = port_name_;
}

void register_map_builder::add_func(register_base& node, register_getter<std::int64_t> getter,
                                    register_setter<std::int64_t> setter)
{
    if (setter)
        add_node_entry(node, make_func_rw_entry<std::int64_t>(std::move(getter), std::move(setter)));
    else
        add_node_entry(node, make_func_ro_entry(std::move(getter)));
}

void register_map_builder::add_command(register_base& node, register_command command)
{
    add_node_entry(node, make_command_entry(std::move(command)));
}

void register_map_builder::add_address_space(register_base& node, address_space_reader reader,
                                             address_space_writer writer, entry_reach reach)
{
    add_node_entry(node, with_reach(make_address_space_entry(std::move(reader), std::move(writer)), reach));
}

void register_map_builder::add_camera_window(register_base& node, camera_window_translator translate,
                                             camera_reader reader, camera_writer writer)
{
    add_node_entry(node, make_camera_window_entry(std::move(translate), std::move(reader), std::move(writer)));
}

std::uint64_t register_map_builder::add_ro_string(std::uint64_t length, const char* text)
{
    const auto address = allocate(length);
    // The entry keeps the pointer and pads nothing, so all `length` bytes at `text` must be
    // readable for as long as the entry is in use.
    add_entry(address, length, make_ro_string_entry(length, text));
    return address;
}

void register_map_builder::add_entry(std::uint64_t address, std::uint64_t length,
                                     std::unique_ptr<document_port_registry_entry> entry)
{
    entries_.push_back({address, length, std::move(entry)});
}

std::vector<port_registry_range> register_map_builder::take_entries()
{
    // The free address is not reset, so registers added afterwards continue from where allocation
    // stood.
    return std::exchange(entries_, {});
}

void register_map_builder::add_node_entry(register_base& node, std::unique_ptr<document_port_registry_entry> entry)
{
    // Must come before the entry is stored, because it supplies the range; a node with several
    // Addresses is registered under the first.
    const auto [address, length] = assign_address(node);
    add_entry(address, length, std::move(entry));
}

} // namespace genicam_gen
