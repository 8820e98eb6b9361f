// Stripe split, stripe descriptors and the parallel runner: striped runs of a
// neighbourhood kernel equal the whole-image run byte for byte.
#include "img_pipe/dutils_work_pool.h"
#include "img_pipe/parallel_run.h"
#include "img_pipe/stripes.h"

#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using gds_helper::make_fourcc;
using img_pipe::stripe_split;
using orv_test::guarded_buffer;

// One line of the split table. expected gives the stripe count first and the rows per stripe
// second. last_rows is what the final stripe gets; it is not compared when expected is {0, 0}, the
// answer for an image that stays whole.
struct split_case {
    uint64_t rows, threads;
    stripe_split expected;
    uint64_t last_rows;
};

class compute_stripes : public testing::TestWithParam<split_case> {};

// Rows divided by threads, rounded down to a multiple of 4, give the stripe height, and the last
// stripe takes the remainder: 1080 / 8 = 135 becomes 132, and 1080 - 7 * 132 leaves 156. Where
// stripes would fall below 64 rows the count drops first: 300 rows hold 4 stripes of 64, so 16
// threads get 4 stripes of 300 / 4 = 75, rounded to 72.
TEST_P(compute_stripes, splits_into_stripes_of_64_rows_or_more)
{
    const split_case& c = GetParam();
    const stripe_split s = img_pipe::compute_stripes(c.rows, c.threads);
    EXPECT_EQ(s, c.expected);
    if (s.count != 0) {
        EXPECT_EQ(c.rows - (s.count - 1) * s.rows, c.last_rows);
        EXPECT_EQ(s.rows % 4, 0u);
        EXPECT_GE(s.rows, 64u);
        EXPECT_LE(s.count, c.threads);
    }
}

INSTANTIATE_TEST_SUITE_P(splits, compute_stripes,
                         testing::Values(split_case{1080, 8, {8, 132}, 156}, split_case{128, 4, {2, 64}, 64},
                                         split_case{127, 4, {0, 0}, 0}, split_case{200, 1, {0, 0}, 0},
                                         split_case{130, 2, {2, 64}, 66}, split_case{300, 16, {4, 72}, 84},
                                         split_case{3000, 0, {0, 0}, 0}, split_case{0, 8, {0, 0}, 0},
                                         split_case{100000, 1000, {1000, 100}, 100}));

struct claimed_case {
    uint64_t rows, workers;
    stripe_split expected;
};

class compute_claimed_stripes : public testing::TestWithParam<claimed_case> {};

// This split aims at workers * 8 stripes but keeps the 64-row floor and the multiple of 4. For
// 12000 rows and 8 workers, 12000 / 64 = 187 rounds down to 184 rows, and 12000 / 184 gives 65
// stripes, so rounding can push the count past 64. For 3000 rows the same division gives 46, the
// floor lifts it to 64 rows, and 46 stripes fit.
TEST_P(compute_claimed_stripes, about_eight_stripes_a_worker_of_64_rows_or_more)
{
    const claimed_case& c = GetParam();
    const stripe_split s = img_pipe::compute_claimed_stripes(c.rows, c.workers);
    EXPECT_EQ(s, c.expected);
    if (s.count != 0) {
        EXPECT_EQ(s.rows % 4, 0u);
        EXPECT_GE(s.rows, 64u);
        EXPECT_GE(c.rows - (s.count - 1) * s.rows, s.rows) << "the last stripe takes the rest";
    }
}

INSTANTIATE_TEST_SUITE_P(splits, compute_claimed_stripes,
                         testing::Values(claimed_case{3000, 8, {46, 64}}, claimed_case{1080, 8, {16, 64}},
                                         claimed_case{300, 4, {4, 64}}, claimed_case{12000, 8, {65, 184}},
                                         claimed_case{128, 2, {2, 64}}, claimed_case{127, 4, {0, 0}},
                                         claimed_case{3000, 1, {0, 0}}, claimed_case{0, 8, {0, 0}}));

