// A client's read and write access to a file, by mode and access ACL.
#include "gds_service/unix/peer_file_access.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <expected>
#include <optional>
#include <vector>

namespace unix {

namespace {

using ipc_rpc::impl_linux::peer_credentials;

constexpr unsigned read_bit = 4;
constexpr unsigned write_bit = 2;
constexpr unsigned wanted = read_bit | write_bit;

// The kernel's form of an access ACL: a version word, then entries of a tag,
// permission bits and an id, little-endian.
constexpr std::uint32_t acl_version = 2;
constexpr std::size_t acl_header_size = 4;
constexpr std::size_t acl_entry_size = 8;
enum acl_tag : std::uint16_t {
    acl_user_obj = 0x01,
    acl_user = 0x02,
    acl_group_obj = 0x04,
    acl_named_group = 0x08,
    acl_mask = 0x10,
    acl_other = 0x20,
};
// The most the kernel stores in one extended attribute.
constexpr std::size_t most_attribute_bytes = 65536;
// Times the attribute is asked again when it grew between its size and its bytes.
constexpr int attribute_reads = 8;

struct acl_entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};

template <class T>
T little_endian_at(std::span<const std::byte> bytes, std::size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value; // the machines the service runs on are little-endian
}

std::optional<std::vector<acl_entry>> parse_acl(std::span<const std::byte> bytes)
{
    if (bytes.size() < acl_header_size || (bytes.size() - acl_header_size) % acl_entry_size != 0 ||
        little_endian_at<std::uint32_t>(bytes, 0) != acl_version)
        return std::nullopt;
    std::vector<acl_entry> entries;
    for (std::size_t at = acl_header_size; at < bytes.size(); at += acl_entry_size)
        entries.push_back({little_endian_at<std::uint16_t>(bytes, at), little_endian_at<std::uint16_t>(bytes, at + 2),
                           little_endian_at<std::uint32_t>(bytes, at + 4)});
    return entries;
}

bool peer_in_group(const peer_credentials& peer, gid_t group)
{
    return peer.gid == group || (peer.groups && std::ranges::find(*peer.groups, group) != peer.groups->end());
}

bool grants_wanted(unsigned permissions)
{
    return (permissions & wanted) == wanted;
}

bool mode_grants(const peer_credentials& peer, uid_t owner, gid_t group, mode_t mode)
{
    if (peer.uid == owner)
        return grants_wanted((mode >> 6) & 7);
    if (peer_in_group(peer, group))
        return grants_wanted((mode >> 3) & 7);
    return grants_wanted(mode & 7);
}

// The access check of an ACL as the kernel makes it, entry by entry in the
// order stored (the kernel keeps them sorted by tag): the owner by its own
// entry; a named user through the mask; the owning group and named groups,
// the first whose own bits grant the access, through the mask; a client in
// a listed group none of whose entries grants the access is refused, not
// judged as "other"; "other" is not masked. An entry of an unknown kind, or
// an ACL without "other", grants nothing (the kernel answers EIO).
bool acl_grants(const peer_credentials& peer, uid_t owner, gid_t group, const std::vector<acl_entry>& entries)
{
    // Where an entry's bits pass through the mask: the first mask after it.
    const auto masked = [&](std::size_t at) {
        const auto mask = std::find_if(entries.begin() + static_cast<std::ptrdiff_t>(at) + 1, entries.end(),
                                       [](const acl_entry& entry) { return entry.tag == acl_tag::acl_mask; });
        const unsigned bits = entries[at].permissions;
        return grants_wanted(mask == entries.end() ? bits : bits & mask->permissions);
    };
    bool group_matched = false;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const acl_entry& entry = entries[at];
        switch (entry.tag) {
        case acl_tag::acl_user_obj:
            if (peer.uid == owner)
                return grants_wanted(entry.permissions);
            break;
        case acl_tag::acl_user:
            if (peer.uid == entry.id)
                return masked(at);
            break;
        case acl_tag::acl_group_obj:
        case acl_tag::acl_named_group:
            if (peer_in_group(peer, entry.tag == acl_tag::acl_group_obj ? group : entry.id)) {
                group_matched = true;
                if (grants_wanted(entry.permissions))
                    return masked(at);
            }
            break;
        case acl_tag::acl_mask:
            break;
        case acl_tag::acl_other:
            return !group_matched && grants_wanted(entry.permissions);
        default:
            return false;
        }
    }
    return false;
}

/// Whether the kernel consults a file's access ACL: not when the mode's
/// group class (the ACL's mask) grants nothing, where the owner, group and
/// other bits alone decide (a named user then gets what "other" gets).
bool acl_consulted(mode_t mode)
{
    return (mode & S_IRWXG) != 0;
}

/// The whole "system.posix_acl_access" attribute of `path`: empty when the
/// file has none or its file system keeps no ACLs; an error when it cannot
/// be read whole.
std::expected<std::vector<std::byte>, std::error_code> read_access_acl(const std::string& path)
{
    constexpr const char* name = "system.posix_acl_access";
    for (int attempt = 0; attempt < attribute_reads; ++attempt) {
        const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP)
                return std::vector<std::byte>{};
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        if (static_cast<std::size_t>(size) > most_attribute_bytes)
            return std::unexpected(std::make_error_code(std::errc::value_too_large));
        // One byte more than asked: an attribute that grew meanwhile
        // answers ERANGE, or fills it and is asked again.
        std::vector<std::byte> bytes(static_cast<std::size_t>(size) + 1);
        const ssize_t length = ::getxattr(path.c_str(), name, bytes.data(), bytes.size());
        if (length < 0) {
            if (errno == ERANGE)
                continue;
            if (errno == ENODATA || errno == ENOTSUP)
                return std::vector<std::byte>{};
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        if (static_cast<std::size_t>(length) == bytes.size())
            continue;
        bytes.resize(static_cast<std::size_t>(length));
        return bytes;
    }
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
}

} // namespace

bool grants_read_and_write(const peer_credentials& peer, uid_t owner, gid_t group, mode_t mode,
                           std::span<const std::byte> acl)
{
    if (peer.uid == 0)
        return true;
    if (acl.empty() || !acl_consulted(mode))
        return mode_grants(peer, owner, group, mode);
    const std::optional<std::vector<acl_entry>> entries = parse_acl(acl);
    return entries && acl_grants(peer, owner, group, *entries);
}

std::error_code peer_may_read_and_write(const peer_credentials& peer, const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::error_code(errno, std::system_category());
    if (peer.uid == 0)
        return {};
    // Unread where the kernel would not consult it; one that cannot be
    // read whole refuses: the mode alone may grant what the ACL refuses.
    std::vector<std::byte> acl;
    if (acl_consulted(info.st_mode)) {
        auto read = read_access_acl(path);
        if (!read)
            return std::make_error_code(std::errc::operation_not_permitted);
        acl = std::move(*read);
    }
    if (!grants_read_and_write(peer, info.st_uid, info.st_gid, info.st_mode, acl))
        return std::make_error_code(std::errc::operation_not_permitted);
    return {};
}

} // namespace unix
