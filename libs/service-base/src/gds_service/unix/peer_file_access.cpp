// A client's read and write access to a file, by mode and access ACL.
#include "gds_service/unix/peer_file_access.h"

#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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
// Far more entries than any file carries; a longer attribute is not read.
constexpr std::size_t most_acl_bytes = acl_header_size + 1024 * acl_entry_size;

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

// The access check of an ACL as the kernel makes it: the owner by its own
// entry; a named user, the owning group and named groups through the mask;
// a client in any listed group that grants nothing is refused, not judged
// as "other".
bool acl_grants(const peer_credentials& peer, uid_t owner, gid_t group, const std::vector<acl_entry>& entries)
{
    unsigned mask_bits = 7;
    for (const acl_entry& entry : entries)
        if (entry.tag == acl_tag::acl_mask)
            mask_bits = entry.permissions;
    std::optional<unsigned> other_bits;
    bool group_matched = false;
    for (const acl_entry& entry : entries) {
        switch (entry.tag) {
        case acl_tag::acl_user_obj:
            if (peer.uid == owner)
                return grants_wanted(entry.permissions);
            break;
        case acl_tag::acl_user:
            if (peer.uid != owner && peer.uid == entry.id)
                return grants_wanted(entry.permissions & mask_bits);
            break;
        case acl_tag::acl_group_obj:
        case acl_tag::acl_named_group:
            if (peer.uid != owner && peer_in_group(peer, entry.tag == acl_tag::acl_group_obj ? group : entry.id)) {
                group_matched = true;
                if (grants_wanted(entry.permissions & mask_bits))
                    return true;
            }
            break;
        case acl_tag::acl_other:
            other_bits = entry.permissions;
            break;
        default:
            break;
        }
    }
    if (peer.uid == owner || group_matched)
        return false;
    return other_bits && grants_wanted(*other_bits);
}

} // namespace

bool grants_read_and_write(const peer_credentials& peer, uid_t owner, gid_t group, mode_t mode,
                           std::span<const std::byte> acl)
{
    if (peer.uid == 0)
        return true;
    if (!acl.empty())
        if (const std::optional<std::vector<acl_entry>> entries = parse_acl(acl))
            return acl_grants(peer, owner, group, *entries);
    return mode_grants(peer, owner, group, mode);
}

std::error_code peer_may_read_and_write(const peer_credentials& peer, const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::error_code(errno, std::system_category());
    std::array<std::byte, most_acl_bytes> acl{};
    const ssize_t length = ::getxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size());
    // No attribute, no ACL support or an attribute too long to be one: the mode decides.
    const std::span<const std::byte> read_acl(acl.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    if (!grants_read_and_write(peer, info.st_uid, info.st_gid, info.st_mode, read_acl))
        return std::make_error_code(std::errc::operation_not_permitted);
    return {};
}

} // namespace unix