// The pitch is written afterwards because rows may be padded, as with 10 pixels in 16 bytes, and
// stripe starts must step by the real stride.
img::img_descriptor y800(uint8_t* data, int32_t w, int32_t h, int32_t pitch)
{
    img::img_descriptor d = img::make_img_descriptor(make_fourcc("Y800"), w, h, pitch * h, data);
    d.planes[0].pitch = pitch;
    return d;
}

TEST(make_stripe, heights_flags_and_plane_starts)
{
    uint8_t data[16 * 300]{};
    const img::img_descriptor image = y800(data, 10, 300, 16);
    // Flag 1 stands for readable rows above and 2 for readable rows below, so the first stripe has
    // 2, a middle one 3 and the last 1. Stripe 3 starts at row 3 * 72 = 216 and, being last, takes
    // 300 - 216 = 84 rows instead of 72.
    const struct {
        uint64_t index;
        bool last;
        int32_t height;
        uint32_t flags;
        std::ptrdiff_t offset;
    } cases[] = {{0, false, 72, 2, 0}, {1, false, 72, 3, 72 * 16}, {3, true, 84, 1, 216 * 16}};
    for (const auto& c : cases) {
        const img::img_descriptor s = img_pipe::make_stripe(image, c.index, 72, c.last);
        EXPECT_EQ(s.height, c.height) << c.index;
        EXPECT_EQ(s.stripe_flags, c.flags) << c.index;
        EXPECT_EQ(s.planes[0].data - data, c.offset) << c.index;
        EXPECT_EQ(s.planes[0].pitch, 16);
        EXPECT_EQ(s.size, 10 * c.height) << "size by the rule, not by the pitch";
    }
}

TEST(make_stripe, chroma_planes_advance_by_their_subsampling)
{
    std::vector<uint8_t> data(256 * 256 * 3 / 2);
    img::img_descriptor image = img::make_img_descriptor(make_fourcc("I420"), 256, 256,
                                                         static_cast<int32_t>(data.size()), data.data());
    // A flag the caller has already set must survive; make_stripe adds the neighbour bits to it
    // instead of replacing the field.
    image.stripe_flags = img::stripe_preserve_source;
    const img::img_descriptor s = img_pipe::make_stripe(image, 1, 64, false);
    EXPECT_EQ(s.planes[0].data, image.planes[0].data + 64 * 256);
    EXPECT_EQ(s.planes[1].data, image.planes[1].data + 32 * 128);
    EXPECT_EQ(s.planes[2].data, image.planes[2].data + 32 * 128);
    EXPECT_EQ(s.size, 256 * 64 * 3 / 2);
    EXPECT_EQ(s.stripe_flags, img::stripe_preserve_source | 3u);
}

// Vertical [1 2 1]/4 filter of one plane that reads the rows beyond its
// stripe exactly when the flags allow, and repeats the edge row otherwise.
void vertical_filter_plane(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch, int32_t width,
                           int32_t rows, uint32_t flags)
{
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* cur = src + int64_t{r} * src_pitch;
        // Inside the stripe a neighbour row is there anyway; at the first and last row the flags
        // decide. With the flag set the pointer steps out of this stripe into the next one, which
        // is what makes a striped run match the whole image at the seams.
        const bool has_above = r > 0 || (flags & img::stripe_rows_above_readable) != 0;
        const bool has_below = r + 1 < rows || (flags & img::stripe_rows_below_readable) != 0;
        const uint8_t* above = has_above ? cur - src_pitch : cur;
        const uint8_t* below = has_below ? cur + src_pitch : cur;
        uint8_t* out = dst + int64_t{r} * dst_pitch;
        // The sum is formed in int, and + 2 rounds to nearest: 10, 20 and 31 give (10 + 40 + 31 +
        // 2) / 4 = 20. The largest sum, 4 * 255 + 2, still divides to 255.
        for (int32_t x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>((above[x] + 2 * cur[x] + below[x] + 2) / 4);
    }
}

