// Thread names: applied up to 15 characters, to the own thread and to another by handle.
#include "gds_helper/thread_name.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace {

std::string current_thread_name()
{
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

struct thread_name_case {
    const char* name;
    std::string requested;
    bool applied;
};

class thread_name : public ::testing::TestWithParam<thread_name_case> {};

TEST_P(thread_name, names_up_to_15_characters_are_applied)
{
    std::string seen;
    std::thread([&] {
        gds_helper::set_thread_name("before");
        gds_helper::set_thread_name(std::string_view(GetParam().requested));
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, GetParam().applied ? GetParam().requested : std::string("before"));
}

INSTANTIATE_TEST_SUITE_P(cases, thread_name,
                         ::testing::Values(thread_name_case{"fifteen", "abcdefghijklmno", true},
                                           thread_name_case{"sixteen", "abcdefghijklmnop", false},
                                           thread_name_case{"libusb_event_thread", "u3v-libusb-handle-ev", false},
                                           thread_name_case{"short", "srv-exec-0", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(thread_name_of_other_thread, is_applied_by_handle)
{
    std::string seen;
    std::latch named(1);
    std::thread worker([&] {
        named.wait();
        seen = current_thread_name();
    });
    gds_helper::set_thread_name(std::string("srv-acceptor"), worker.native_handle());
    named.count_down();
    worker.join();
    EXPECT_EQ(seen, "srv-acceptor");
}

} // namespace
