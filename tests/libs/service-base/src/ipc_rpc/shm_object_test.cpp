// Sealed memory files: what the creator makes, and which received objects
// the adopting side refuses before it maps them.
#include "ipc_rpc/linux/shm_object.h"

#include "memory_file.h"

#include <gtest/gtest.h>

#include "duplicate_descriptor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using ipc_rpc::impl::shm_object;
using ipc_rpc::impl_linux::unique_fd;
using ipc_rpc_test::duplicate;

// Runs the action and hands back a copy of the std::system_error it throws, so a test can check
// both code and text. Any other exception passes through to the test framework. When nothing is
// thrown, the failure is recorded and an empty error code comes back, which matches none of the
// codes expected below.
template <class Action>
std::system_error thrown_by(Action action)
{
    try {
        action();
    } catch (const std::system_error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    return std::system_error(std::error_code());
}

TEST(shm_object, a_created_object_is_sealed_and_cannot_be_resized)
{
    shm_object created = shm_object::create("orv_test_label", 8192);
    EXPECT_EQ(created.length(), 8192u);
    EXPECT_EQ(created.name(), "orv_test_label");
    ASSERT_GE(created.fd(), 0);
    // Compared for equality, not as a mask: F_SEAL_WRITE must be absent, because both sides write
    // through their mappings below.
    EXPECT_EQ(::fcntl(created.fd(), F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    // What a hostile peer would try with its copy of the descriptor.
    EXPECT_NE(::ftruncate(created.fd(), 0), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(::fcntl(created.fd(), F_ADD_SEALS, F_SEAL_WRITE), 0);
    // Offset 8191 is the last byte of the 8192, so reading it back through the adopted object
    // shows that the whole length is mapped and shared.
    static_cast<unsigned char*>(created.address())[8191] = 0x5a;

    // Adoption takes ownership of the descriptor it is given, so it gets a duplicate and the
    // created object keeps its own.
    shm_object adopted = shm_object::adopt(duplicate(created.fd()), 8192);
    EXPECT_EQ(adopted.fd(), -1); // mapped, descriptor closed
    EXPECT_EQ(static_cast<unsigned char*>(adopted.address())[8191], 0x5a);

    created.close_descriptor();
    EXPECT_EQ(created.fd(), -1);
    static_cast<unsigned char*>(created.address())[0] = 0x11; // the mapping stays
    EXPECT_EQ(static_cast<unsigned char*>(adopted.address())[0], 0x11);

    shm_object moved = std::move(created);
    EXPECT_EQ(created.address(), nullptr);
    EXPECT_EQ(moved.length(), 8192u);
}

TEST(shm_object, adoption_refuses_what_could_change_under_the_mapping)
{
    const std::string folder = ::getenv("TMPDIR") != nullptr ? ::getenv("TMPDIR") : "/tmp";
    std::string file_template = folder + "/orv_shm_object_XXXXXX";
    unique_fd plain_file(::mkstemp(file_template.data()));
    ASSERT_TRUE(plain_file);
    ::unlink(file_template.c_str());
    // Exactly the length adoption is asked for, so the size cannot be why this file is refused.
    ASSERT_EQ(::ftruncate(plain_file.get(), 4096), 0);

    const auto not_sealed = std::error_code(EPERM, std::system_category());
    const auto wrong_size = std::error_code(EINVAL, std::system_category());
    struct row {
        const char* name;
        unique_fd descriptor;
        std::error_code expected;
    };
    // The rows with missing seals have the right size, and the rows with a wrong size have all
    // required seals, so each refusal has one cause.
    row rows[] = {
        {"no seals", ipc_rpc_test::memory_file(4096, 0), not_sealed},
        {"may still grow", ipc_rpc_test::memory_file(4096, F_SEAL_SHRINK | F_SEAL_SEAL), not_sealed},
        {"may still shrink", ipc_rpc_test::memory_file(4096, F_SEAL_GROW | F_SEAL_SEAL), not_sealed},
        {"seals may still change", ipc_rpc_test::memory_file(4096, F_SEAL_SHRINK | F_SEAL_GROW), not_sealed},
        {"a plain file", std::move(plain_file), not_sealed},
        {"smaller than expected", ipc_rpc_test::memory_file(4095, shm_object::required_seals), wrong_size},
        {"larger than expected", ipc_rpc_test::memory_file(8192, shm_object::required_seals), wrong_size},
        {"no descriptor", unique_fd(), std::error_code(EBADF, std::system_category())},
    };
    // Not const, since each descriptor is moved out of its row.
    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(thrown_by([&] { shm_object::adopt(std::move(r.descriptor), 4096); }).code(), r.expected);
    }
    // The counterpart to the rows: right seals and right size are accepted.
    EXPECT_NO_THROW(shm_object::adopt(ipc_rpc_test::memory_file(4096, shm_object::required_seals), 4096));
}

TEST(shm_object, failed_steps_say_which_step_failed)
{
    // mmap refuses a length of zero, which makes mapping the step that fails.
    const auto create_error = thrown_by([&] { shm_object::create("orv_test", 0); });
    // rfind from position 0 tests for a prefix, as what() also carries the system's error text.
    EXPECT_EQ(std::string(create_error.what()).rfind("Failed to map the shared memory object", 0), 0u);
    // An empty, fully sealed file matches the expected length 0, so it passes the earlier checks
    // and fails only when mapped.
    const auto adopt_error = thrown_by([&] { shm_object::adopt(ipc_rpc_test::memory_file(0, shm_object::required_seals), 0); });
    EXPECT_EQ(std::string(adopt_error.what()).rfind("Failed to map the shared memory object", 0), 0u);
}

} // namespace