// The flags come from src, since they tell which source rows may be read. Chroma uses the same
// flags at half the width and height, which needs stripes of an even height.
void vertical_filter(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    const bool planar = dst.fourcc == make_fourcc("I420");
    vertical_filter_plane(dst.planes[0].data, dst.planes[0].pitch, src.planes[0].data, src.planes[0].pitch, dst.width,
                          dst.height, src.stripe_flags);
    if (planar)
        for (int i = 1; i <= 2; ++i)
            vertical_filter_plane(dst.planes[i].data, dst.planes[i].pitch, src.planes[i].data, src.planes[i].pitch,
                                  dst.width / 2, dst.height / 2, src.stripe_flags);
}

// A linear congruential generator with a fixed seed, so every run sees the same bytes. Bits 16 to
// 23 are taken because the low bits of such a generator repeat after short periods.
void fill_pattern(uint8_t* data, std::size_t size)
{
    uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(x >> 16);
    }
}

// googletest builds a new fixture object for each test, so pool_ is not shared between tests. The
// pool name is expected as the prefix of its thread names.
class run_parallel_test : public testing::Test {
protected:
    img_pipe::work_pool_ref pool_ = img_pipe::create_work_pool([] {
        img_pipe::pool_create_params p;
        p.name = "stripe";
        p.thread_count = 4;
        return p;
    }());
};

TEST_F(run_parallel_test, striped_equals_whole_image_byte_for_byte)
{
    const struct {
        const char* fourcc;
        int32_t width, height;
        uint64_t concurrency;
    } cases[] = {{"Y800", 37, 1080, 8}, {"Y800", 64, 300, 16}, {"Y800", 5, 130, 2}, {"I420", 64, 520, 4},
                 {"Y800", 16, 127, 8}};
    for (const auto& c : cases) {
        const uint32_t fourcc = make_fourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
        const int32_t size = img_pipe::img_size(fourcc, c.width, c.height);
        guarded_buffer src(static_cast<std::size_t>(size));
        fill_pattern(src.data(), src.size());
        guarded_buffer whole(static_cast<std::size_t>(size));
        guarded_buffer striped(static_cast<std::size_t>(size));
        const img::img_descriptor s = img::make_img_descriptor(fourcc, c.width, c.height, size, src.data());
        const img::img_descriptor w = img::make_img_descriptor(fourcc, c.width, c.height, size, whole.data());
        const img::img_descriptor d = img::make_img_descriptor(fourcc, c.width, c.height, size, striped.data());

        vertical_filter(w, s);
        std::atomic<int> calls{0};
        const auto kernel = [&](const img::img_descriptor& dst, const img::img_descriptor& src_stripe) {
            calls.fetch_add(1);
            vertical_filter(dst, src_stripe);
        };
        img_pipe::run_parallel(pool_.get(), c.concurrency,
                               img_pipe::parallel_dutil::func_instance<decltype(kernel)>(kernel), d, s);
        // The expected call count takes two steps: compute_stripes caps the number of useful
        // workers, then compute_claimed_stripes sets the stripes for them. For 300 rows at
        // concurrency 16 the cap is 4 workers and the result 4 stripes; for 127 rows both counts
        // are 0 and the kernel runs once on the whole image.
        const uint64_t workers = img_pipe::compute_stripes(static_cast<uint64_t>(c.height), c.concurrency).count;
        const stripe_split split = img_pipe::compute_claimed_stripes(static_cast<uint64_t>(c.height), workers);
        EXPECT_EQ(calls.load(), split.count == 0 ? 1 : static_cast<int>(split.count)) << c.fourcc << c.height;
        EXPECT_EQ(std::memcmp(whole.data(), striped.data(), whole.size()), 0) << c.fourcc << " " << c.height;
    }
}

// Records where and on which rows a run's calls happened.
struct call_log {
    std::mutex m;
    std::set<std::string> threads;
    std::vector<std::pair<int32_t, int32_t>> rows; // (first row, height)
    void record(const img::img_descriptor& dst, const uint8_t* base, int32_t pitch)
    {
        char name[32]{};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(m);
        threads.insert(name);
        // The first row is recovered from the plane pointer: with a pitch of 8, an offset of 1024
        // bytes is row 128. base must be the start of the whole image.
        rows.emplace_back(static_cast<int32_t>((dst.planes[0].data - base) / pitch), dst.height);
    }
};

