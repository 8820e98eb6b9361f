// The Port node: bindings, plain reads and writes, and the cached register path.
#include "genicam_parser/impl/port_device_type.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/failure.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/register_activity.h"
#include "genicam_parser/impl/value_parsers.h"

#include <algorithm>
#include <cstring>

namespace GenICam::impl {

namespace {

// Serves register bytes from either a bound device or a bound memory block, never both at once.
// Binding changes take binding_lock_ exclusively, while read and write hold it shared for the
// whole transfer, so a rebind waits for transfers in progress. read_register and write_register
// put a register cache with its own lock in front of them; plain read and write leave that cache
// alone. Invalidation and notification after a binding change run only once the binding lock is
// released.
bool has_flag(std::uint32_t flags, std::uint32_t flag)
{
    return (flags & flag) != 0;
}

} // namespace

port_device_type::port_device_type(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    , cache_chunk_data_(parse_YesNo_t(get_element_text(element, "CacheChunkData")) == YesNo_t::Yes)
{
}

void port_device_type::create(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<port_device_type>(element);
}

void port_device_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    // A ChunkID that parses wins, and pChunkID is then not looked at. If neither gives a value,
    // the operand stays absent and get_chunk_id reports not_implemented.
    if (auto constant = parse_hex_uint64(get_element_text(element, "ChunkID"))) {
        chunk_id_ = node_or_const_value<std::uint64_t>::from_constant(*constant);
        return;
    }
    const std::string_view link_name = get_element_text(element, "pChunkID");
    if (INode* link = link_name.empty() ? nullptr : services.find_node(link_name)) {
        chunk_id_ = node_or_const_value<std::uint64_t>::from_link(link);
        link_dependent(link);
    }
}

expected<std::uint64_t> port_device_type::get_chunk_id(std::uint32_t flags)
{
    // A linked chunk ID is evaluated on each call, so it follows the linked node; a constant
    // ignores the flags.
    if (INode* link = chunk_id_.link()) {
        return get_eval_val_unsigned(*link, flags);
    }
    if (const std::uint64_t* constant = chunk_id_.constant()) {
        return *constant;
    }
    return fail(errors::not_implemented);
}

std::error_code port_device_type::bind(IDevicePort* device_port, bind_flags flags)
{
    if (device_port == nullptr) {
        // Calling through it later would crash the process.
        log_parser_error("{}. Failed binding port because the device port is null.", describe());
        return make_error_code(errors::invalid_parameter);
    }
    {
        const std::unique_lock lock(binding_lock_);
        // Any existing binding blocks a device, even the same device again; the caller has to
        // unbind first.
        if (device_ != nullptr || memory_) {
            log_parser_error("{}. Failed binding port because port was already bound.", describe());
            return make_error_code(errors::access_denied);
        }
        read_only_ = false;
        cache_enabled_ = true;
        device_ = device_port;
    }
    // Outside the lock because notifying may lead to reads through this port, which need the lock
    // themselves.
    after_binding(flags);
    return {};
}

std::error_code port_device_type::bind(std::span<std::byte> memory, bind_flags flags)
{
    // The writable pointer travels separately, since the shared helper sees the bytes as const.
    return bind_memory(memory, memory.data(), flags);
}

std::error_code port_device_type::bind_readonly(std::span<const std::byte> memory, bind_flags flags)
{
    // The null pointer is what marks the binding as read-only.
    return bind_memory(memory, nullptr, flags);
}

std::error_code port_device_type::bind_memory(std::span<const std::byte> memory, std::byte* writable,
                                              bind_flags flags)
{
    {
        const std::unique_lock lock(binding_lock_);
        // Only a device stands in the way here. A block already bound is simply replaced, so
        // successive blocks can be bound without unbinding in between.
        if (device_ != nullptr) {
            log_parser_error("{}. Failed to bind, because port is already bound to a device port.", describe());
            return make_error_code(errors::access_denied);
        }
        read_only_ = writable == nullptr;
        memory_binding& binding = memory_ ? *memory_ : memory_.emplace();
        // Without a copy the port keeps only pointers, so the caller's block must outlive the
        // binding. CacheChunkData forces the copy even when bind_copy is not given.
        if (!has_flag(flags, IPort::bind_copy) && !cache_chunk_data_) {
            binding.owned.clear();
            binding.data = memory.data();
            binding.writable = writable;
            binding.size = memory.size();
            cache_enabled_ = true;
        } else {
            binding.owned.assign(memory.begin(), memory.end());
            binding.data = binding.owned.data();
            // Writes to a copied block change the copy alone; the caller's bytes stay as they
            // were.
            binding.writable = read_only_ ? nullptr : binding.owned.data();
            binding.size = binding.owned.size();
            // The copy is a snapshot of chunk or event data; each new snapshot
            // replaces it, so cached values would answer for the old one.
            cache_enabled_ = false;
        }
    }
    after_binding(flags);
    return {};
}

// Succeeds on an unbound port too, and still clears and notifies as the flags ask.
std::error_code port_device_type::unbind(bind_flags flags)
{
    {
        const std::unique_lock lock(binding_lock_);
        read_only_ = false;
        device_ = nullptr;
        memory_.reset();
    }
    after_binding(flags);
    return {};
}

bool port_device_type::is_bound() const
{
    const std::shared_lock lock(binding_lock_);
    return device_ != nullptr || memory_.has_value();
}

void port_device_type::after_binding(bind_flags flags)
{
    // Done whatever the flags say, since a new binding can change every byte behind the port.
    note_register_change();
    // Cached registers survive a change of binding unless this flag is given. Clearing comes
    // before notifying, so that nodes reading in response do not get bytes of the former binding.
    if (has_flag(flags, IPort::bind_clear_cache)) {
        const std::lock_guard lock(cache_lock_);
        cache_.clear();
    }
    if (has_flag(flags, IPort::bind_notify)) {
        value_changed(false);
    }
}

// Turns an address into an offset within the bound block and checks that the whole range fits. The
// caller must hold binding_lock_ and have made sure that memory_ is set.
expected<std::size_t> port_device_type::memory_offset(std::uint64_t address, std::size_t length) const
{
    const std::size_t size = memory_->size;
    // Negative addresses count back from the end of the bound bytes.
    const auto signed_address = static_cast<std::int64_t>(address);
    std::uint64_t offset = address;
    if (signed_address < 0) {
        // Unsigned negation also holds for the lowest signed value. With 100 bytes bound, address
        // -4 gives back 4 and offset 96, where four bytes fit and five are refused.
        const std::uint64_t back = 0 - address;
        if (back > size) {
            return fail(errors::index_out_of_range);
        }
        offset = size - back;
    }
    // Testing the offset first keeps size - offset from wrapping, and comparing by subtraction
    // avoids an overflowing offset + length.
    if (offset > size || length > size - offset) {
        return fail(errors::index_out_of_range);
    }
    return static_cast<std::size_t>(offset);
}

expected<std::size_t> port_device_type::read(std::uint64_t address, std::span<std::byte> destination,
                                             std::uint32_t flags)
{
    // Anything derived from bytes read here may change without a write.
    note_uncached_read();
    const std::shared_lock lock(binding_lock_);
    if (device_ != nullptr) {
        // The device may deliver fewer bytes than asked; the count is passed on as it is, and
        // read_all turns a short one into an error.
        return device_->read(address, destination, flags);
    }
    // An empty block counts as bound in is_bound, yet transfers on it answer port_not_bound.
    if (!memory_ || memory_->size == 0) {
        return fail(errors::port_not_bound);
    }
    // These two addresses are answered by the port itself for memory bindings and must be caught
    // before the range check. The answer is a 64-bit integer in host byte order, so the
    // destination must be exactly eight bytes.
    if (address == size_query_address || address == zero_query_address) {
        if (destination.size() != sizeof(std::int64_t)) {
            return fail(errors::invalid_parameter);
        }
        const std::int64_t answer = address == size_query_address ? static_cast<std::int64_t>(memory_->size) : 0;
        std::memcpy(destination.data(), &answer, sizeof(answer));
        return destination.size();
    }
    auto offset = memory_offset(address, destination.size());
    if (!offset) {
        return std::unexpected(offset.error());
    }
    std::copy_n(memory_->data + *offset, destination.size(), destination.begin());
    return destination.size();
}

std::error_code port_device_type::write(std::uint64_t address, std::span<const std::byte> source,
                                        std::uint32_t flags)
{
    // Values read earlier in the same access may come from these bytes.
    forget_evaluated();
    note_register_change();
    const std::shared_lock lock(binding_lock_);
    if (device_ != nullptr) {
        if (read_only_) {
            return make_error_code(errors::access_denied);
        }
        return device_->write(address, source, flags);
    }
    if (!memory_ || memory_->size == 0) {
        return make_error_code(errors::port_not_bound);
    }
    // Checked before the range, so a read-only block answers access_denied for bad addresses as
    // well.
    if (read_only_ || memory_->writable == nullptr) {
        return make_error_code(errors::access_denied);
    }
    // The range must fit completely; a write that would run past the end changes nothing.
    auto offset = memory_offset(address, source.size());
    if (!offset) {
        return offset.error();
    }
    std::copy(source.begin(), source.end(), memory_->writable + *offset);
    return {};
}

// All or nothing for the caller: on no_data the destination may already hold the delivered part
// and must not be used.
std::error_code port_device_type::read_all(std::int64_t address, std::span<std::byte> destination,
                                           std::uint32_t flags)
{
    auto count = read(static_cast<std::uint64_t>(address), destination, flags);
    if (!count) {
        return count.error();
    }
    // Bytes a device did not deliver would be taken for register contents.
    if (*count < destination.size()) {
        return make_error_code(errors::no_data);
    }
    return {};
}

std::error_code port_device_type::read_register(CachingMode_t mode, std::int64_t address,
                                                std::span<std::byte> destination, std::uint32_t flags)
{
    // Any one of these conditions bypasses the cache in both directions: nothing is looked up and
    // the bytes read are not stored.
    if (!cache_enabled_ || destination.size() > register_cache::max_length || mode == CachingMode_t::NoCache ||
        has_flag(flags, access_flags::bypass_cache)) {
        return read_all(address, destination, flags);
    }
    {
        // Held for the lookup only, so a slow device read does not block other users of the cache.
        // Two threads that miss together may therefore both read the device.
        const std::lock_guard lock(cache_lock_);
        if (cache_.lookup(address, destination)) {
            return {};
        }
    }
    // Tested after the lookup, so cached bytes still satisfy the request and only a miss is
    // refused.
    if (has_flag(flags, access_flags::cache_only)) {
        return make_error_code(errors::not_cached);
    }
    if (auto failure = read_all(address, destination, flags)) {
        return failure;
    }
    const std::lock_guard lock(cache_lock_);
    // Reached only after a complete read, so a failed or short one never enters the cache.
    cache_.store(address, destination);
    return {};
}

std::error_code port_device_type::write_register(CachingMode_t mode, std::int64_t address,
                                                 std::span<const std::byte> source, std::uint32_t flags)
{
    const bool cacheable = cache_enabled_ && source.size() <= register_cache::max_length;
    if (cacheable && has_flag(flags, access_flags::cache_only)) {
        const std::lock_guard lock(cache_lock_);
        // Changes cached bytes without touching the port; a range the cache cannot update is
        // reported as not_cached.
        return cache_.update(address, source) ? std::error_code{} : make_error_code(errors::not_cached);
    }
    // The port is written first, so a failed write leaves the cache as it was.
    if (auto failure = write(static_cast<std::uint64_t>(address), source, flags)) {
        return failure;
    }
    const std::lock_guard lock(cache_lock_);
    // Whatever the mode, cached bytes of the written range no longer match
    // the device; only a WriteThrough write knows the new ones.
    cache_.invalidate_range(address, source.size());
    // In the other modes the range stays dropped, and the next cached read fetches it from the
    // port again.
    if (cacheable && mode == CachingMode_t::WriteThrough && !has_flag(flags, access_flags::bypass_cache)) {
        cache_.store(address, source);
    }
    return {};
}

void port_device_type::invalidate_range(std::int64_t address, std::uint64_t length)
{
    // Besides the cached bytes, values already evaluated in the current access must go, since they
    // may derive from this range.
    forget_evaluated();
    note_register_change();
    const std::lock_guard lock(cache_lock_);
    cache_.invalidate_range(address, length);
}

} // namespace GenICam::impl
