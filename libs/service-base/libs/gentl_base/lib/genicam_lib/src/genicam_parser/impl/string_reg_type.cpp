// The StringReg node: texts in device memory and the node's own text cache.
#include "genicam_parser/impl/string_reg_type.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/block_register_length.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/failure.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/register_port_access.h"

#include <algorithm>

namespace GenICam::impl {

namespace {

// Reads and writes a text in a device register, keeping the last text with its address in a
// node-local cache. Both directions check access, evaluate the place, then pass through
// read_cached or write_cached, which alone decide between cache and port. The cache holds the
// bytes as transferred; cutting at a NUL on reading and adding one on writing happen outside it,
// in get_val and set_val. References must be resolved before use, because that is when the port is
// stored in the cache structure.
std::span<const std::byte> as_bytes(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

} // namespace

string_reg_type::string_reg_type(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
{
    // Without a Cachable element the text is cached as WriteThrough. The access mode is touched
    // only if the element states one; otherwise the base class's mode stays.
    cache_.cachable = get_element_Cachable(element).value_or(CachingMode_t::WriteThrough);
    if (find_child(element, "AccessMode")) {
        set_actual_access_mode(get_element_AccessMode(element));
    }
}

void string_reg_type::create(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<string_reg_type>(element);
    builder.add_embedded_swissknives(element);
}

void string_reg_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    register_.resolve_references(services, element, *this);
    report_block_length_at_load(*this, register_);
    cache_.port = resolve_port_interface(services, element);
    link_dependent(cache_.port);
    if (auto interval = get_element_PollingTime(element)) {
        register_polling(*interval);
    }
}

expected<std::pair<std::int64_t, std::uint64_t>> string_reg_type::place(std::uint32_t flags) const
{
    auto place = register_.get_address_and_length(flags);
    if (!place) {
        return place;
    }
    // The bound also limits memory use: read_device allocates a buffer of exactly this length.
    if (auto refused = check_block_length(*this, place->second)) {
        return std::unexpected(refused);
    }
    return place;
}

// Needs a port and a length that place() has accepted; neither is tested again here.
expected<std::string> string_reg_type::read_device(std::int64_t address, std::uint64_t length,
                                                   std::uint32_t flags) const
{
    std::string buffer(length, '\0');
    auto read = cache_.port->read(static_cast<std::uint64_t>(address), std::as_writable_bytes(std::span(buffer)),
                                  flags);
    if (!read) {
        return std::unexpected(read.error());
    }
    // Keeps only the bytes the port delivered: 12 bytes read from a 16-byte register give a text
    // of 12. The minimum stops a larger count from growing the text beyond the register.
    buffer.resize(std::min<std::uint64_t>(length, *read));
    return buffer;
}

expected<std::string> string_reg_type::read_cached(std::int64_t address, std::uint64_t length, std::uint32_t flags)
{
    if (cache_.port == nullptr) {
        return fail(errors::not_implemented);
    }
    // In these cases the cache is neither consulted nor filled; the flags, cache_only included, go
    // on to the port.
    if (cache_.cachable == CachingMode_t::NoCache || (flags & access_flags::bypass_cache) != 0) {
        return read_device(address, length, flags);
    }
    // The address must match because it is evaluated per call and may have moved since the text
    // was stored. The length may have changed too, so a 32-byte text is cut to 16 when the
    // register now has 16.
    if (cache_.valid && cache_.address == address) {
        return cache_.text.substr(0, length);
    }
    if ((flags & access_flags::cache_only) != 0) {
        return fail(errors::not_cached);
    }
    auto text = read_device(address, length, flags);
    // A failed read leaves the earlier cache entry as it was. The text is stored uncut, so a later
    // raw_string read still sees the bytes after a NUL.
    if (text) {
        cache_.address = address;
        cache_.text = *text;
        cache_.valid = true;
    }
    return text;
}

expected<std::string> string_reg_type::get_val(std::uint32_t flags)
{
    if (auto denied = check_access(false, flags)) {
        return std::unexpected(denied);
    }
    auto where = place(flags);
    if (!where) {
        return std::unexpected(where.error());
    }
    auto text = read_cached(where->first, where->second, flags);
    if (text && (flags & access_flags::raw_string) == 0) {
        // Only the returned copy is shortened, never the cached text.
        if (const auto end = text->find('\0'); end != std::string::npos) {
            text->resize(end);
        }
    }
    return text;
}

std::error_code string_reg_type::write_cached(std::int64_t address, std::string_view bytes, std::uint32_t flags)
{
    if (cache_.port == nullptr) {
        return make_error_code(errors::not_implemented);
    }
    // A cache_only write skips the port and the caching modes below and goes straight to storing
    // the text.
    if ((flags & access_flags::cache_only) == 0) {
        if (auto failure = cache_.port->write(static_cast<std::uint64_t>(address), as_bytes(bytes), flags)) {
            return failure;
        }
        if ((flags & access_flags::bypass_cache) != 0) {
            return {};
        }
        // The device now holds a newer text than the cache, so the old copy is dropped and the
        // next ordinary read fetches from the device.
        if (cache_.cachable == CachingMode_t::WriteAround) {
            cache_.valid = false;
            return {};
        }
        if (cache_.cachable == CachingMode_t::NoCache) {
            return {};
        }
    }
    // Address and text change together, since a hit in read_cached relies on the pair belonging to
    // each other.
    cache_.address = address;
    cache_.text = bytes;
    cache_.valid = true;
    return {};
}

std::error_code string_reg_type::set_val(std::string_view value, std::uint32_t flags)
{
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    auto where = place(flags);
    if (!where) {
        return where.error();
    }
    const std::uint64_t length = where->second;
    // A text that is too long is refused whole, before the port or the cache is touched, rather
    // than cut to fit.
    if (value.size() > length) {
        return make_error_code(errors::out_of_range);
    }
    std::string bytes(value);
    // Only a text shorter than the register gets its NUL: a text that fills
    // it (or a register of no bytes) must not be written past its end.
    const bool terminate = (flags & access_flags::raw_string) == 0 && value.find('\0') == std::string_view::npos &&
                           value.size() < length;
    // In an 8-byte register "abc" goes out as 4 bytes and the other 4 keep their content; a text
    // of 8 goes out as it is, with no NUL.
    if (terminate) {
        bytes.push_back('\0');
    }
    if (auto failure = write_cached(where->first, bytes, flags)) {
        return failure;
    }
    // The write already left the node's cache as its caching mode wants it
    // (a cache-only write put the text there); invalidating it here would
    // lose that text.
    value_changed(true);
    return {};
}

// Takes the length straight from the register, without the access check or the block bound. A text
// of exactly this size is accepted by set_val, then without a terminator.
expected<std::int64_t> string_reg_type::get_max_length(std::uint32_t flags)
{
    auto length = register_.get_length(flags);
    if (!length) {
        return std::unexpected(length.error());
    }
    return static_cast<std::int64_t>(*length);
}

} // namespace GenICam::impl
