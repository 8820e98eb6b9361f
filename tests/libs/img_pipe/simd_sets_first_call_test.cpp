// The vector sets' records filled once while 16 threads ask for them at the
// same time (a process of its own, so the call really is the first one).
#include "img_pipe/kernel_set.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(simd_kernel_sets, sixteen_threads_on_the_first_call_see_one_record)
{
    constexpr int threads = 16;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::array<img_pipe::kernel_set, threads> sse{}, avx2{};
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < threads; ++i)
            callers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (!go.load())
                    std::this_thread::yield();
                sse[i] = img_pipe::sse_kernel_set();
                avx2[i] = img_pipe::avx2_kernel_set();
            });
        while (ready.load() != threads)
            std::this_thread::yield();
        go.store(true);
    } // joined
    for (int i = 0; i < threads; ++i) {
        EXPECT_EQ(sse[i].required_mask, 4u);
        EXPECT_EQ(sse[i].table_count, 24u);
        EXPECT_EQ(sse[i].tables, sse[0].tables);
        EXPECT_EQ(sse[i].get_edge_op, sse[0].get_edge_op);
        EXPECT_EQ(avx2[i].required_mask, 0x20u);
        EXPECT_EQ(avx2[i].table_count, 9u);
        EXPECT_EQ(avx2[i].tables, avx2[0].tables);
    }
}

} // namespace
