// A client's read and write access to a file by mode and access ACL, as the
// kernel would decide it for the client's own open: the service opens a
// camera for a client only when this says the client may use its node.
#include "gds_service/unix/peer_file_access.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace peer_file_access_test {

using ipc_rpc::impl_linux::peer_credentials;

constexpr uid_t owner = 1000;
constexpr gid_t owning_group = 1001;
constexpr uid_t seat_user = 2000;
constexpr gid_t other_group = 3000;

peer_credentials client(uid_t uid, gid_t gid, std::vector<gid_t> groups = {})
{
    return {1, uid, gid, std::make_shared<const std::vector<gid_t>>(std::move(groups))};
}

// An access ACL as the kernel stores it: version 2, then (tag, permissions, id).
struct entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};
std::vector<std::byte> acl(std::initializer_list<entry> entries)
{
    std::vector<std::byte> bytes(4 + 8 * entries.size());
    const std::uint32_t version = 2;
    std::memcpy(bytes.data(), &version, 4);
    std::size_t at = 4;
    for (const entry& e : entries) {
        std::memcpy(bytes.data() + at, &e.tag, 2);
        std::memcpy(bytes.data() + at + 2, &e.permissions, 2);
        std::memcpy(bytes.data() + at + 4, &e.id, 4);
        at += 8;
    }
    return bytes;
}
constexpr std::uint16_t user_obj = 0x01, user = 0x02, group_obj = 0x04, group = 0x08, mask = 0x10, other = 0x20;

// What the udev rule's "uaccess" gives a node: an entry for the seat's user.
const std::vector<std::byte> seat_acl =
    acl({{user_obj, 6, 0}, {user, 6, seat_user}, {group_obj, 6, 0}, {mask, 6, 0}, {other, 0, 0}});

