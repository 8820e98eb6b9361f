// The polarization tables under concurrent first use: kernels on several
// threads start at once in a process of its own, so the build really is the
// first; every thread must see one finished set of tables.
#include "img_pipe/generic_polarization_kernels.h"
#include "img_pipe/img_descriptor.h"
#include "img_pipe/polarization_luts.h"

#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

namespace {

// Even threads ask for the tables before running the kernel and odd ones after it, so the first
// build is raced both by direct calls and from inside pol_adi8.
TEST(polarization_luts, concurrent_first_use_builds_once_and_every_result_is_right)
{
    constexpr int threads = 12;
    constexpr int32_t w = 64;
    constexpr int32_t h = 16;
    // Thread t writes slot t of seen and of outputs and nothing else that is shared, so no lock is
    // needed; the slots are read after the join.
    std::array<const img_pipe::polarization_luts*, threads> seen{};
    std::array<std::vector<uint8_t>, threads> outputs;
    std::vector<uint8_t> src(static_cast<std::size_t>(w * h));
    // 29 is odd, so any 256 consecutive bytes hold each value from 0 to 255 once, which gives the
    // cells many different sums and differences.
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 29 + 3);
    const uint32_t p180 = gds_helper::make_fourcc("P180");
    const uint32_t adi1 = gds_helper::make_fourcc("ADI1");
    std::latch start(threads);
    {
        // The jthread destructors join at the closing brace, which makes the threads' writes
        // visible to the checks below.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                // Allocated before the latch, so that the allocation does not spread out the
                // threads' first access to the tables.
                outputs[t].assign(static_cast<std::size_t>(img_pipe::img_size(adi1, w / 2, h / 2)), 0);
                start.arrive_and_wait();
                if (t % 2 == 0)
                    seen[t] = &img_pipe::init_polarization_luts();
                img_pipe::kernels_generic::pol_adi8(
                    img::make_img_descriptor(adi1, w / 2, h / 2, static_cast<int32_t>(outputs[t].size()),
                                             outputs[t].data()),
                    img::make_img_descriptor(p180, w, h, w * h, src.data()));
                if (t % 2 != 0)
                    seen[t] = &img_pipe::init_polarization_luts();
            });
    } // joined
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        EXPECT_EQ(seen[t]->origin, seen[0]->origin);
        EXPECT_EQ(outputs[t], outputs[0]);
    }
    // The results equal the formulas, cell by cell.
    for (int32_t i = 0; i < h / 2; ++i)
        for (int32_t j = 0; j < w / 2; ++j) {
            auto s = [&](int32_t x, int32_t y) { return int{src[static_cast<std::size_t>(y * w + x)]}; };
            const int i90 = s(2 * j, 2 * i), i45 = s(2 * j + 1, 2 * i), i135 = s(2 * j, 2 * i + 1),
                      i0 = s(2 * j + 1, 2 * i + 1);
            // Four bytes a pixel and 32 pixels a row: cell (1, 2) starts at byte (32 + 2) * 4 =
            // 136.
            const uint8_t* o = outputs[0].data() + (i * (w / 2) + j) * 4;
            ASSERT_EQ(o[0], img_pipe::polarization_aolp8(i0 - i90, i45 - i135));
            ASSERT_EQ(o[1], img_pipe::polarization_dolp8(i0 + i90, img_pipe::polarization_magnitude8(i0 - i90, i45 - i135)));
            ASSERT_EQ(o[2], (i0 + i90 + 1) >> 1);
        }
}

} // namespace
