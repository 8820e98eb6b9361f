// Thread names: fitted to the 15 characters Linux keeps and applied, to the
// own thread and to another by handle; fitted names stay apart.
#include "gds_helper/thread_name.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace {

// Reads a thread's name back from the system and compares it with the name expected after
// set_thread_name and with what fit_thread_name returns. The table rows are applied by a thread to
// itself, while a separate test names a waiting thread through its native handle.
std::string current_thread_name()
{
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

struct thread_name_case {
    const char* name;
    std::string requested;
    std::string applied;
};

class thread_name : public ::testing::TestWithParam<thread_name_case> {};

TEST_P(thread_name, every_name_is_applied_within_15_characters)
{
    std::string seen;
    std::thread([&] {
        // A known name goes first, so if the next call had no effect the thread would still be
        // called before and the row would fail.
        gds_helper::set_thread_name("before");
        gds_helper::set_thread_name(std::string_view(GetParam().requested));
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, GetParam().applied);
    EXPECT_EQ(gds_helper::fit_thread_name(GetParam().requested), GetParam().applied);
}

// A name over 15 characters keeps its first nine and last five around a tilde: the 16 of
// abcdefghijklmnop become abcdefghi~lmnop, 15 in all. Names of 15 or fewer pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    cases, thread_name,
    ::testing::Values(thread_name_case{"fifteen", "abcdefghijklmno", "abcdefghijklmno"},
                      thread_name_case{"sixteen", "abcdefghijklmnop", "abcdefghi~lmnop"},
                      thread_name_case{"libusb_event_thread", "u3v-libusb-handle-ev", "u3v-libus~le-ev"},
                      thread_name_case{"notify_thread", "thread_notify_func", "thread_no~_func"},
                      thread_name_case{"short", "srv-exec-0", "srv-exec-0"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(fitted_thread_names, stay_apart_when_they_differ_at_either_end)
{
    // The first pair differs only in its last character, the second only in its first five, so a
    // cut that dropped either end would make a pair equal.
    EXPECT_NE(gds_helper::fit_thread_name("system-id-long-pool-1"), gds_helper::fit_thread_name("system-id-long-pool-2"));
    EXPECT_NE(gds_helper::fit_thread_name("first-of-a-long-name"), gds_helper::fit_thread_name("other-of-a-long-name"));
}

TEST(thread_name_of_other_thread, is_applied_by_handle)
{
    std::string seen;
    std::latch named(1);
    std::thread worker([&] {
        // The worker stays here until it has been named from outside; without the latch it could
        // read its name too early, or finish before its handle is used.
        named.wait();
        seen = current_thread_name();
    });
    gds_helper::set_thread_name(std::string("srv-acceptor"), worker.native_handle());
    named.count_down();
    worker.join();
    EXPECT_EQ(seen, "srv-acceptor");
}

} // namespace