TEST_F(run_parallel_test, stripes_run_on_the_pool_and_the_caller_and_cover_each_row_once)
{
    char own_name[32]{};
    pthread_getname_np(pthread_self(), own_name, sizeof own_name);
    std::vector<uint8_t> data(8 * 1080);
    const img::img_descriptor image = y800(data.data(), 8, 1080, 8);
    call_log log;
    const auto kernel = [&](const img::img_descriptor& dst, const img::img_descriptor&) {
        log.record(dst, data.data(), 8);
    };
    img_pipe::run_parallel(pool_.get(), 8, img_pipe::parallel_dutil::func_instance<decltype(kernel)>(kernel), image,
                           image);
    std::sort(log.rows.begin(), log.rows.end());
    ASSERT_EQ(log.rows.size(), 16u);
    int32_t next = 0;
    for (const auto& [first, height] : log.rows) {
        // With the records sorted, each stripe must begin where the one before ended: a gap makes
        // first too large, an overlap too small.
        EXPECT_EQ(first, next);
        next = first + height;
    }
    EXPECT_EQ(next, 1080);
    for (const std::string& name : log.threads)
        EXPECT_TRUE(name.rfind("stripe:", 0) == 0 || name == own_name) << name;
}

TEST_F(run_parallel_test, a_stalled_worker_leaves_its_share_to_the_others)
{
    // The first stripe claimed holds its worker until every other stripe has
    // run (bounded): that happens only if the other workers take them all,
    // as they must when one thread is held up (a busy machine); a runner that
    // hands each worker a fixed share of the stripes fails it.
    std::vector<uint8_t> data(8 * 1080);
    const img::img_descriptor image = y800(data.data(), 8, 1080, 8);
    const uint64_t stripes = img_pipe::compute_claimed_stripes(1080, 4).count;
    std::atomic<uint64_t> done{0};
    std::atomic<bool> held{false};
    std::atomic<bool> others_finished{false};
    const auto kernel = [&](const img::img_descriptor&, const img::img_descriptor&) {
        // exchange returns the old value, so exactly one call sees false and waits, whichever
        // stripe it has.
        if (!held.exchange(true)) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The held stripe has not counted itself yet, so with 16 stripes the wait ends at 15
            // finished ones. The deadline turns a runner that never gets there into a failed check
            // instead of a hang.
            while (done.load() + 1 < stripes && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            others_finished = done.load() + 1 == stripes;
        }
        done.fetch_add(1);
    };
    img_pipe::run_parallel(pool_.get(), 4, img_pipe::parallel_dutil::func_instance<decltype(kernel)>(kernel), image,
                           image);
    EXPECT_TRUE(others_finished.load());
    EXPECT_EQ(done.load(), stripes);
}

TEST_F(run_parallel_test, runs_once_on_the_caller_when_not_split)
{
    std::vector<uint8_t> data(8 * 1080);
    const img::img_descriptor tall = y800(data.data(), 8, 1080, 8);
    // A source of 540 rows cannot be cut into stripes that match a destination of 1080, so this
    // pair must end in a single call.
    const img::img_descriptor half = y800(data.data(), 8, 540, 8);
    char own_name[32]{};
    pthread_getname_np(pthread_self(), own_name, sizeof own_name);
    const struct {
        const char* name;
        img_pipe::parallel_dutil::worker_thread_pool* pool;
        uint64_t concurrency;
        const img::img_descriptor& dst;
        const img::img_descriptor& src;
    } cases[] = {{"no_pool", nullptr, 8, tall, tall},
                 {"different_heights", pool_.get(), 8, tall, half},
                 {"one_thread", pool_.get(), 1, tall, tall}};
    for (const auto& c : cases) {
        call_log log;
        const auto kernel = [&](const img::img_descriptor& dst, const img::img_descriptor&) {
            log.record(dst, data.data(), 8);
        };
        img_pipe::run_parallel(c.pool, c.concurrency,
                               img_pipe::parallel_dutil::func_instance<decltype(kernel)>(kernel), c.dst, c.src);
        ASSERT_EQ(log.rows.size(), 1u) << c.name;
        EXPECT_EQ(log.rows[0].second, c.dst.height) << c.name;
        EXPECT_EQ(log.threads, std::set<std::string>{own_name}) << c.name;
    }
}