TEST(peer_file_access, the_mode_and_the_acl_decide_as_for_the_clients_own_open)
{
    struct row {
        const char* name;
        peer_credentials peer;
        mode_t mode;
        std::vector<std::byte> acl;
        bool granted;
    };
    const row rows[] = {
        {"root_always", client(0, 0), 0000, {}, true},
        {"owner_by_the_owner_bits", client(owner, 5), 0600, {}, true},
        {"owner_without_write", client(owner, 5), 0460, {}, false},
        // The owner class decides for the owner, whatever the others get.
        {"owner_not_by_the_group_bits", client(owner, owning_group), 0066, {}, false},
        {"the_group_by_gid", client(7, owning_group), 0660, {}, true},
        {"the_group_by_a_supplementary_group", client(7, 7, {9, owning_group}), 0660, {}, true},
        {"a_group_member_without_write", client(7, owning_group), 0646, {}, false},
        {"others_by_the_other_bits", client(7, 7), 0666, {}, true},
        {"others_on_a_node_without_the_rule", client(7, 7, {other_group}), 0644, {}, false},
        {"the_seat_user_through_the_acl", client(seat_user, 7), 0660, seat_acl, true},
        {"another_user_not_through_the_seat_entry", client(seat_user + 1, 7), 0660, seat_acl, false},
        {"the_mask_limits_a_named_user",
         client(seat_user, 7), 0640,
         acl({{user_obj, 6, 0}, {user, 6, seat_user}, {group_obj, 4, 0}, {mask, 4, 0}, {other, 0, 0}}), false},
        {"a_named_group",
         client(7, 7, {other_group}), 0660,
         acl({{user_obj, 6, 0}, {group_obj, 0, 0}, {group, 6, other_group}, {mask, 6, 0}, {other, 0, 0}}), true},
        // A client in a listed group that grants too little is not judged as "other".
        {"a_listed_group_that_grants_too_little_is_not_other",
         client(7, owning_group), 0646,
         acl({{user_obj, 6, 0}, {group_obj, 4, 0}, {mask, 6, 0}, {other, 6, 0}}), false},
        {"other_through_the_acl", client(7, 7), 0666,
         acl({{user_obj, 6, 0}, {group_obj, 0, 0}, {mask, 6, 0}, {other, 6, 0}}), true},
        // "other" is not masked, as the kernel has it; every other entry but the owner's is.
        {"other_is_not_masked", client(7, 7), 0606,
         acl({{user_obj, 6, 0}, {user, 6, seat_user}, {group_obj, 6, 0}, {mask, 0, 0}, {other, 6, 0}}), true},
        // An empty mask (the mode's group class) makes the kernel pass the ACL
        // by: the mode decides, and a named user gets what "other" gets.
        {"a_named_user_through_an_empty_mask_is_other", client(seat_user, 7), 0606,
         acl({{user_obj, 6, 0}, {user, 6, seat_user}, {group_obj, 6, 0}, {mask, 0, 0}, {other, 6, 0}}), true},
        {"a_named_group_through_an_empty_mask_is_other", client(7, 7, {other_group}), 0604,
         acl({{user_obj, 6, 0}, {group_obj, 6, 0}, {group, 6, other_group}, {mask, 0, 0}, {other, 4, 0}}), false},
        {"a_group_member_through_an_empty_mask_is_not_other", client(7, owning_group), 0606,
         acl({{user_obj, 6, 0}, {user, 6, seat_user}, {group_obj, 6, 0}, {mask, 0, 0}, {other, 6, 0}}), false},
        {"the_owner_is_not_masked", client(owner, 7), 0600,
         acl({{user_obj, 6, 0}, {user, 6, seat_user}, {group_obj, 6, 0}, {mask, 0, 0}, {other, 0, 0}}), true},
        {"a_named_user_entry_without_access_refuses_despite_other", client(seat_user, 7), 0666,
         acl({{user_obj, 6, 0}, {user, 0, seat_user}, {group_obj, 6, 0}, {mask, 6, 0}, {other, 6, 0}}), false},
        // The first group entry whose own bits grant decides, through the mask.
        {"a_granting_group_masked_refuses", client(7, owning_group, {other_group}), 0646,
         acl({{user_obj, 6, 0}, {group_obj, 6, 0}, {group, 6, other_group}, {mask, 4, 0}, {other, 6, 0}}), false},
        {"a_group_granting_too_little_leaves_the_next_group", client(7, owning_group, {other_group}), 0660,
         acl({{user_obj, 6, 0}, {group_obj, 4, 0}, {group, 6, other_group}, {mask, 6, 0}, {other, 0, 0}}), true},
        // What the kernel would answer EIO for, or bytes that are no ACL, grant nothing.
        {"an_entry_of_an_unknown_kind", client(7, 7), 0666,
         acl({{user_obj, 6, 0}, {0x40, 6, 0}, {group_obj, 6, 0}, {mask, 6, 0}, {other, 6, 0}}), false},
        {"an_acl_without_other", client(7, 7), 0666, acl({{user_obj, 6, 0}, {group_obj, 6, 0}}), false},
        {"an_acl_without_entries", client(7, 7), 0666, acl({}), false},
        {"a_truncated_acl", client(7, 7), 0666, {std::byte{2}, std::byte{0}, std::byte{0}}, false},
        {"an_acl_of_another_version", client(7, 7), 0666, {std::byte{3}, std::byte{0}, std::byte{0}, std::byte{0}},
         false},
        {"root_whatever_the_acl", client(0, 0), 0000, {std::byte{3}}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(unix::grants_read_and_write(r.peer, owner, owning_group, r.mode, r.acl), r.granted);
    }
}

// The kernel's own answer for `peer`'s read and write open of each of
// `paths`: a thread of its own takes the peer's file-system ids and groups
// (raw system calls, which change the calling thread only; a file-system
// uid other than 0 also drops the thread's capabilities over files) and asks
// faccessat2 with those ids. The thread ends with them.
std::vector<bool> kernel_grants(const peer_credentials& peer, const std::vector<std::string>& paths)
{
    std::vector<bool> granted(paths.size(), false);
    bool switched = false;
    std::thread asking([&] {
        const std::vector<gid_t>& groups = *peer.groups;
        switched = ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0 &&
                   ::syscall(SYS_setfsgid, peer.gid) >= 0 && ::syscall(SYS_setfsuid, peer.uid) >= 0 &&
                   static_cast<uid_t>(::syscall(SYS_setfsuid, -1)) == peer.uid;
        if (!switched)
            return;
        for (std::size_t i = 0; i < paths.size(); ++i)
            granted[i] = ::syscall(SYS_faccessat2, AT_FDCWD, paths[i].c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    });
    asking.join();
    EXPECT_TRUE(switched) << "could not take uid " << peer.uid << "'s ids";
    return granted;
}

/// A valid access ACL, entries in the kernel's order, with random
/// permissions; its mask empty in a third of them.
std::vector<std::byte> random_acl(std::mt19937& random)
{
    const auto bits = [&] { return static_cast<std::uint16_t>(random() % 8); };
    std::vector<std::byte> bytes = acl({{user_obj, bits(), 0}});
    const auto add = [&](entry e) {
        const std::vector<std::byte> one = acl({e});
        bytes.insert(bytes.end(), one.begin() + 4, one.end());
    };
    bool named = false;
    for (const uid_t id : {seat_user, seat_user + 1, seat_user + 2})
        if (random() % 2 != 0) {
            add({user, bits(), id});
            named = true;
        }
    add({group_obj, bits(), 0});
    for (const gid_t id : {other_group, other_group + 1, other_group + 2})
        if (random() % 2 != 0) {
            add({group, bits(), id});
            named = true;
        }
    if (named || random() % 2 != 0)
        add({mask, static_cast<std::uint16_t>(random() % 3 == 0 ? 0 : bits()), 0});
    add({other, bits(), 0});
    return bytes;
}

// Over thousands of random ACLs (a third with an empty mask) on files of
// another owner, the service's check answers as the kernel does for the
// client's own open, for owners, named users and groups, members of the
// owning group and others.
TEST(peer_file_access, random_acls_decide_as_the_kernel_does)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to set ACLs and take other users' ids";
    const std::filesystem::path folder = std::filesystem::path("/dev/shm") /
                                         ("peer_file_access_random_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::error_code made;
    std::filesystem::create_directory(folder, made);
    if (made)
        GTEST_SKIP() << "no /dev/shm";
    std::filesystem::permissions(folder, std::filesystem::perms::all); // searchable by every peer
    constexpr int acl_count = 12000;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::vector<std::string> paths;
    std::vector<std::vector<std::byte>> acls;
    for (int i = 0; i < acl_count; ++i) {
        const std::string path = (folder / std::to_string(i)).string();
        const int file = ::creat(path.c_str(), 0600);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::chown(path.c_str(), owner, owning_group), 0);
        const std::vector<std::byte> bytes = random_acl(random);
        if (::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0) {
            std::filesystem::remove_all(folder);
            GTEST_SKIP() << "the file system keeps no ACLs: " << std::strerror(errno);
        }
        paths.push_back(path);
        acls.push_back(bytes);
    }
    const peer_credentials peers[] = {
        client(owner, 5),
        client(seat_user, 5),
        client(seat_user + 1, owning_group),
        client(seat_user + 2, 5, {other_group}),
        client(seat_user, 5, {owning_group, other_group + 1}),
        client(7, owning_group),
        client(7, 5, {other_group, other_group + 1}),
        client(7, other_group + 2),
        client(7, 5),
    };
    std::size_t differences = 0;
    std::size_t empty_masks = 0;
    for (const peer_credentials& peer : peers) {
        const std::vector<bool> kernel = kernel_grants(peer, paths);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const bool service = !unix::peer_may_read_and_write(peer, paths[i]);
            if (service == kernel[i])
                continue;
            struct stat info {};
            (void)::stat(paths[i].c_str(), &info);
            if (++differences <= 5)
                ADD_FAILURE() << "uid " << peer.uid << ", gid " << peer.gid << ", mode " << std::oct
                              << (info.st_mode & 0777) << std::dec << ", file " << i << " (seed " << seed
                              << "): the kernel " << (kernel[i] ? "grants" : "refuses") << ", the service "
                              << (service ? "grants" : "refuses");
        }
    }
    for (const std::string& path : paths) {
        struct stat info {};
        empty_masks += ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IRWXG) == 0 ? 1 : 0;
    }
    std::printf("%d ACLs (%zu with an empty group class), %zu peers: %zu differences from the kernel\n", acl_count,
                empty_masks, std::size(peers), differences);
    EXPECT_EQ(differences, 0u) << "seed " << seed;
    EXPECT_GT(empty_masks, std::size_t{acl_count / 8});
    std::filesystem::remove_all(folder);
}

