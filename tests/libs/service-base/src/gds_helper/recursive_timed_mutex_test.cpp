// The recursive timed mutex: its holder takes it again, another thread gives
// up at the deadline until the holder's last unlock, then takes it.
#include "gds_helper/recursive_timed_mutex.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
using gds_helper::recursive_timed_mutex;

TEST(recursive_timed_mutex, its_holder_takes_it_again_and_another_thread_only_after_the_last_unlock)
{
    recursive_timed_mutex mutex;
    mutex.lock();
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_TRUE(mutex.try_lock_for(0s));
    const auto other_try = [&] {
        return std::async(std::launch::async, [&] {
            const bool locked = mutex.try_lock_for(10ms);
            if (locked)
                mutex.unlock();
            return locked;
        }).get();
    };
    EXPECT_FALSE(other_try());
    mutex.unlock();
    mutex.unlock();
    EXPECT_FALSE(other_try()) << "free after two of three unlocks";
    mutex.unlock();
    EXPECT_TRUE(other_try());
}

} // namespace
