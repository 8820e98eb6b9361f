// Address allocation, makers and dispatch of a module's register map.
#include "gentl_producer/RegisterMap.h"

#include "gentl_producer/gentl_api.h"
#include "genicam_gen/register_map_builder.h"
#include "genicam_gen/register_nodes.h"

namespace GenTL::Producer::Util {
namespace {

// Builds and serves a module's register space. The makers settle a node's address and length
// through reserve_address, wrap the variable or functions in an entry object and append it with
// add_entry. Later read and write share one path: access_register finds the entry by address,
// rejects partial access to whole-only registers and passes the offset within the register to the
// entry. The free address and the entry list change only while registers are added, so that must
// be finished before concurrent access starts; lookups take no lock.
uint64_t length_of(const genicam_gen::register_base& node)
{
    // A Length that is not a plain value counts as 0, and find never matches an entry of length 0.
    return node.Length.is_value() ? node.Length.Value : 0;
}

/// Finds the register holding `address`, checks the access against a whole-only
/// register, then hands the register and the offset into it to `access`.
template <typename Access>
Error access_register(const RegisterMap& map, uint64_t address, const size_t* size, Access access)
{
    const RegisterMap::Entry* entry = map.find(address);
    if (entry == nullptr)
        return {GC_ERR_INVALID_ADDRESS, std::string{}};
    // Cannot wrap: find only returns an entry whose address is at or below the requested one.
    const uint64_t offset = address - entry->address;
    // For a 4-byte number, a 2-byte read at offset 0 and a 4-byte read at offset 2 both stop here.
    // `size` must not be null for such a register.
    if (entry->whole_only && (offset != 0 || *size != entry->length))
        return {GC_ERR_INVALID_PARAMETER, std::string{}};
    return access(*entry->entry, offset);
}

} // namespace

std::pair<uint64_t, uint64_t> RegisterMap::reserve_address(genicam_gen::register_base& node)
{
    const uint64_t length = length_of(node);
    // A node that already has an address keeps it, and the free address does not move, so the
    // caller must see to it that fixed and allocated ranges do not overlap.
    if (!node.Address.empty())
        return {static_cast<uint64_t>(node.Address.front()), length};
    const uint64_t address = next_free_address_;
    node.Address.push_back(static_cast<int64_t>(address));
    // From 0x0A120000, a 1-byte command moves the free address to 0x0A120004 and a 256-byte string
    // would move it to 0x0A120100.
    next_free_address_ = genicam_gen::round_up_to_4(address + length);
    return {address, length};
}

uint64_t RegisterMap::reserve(uint64_t size)
{
    const uint64_t address = next_free_address_;
    next_free_address_ = genicam_gen::round_up_to_4(address + size);
    return address;
}

void RegisterMap::add_entry(uint64_t address, uint64_t length, std::unique_ptr<RegisterMapEntry> entry,
                            bool whole_only)
{
    entries_.push_back(Entry{address, length, std::move(entry), whole_only});
}

const RegisterMap::Entry* RegisterMap::find(uint64_t address) const noexcept
{
    // Linear search in the order of adding, so the earlier entry wins where two overlap. With
    // address 0x100 and length 4, 0x103 matches (difference 3) and 0x104 does not.
    for (const Entry& entry : entries_) {
        // Written as a difference: address + length may not fit 64 bits.
        if (address >= entry.address && address - entry.address < entry.length)
            return &entry;
    }
    return nullptr;
}

Error RegisterMap::read(uint64_t address, void* buffer, size_t* size)
{
    // `size` is handed on as the caller's own pointer, so an entry that serves fewer bytes can
    // lower the count the caller sees.
    return access_register(*this, address, size, [&](RegisterMapEntry& entry, uint64_t offset) {
        return entry.read(offset, buffer, size);
    });
}

Error RegisterMap::write(uint64_t address, const void* buffer, size_t* size)
{
    return access_register(*this, address, size, [&](RegisterMapEntry& entry, uint64_t offset) {
        return entry.write(offset, buffer, size);
    });
}

uint64_t RegisterMap::reserve_number(genicam_gen::register_base& node, uint64_t width)
{
    // Must come before reserve_address, which reads the Length back to size the register and
    // advance the free address.
    node.Length = decltype(node.Length)::from_value(width);
    return reserve_address(node).first;
}

template <typename T>
void RegisterMap::add_number_ref(genicam_gen::register_base& node, T& variable, std::function<void()> on_write)
{
    const uint64_t address = reserve_number(node, sizeof(T));
    add_entry(address, sizeof(T), std::make_unique<ValueRef<T>>(variable, std::move(on_write)), true);
}

void RegisterMap::add_command(genicam_gen::register_base& node, std::function<Error()> execute)
{
    // Set before the reservation, because the length returned by reserve_address becomes the
    // entry's length.
    genicam_gen::set_default_length(node, 1);
    const auto [address, length] = reserve_address(node);
    // Not whole-only: an access of any size that starts inside the register reaches the Command.
    add_entry(address, length, std::make_unique<Command>(std::move(execute)), false);
}

void RegisterMap::add_value_ref(genicam_gen::register_base& node, uint32_t& variable, std::function<void()> on_write)
{
    add_number_ref(node, variable, std::move(on_write));
}

void RegisterMap::add_value_ref(genicam_gen::register_base& node, bool& variable, std::function<void()> on_write)
{
    add_number_ref(node, variable, std::move(on_write));
}

void RegisterMap::add_value_ref(genicam_gen::register_base& node, int64_t& variable, std::function<void()> on_write)
{
    add_number_ref(node, variable, std::move(on_write));
}

void RegisterMap::add_value_ref(genicam_gen::register_base& node, uint64_t& variable, std::function<void()> on_write)
{
    add_number_ref(node, variable, std::move(on_write));
}

void RegisterMap::add_value_ref(genicam_gen::register_base& node, std::string& variable,
                                std::function<void()> on_write)
{
    const auto [address, length] = reserve_address(node);
    // The string entries of this map share one mutex, and each gets the register length as well as
    // the variable.
    add_entry(address, length, std::make_unique<StringRef>(variable, string_mutex_, std::move(on_write), length), false);
}

void RegisterMap::add_read_write_string(genicam_gen::register_base& node, ReadWriteString::Reader reader,
                                        ReadWriteString::Writer writer)
{
    const auto [address, length] = reserve_address(node);
    add_entry(address, length, std::make_unique<ReadWriteString>(std::move(reader), std::move(writer), length), false);
}

void RegisterMap::add_read_write_span(genicam_gen::register_base& node, ReadWriteSpan::Reader reader,
                                      ReadWriteSpan::Writer writer)
{
    const auto [address, length] = reserve_address(node);
    // Whole-only, unlike the string kinds: the reader and writer are reached only for the full
    // length at offset 0.
    add_entry(address, length, std::make_unique<ReadWriteSpan>(std::move(reader), std::move(writer), length), true);
}

void RegisterMap::add_read_write_string_func(genicam_gen::register_base& node, ReadWriteString_func::Getter getter,
                                             ReadWriteString_func::Setter setter)
{
    const auto [address, length] = reserve_address(node);
    add_entry(address, length,
              std::make_unique<ReadWriteString_func>(std::move(getter), std::move(setter), length), false);
}

void RegisterMap::add_document(uint64_t address, std::string&& text)
{
    // Moved first, because the length and the entry are both taken from the member; `text` must
    // not be used afterwards.
    document_text_ = std::move(text);
    // A text of 1000 bytes gives a register of 1001. The free address is not advanced here, so the
    // caller must have set this range aside.
    const uint64_t length = document_text_.size() + 1;
    add_entry(address, length, std::make_unique<DocumentText>(document_text_, length), false);
}

} // namespace GenTL::Producer::Util