TEST(peer_file_access, a_file_is_judged_by_what_the_file_system_holds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another owner";
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("peer_file_access_" + std::to_string(::getpid()));
    std::filesystem::remove(path);
    ASSERT_EQ(::close(::creat(path.c_str(), 0600)), 0);
    ASSERT_EQ(::chown(path.c_str(), 0, owning_group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);

    EXPECT_EQ(unix::peer_may_read_and_write(client(seat_user, 7), path.string()), std::errc::operation_not_permitted);
    EXPECT_EQ(unix::peer_may_read_and_write(client(seat_user, 7, {owning_group}), path.string()), std::error_code());
    EXPECT_EQ(unix::peer_may_read_and_write(client(0, 0), path.string()), std::error_code());

    if (::setxattr(path.c_str(), "system.posix_acl_access", seat_acl.data(), seat_acl.size(), 0) == 0) {
        EXPECT_EQ(unix::peer_may_read_and_write(client(seat_user, 7), path.string()), std::error_code());
        EXPECT_EQ(unix::peer_may_read_and_write(client(seat_user + 1, 7), path.string()),
                  std::errc::operation_not_permitted);
    }
    std::filesystem::remove(path);
    EXPECT_EQ(unix::peer_may_read_and_write(client(0, 0), path.string()), std::errc::no_such_file_or_directory);
}

// An ACL far longer than any udev rule writes (1030 named users: 8276
// bytes) is read whole: the user it lists without access is refused though
// the mode and "other" would let it, a user it does not list is "other".
// Needs a file system that keeps such an ACL (tmpfs does).
TEST(peer_file_access, a_long_acl_is_read_whole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to set the file's ACL";
    const std::filesystem::path path = std::filesystem::path("/dev/shm") /
                                       ("peer_file_access_long_" + std::to_string(::getpid()));
    std::filesystem::remove(path);
    const int made = ::creat(path.c_str(), 0600);
    if (made < 0)
        GTEST_SKIP() << "no /dev/shm";
    ::close(made);
    constexpr uid_t listed_without_access = 65534;
    std::vector<std::byte> bytes = acl({{user_obj, 6, 0}});
    for (uid_t uid = 60000; uid < 60000 + 1029; ++uid) {
        const std::vector<std::byte> one = acl({{user, 6, uid}});
        bytes.insert(bytes.end(), one.begin() + 4, one.end());
    }
    for (const entry& e : {entry{user, 0, listed_without_access}, entry{group_obj, 6, 0}, entry{mask, 6, 0},
                           entry{other, 6, 0}}) {
        const std::vector<std::byte> one = acl({e});
        bytes.insert(bytes.end(), one.begin() + 4, one.end());
    }
    if (::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0) {
        std::filesystem::remove(path);
        GTEST_SKIP() << "the file system keeps no ACL this long: " << std::strerror(errno);
    }
    EXPECT_EQ(unix::peer_may_read_and_write(client(listed_without_access, 7), path.string()),
              std::errc::operation_not_permitted);
    EXPECT_EQ(unix::peer_may_read_and_write(client(60500, 7), path.string()), std::error_code());
    EXPECT_EQ(unix::peer_may_read_and_write(client(7, 7), path.string()), std::error_code());
    // As the kernel answers each of them.
    for (const peer_credentials& peer : {client(listed_without_access, 7), client(60500, 7), client(7, 7)})
        EXPECT_EQ(!unix::peer_may_read_and_write(peer, path.string()), kernel_grants(peer, {path.string()}).front())
            << peer.uid;
    std::filesystem::remove(path);
}

} // namespace peer_file_access_test
} // namespace