TEST(run_parallel, refused_submit_runs_the_stripes_inline)
{
    // A stripe run from a worker of a pool that is shutting down: the pool
    // refuses the stripes and the runner must do them itself, not wait.
    img_pipe::pool_create_params p;
    p.name = "closing";
    p.thread_count = 1;
    img_pipe::work_pool_ref pool = img_pipe::create_work_pool(p);
    // The worker keeps using the pool while reset runs on this thread, so it goes through a raw
    // pointer; reading pool itself there would race with reset clearing it.
    auto* raw = pool.get();

    std::vector<uint8_t> src(4 * 1080);
    fill_pattern(src.data(), src.size());
    std::vector<uint8_t> dst(src.size());
    const img::img_descriptor s = y800(src.data(), 4, 1080, 4);
    const img::img_descriptor d = y800(dst.data(), 4, 1080, 4);
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    const auto copy = [&](const img::img_descriptor& to, const img::img_descriptor& from) {
        calls.fetch_add(1);
        std::memcpy(to.planes[0].data, from.planes[0].data, static_cast<std::size_t>(to.height) * 4);
    };
    auto job = [&] {
        // Wait, bounded, until shutdown has begun.
        auto noop = [] {};
        const img_pipe::parallel_dutil::work_item probe{reinterpret_cast<uint64_t>(&noop),
                                                        [](uint64_t) {}};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // submit returning false is the sign that shutdown has begun. Until then this job occupies
        // the pool's one thread, so accepted probes wait behind it.
        while (raw->submit(&probe, 1) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        img_pipe::run_parallel(raw, 8, img_pipe::parallel_dutil::func_instance<decltype(copy)>(copy), d, s);
        finished = true;
    };
    // The item carries the address of job as an integer, and the captureless lambda casts it back
    // and calls it, so job has to outlive the run.
    const img_pipe::parallel_dutil::work_item item{reinterpret_cast<uint64_t>(&job),
                                                   [](uint64_t a) { (*reinterpret_cast<decltype(job)*>(a))(); }};
    ASSERT_TRUE(pool->submit(&item, 1));
    // Dropping the pool starts the shutdown that job is waiting for. It has to block until job has
    // ended, as finished is read right after and job refers to locals of this test.
    pool.reset();
    EXPECT_TRUE(finished.load());
    // The split follows the concurrency of 8, not the pool's single thread, so the one worker
    // makes 16 calls itself.
    EXPECT_EQ(calls.load(), 16);
    EXPECT_EQ(src, dst);
}

TEST_F(run_parallel_test, back_to_back_runs_from_several_threads)
{
    // Many short jobs from several submitters at once on the same pool: the
    // completion hand-off must never touch a job whose waiter has returned
    // (checked under the sanitizers).
    constexpr int runs = 300;
    std::vector<std::jthread> submitters;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 3; ++t) {
        submitters.emplace_back([&, t] {
            // The fill values 1 to 3 differ between submitters and are never 0, so a row left at
            // the zero fill or taken from another submitter's job shows up in the comparison.
            std::vector<uint8_t> src(2 * 256, static_cast<uint8_t>(t + 1));
            std::vector<uint8_t> dst(src.size());
            const img::img_descriptor s = y800(src.data(), 2, 256, 2);
            const img::img_descriptor d = y800(dst.data(), 2, 256, 2);
            const auto copy = [](const img::img_descriptor& to, const img::img_descriptor& from) {
                std::memcpy(to.planes[0].data, from.planes[0].data, static_cast<std::size_t>(to.height) * 2);
            };
            for (int i = 0; i < runs; ++i) {
                std::fill(dst.begin(), dst.end(), 0);
                img_pipe::run_parallel(pool_.get(), 4, img_pipe::parallel_dutil::func_instance<decltype(copy)>(copy),
                                       d, s);
                if (dst != src)
                    wrong.fetch_add(1);
            }
        });
    }
    // Destroying a jthread joins it, so wrong is final when it is read. The join must also come
    // before the scope ends, since wrong was declared after submitters and would be destroyed
    // first.
    submitters.clear();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
