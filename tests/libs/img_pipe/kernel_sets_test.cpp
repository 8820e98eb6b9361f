// CPU mask from CPUID words, cache sizes from CPUID and the system (and the
// streamed route they choose for a striped frame), kernel-set selection for
// requested masks on processors of three levels, the kernel search, the
// generic set's record and the vector kernels' geometry predicates.
#include "img_pipe/cpu_caches.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/dutils_work_pool.h"
#include "fourcc_text.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/kernel_set_selection.h"
#include "img_pipe/parallel_run.h"
#include "img_pipe/streamed_writes.h"
#include "img_pipe/stripes.h"

#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using img_pipe::image_key;
using img_pipe_test::fcc;

constexpr uint32_t bit(unsigned n)
{
    return uint32_t{1} << n;
}

// CPUID words of three kinds of processor.
const img_pipe::cpuid_words baseline{};                                          // x86-64 without SSSE3
const img_pipe::cpuid_words sse_only{bit(9) | bit(19) | bit(20), 0, 0, 0};       // SSSE3, SSE4.1, SSE4.2
const img_pipe::cpuid_words avx2_cpu{bit(9) | bit(19) | bit(20) | bit(12) | bit(27) | bit(28) | bit(25), bit(5), 0,
                                     0x7};

TEST(cpu_mask, from_cpuid_words)
{
    const struct {
        const char* name;
        img_pipe::cpuid_words words;
        uint32_t mask;
    } cases[] = {
        {"baseline", baseline, 0x1},
        {"sse_only", sse_only, 0xF},
        {"avx2", avx2_cpu, 0xF | 0x10 | 0x20 | 0x40 | 0x200000},
        // AVX the operating system does not save (OSXSAVE set, YMM state off
        // in XCR0) counts as no AVX at all.
        {"avx_not_saved", {avx2_cpu.leaf1_ecx, bit(5), 0, 0x3}, 0xF},
        {"avx_without_osxsave", {avx2_cpu.leaf1_ecx & ~bit(27), bit(5), 0, 0x7}, 0xF},
        // AVX-512 needs the opmask and ZMM state as well.
        {"avx512_not_saved", {avx2_cpu.leaf1_ecx, bit(5) | bit(16) | bit(30), 0, 0x7}, 0x20007F},
        {"avx512", {avx2_cpu.leaf1_ecx, bit(5) | bit(16) | bit(30), bit(8), 0xE7}, 0x20007F | 0x100 | 0x400 | 0x80000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(img_pipe::cpu_mask_from_cpuid(c.words), c.mask) << c.name;
}

TEST(cpu_mask, this_processor_has_the_generic_bit)
{
    EXPECT_EQ(img_pipe::cpu_feature_mask() & 1u, 1u);
    EXPECT_EQ(img_pipe::cpu_feature_mask(), img_pipe::detect_cpu_features());
}

TEST(cpu_mask, level_names)
{
    const std::pair<uint32_t, const char*> cases[] = {{0, "Unspecified"}, {1, "C"},        {3, "SSSE3"},
                                                      {15, "SSE4.1"},     {0x1F, "AVX1"},  {0x7F, "AVX2"},
                                                      {0x17F, "avx512f"}};
    for (const auto& [mask, name] : cases)
        EXPECT_EQ(img_pipe::cpu_level_name(mask), name) << mask;
}

TEST(cpu_caches, bytes_of_a_deterministic_cache_subleaf)
{
    const struct {
        const char* name;
        uint32_t eax, ebx, ecx;
        int64_t bytes;
    } cases[] = {
        // An AMD EPYC (Zen 3) under KVM, leaf 0x8000001D: L1 data, L1
        // instruction (not a data cache), L2, the 32 MiB L3 of its core
        // complex, the end of the list.
        {"zen3_l1d", 0x121, 0x1c0003f, 0x3f, 32768},
        {"zen3_l1i", 0x122, 0x1c0003f, 0x3f, 0},
        {"zen3_l2", 0x143, 0x1c0003f, 0x3ff, 524288},
        {"zen3_l3", 0x1c163, 0x3c0003f, 0x7fff, 32 << 20},
        {"end_of_list", 0, 0, 0, 0},
        // A 48 MiB L3 of 12 ways, 64-byte lines, 65536 sets (leaf 4), and
        // one with two partitions of a line.
        {"l3_48mib", 0x163, (11u << 22) | 63u, 0xffff, 48 << 20},
        {"two_partitions", 0x143, (7u << 22) | (1u << 12) | 63u, 0x3ff, 1 << 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(img_pipe::cache_bytes_of_subleaf(c.eax, c.ebx, c.ecx), c.bytes) << c.name;
}

// The largest data or unified cache the kernel lists for processor 0 (it
// reads the same CPUID leaves), 0 when it lists none.
int64_t largest_cache_in_sysfs()
{
    int64_t largest = 0;
    for (int index = 0; index < 8; ++index) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream type_file(dir + "type"), size_file(dir + "size");
        std::string type, size;
        if (!(type_file >> type) || !(size_file >> size) || type == "Instruction" || size.empty())
            continue;
        int64_t bytes = std::strtoll(size.c_str(), nullptr, 10);
        if (size.back() == 'K')
            bytes <<= 10;
        else if (size.back() == 'M')
            bytes <<= 20;
        largest = std::max(largest, bytes);
    }
    return largest;
}

// What the streaming stores' threshold rests on: the cache one core writes
// through, not every cache of the package added up (what the C library
// reports for some processors, eight times too much on an AMD EPYC).
TEST(cpu_caches, last_level_is_the_cache_a_core_reaches)
{
    const int64_t listed = largest_cache_in_sysfs();
    if (listed == 0)
        GTEST_SKIP() << "the kernel lists no caches here";
    if (listed > img_pipe::system_cache_limit)
        GTEST_SKIP() << "the kernel lists " << listed << " bytes, more than one core's cache";
    EXPECT_EQ(img_pipe::last_level_cache_bytes(), listed);
}

// A processor as a table of CPUID answers; a leaf it does not list answers
// zeros, as a hypervisor that hides it does.
struct cpuid_answer {
    uint32_t leaf, subleaf;
    img_pipe::cpuid_registers r;
};
std::span<const cpuid_answer> stand_in_answers;

img_pipe::cpuid_registers stand_in_cpuid(uint32_t leaf, uint32_t subleaf)
{
    for (const cpuid_answer& a : stand_in_answers)
        if (a.leaf == leaf && a.subleaf == subleaf)
            return a.r;
    return {};
}

// Vendor words (ebx, edx, ecx) with the highest basic leaf in eax.
constexpr img_pipe::cpuid_registers amd_vendor{0x10, 0x68747541, 0x444d4163, 0x69746e65};
constexpr img_pipe::cpuid_registers intel_vendor{0x20, 0x756e6547, 0x6c65746e, 0x49656e69};
constexpr img_pipe::cpuid_registers amd_extended{0x80000021, 0, 0, 0};
constexpr img_pipe::cpuid_registers topology_extensions{0, 0, bit(22), 0};

// A Zen 3 core complex as the processor lists it (leaf 0x8000001D).
constexpr cpuid_answer zen3[] = {
    {0, 0, amd_vendor},
    {0x80000000, 0, amd_extended},
    {0x80000001, 0, topology_extensions},
    {0x8000001D, 0, {0x121, 0x1c0003f, 0x3f, 0}},
    {0x8000001D, 1, {0x122, 0x1c0003f, 0x3f, 0}},
    {0x8000001D, 2, {0x143, 0x1c0003f, 0x3ff, 0}},
    {0x8000001D, 3, {0x1c163, 0x3c0003f, 0x7fff, 0}},
};
// The same processor under a hypervisor that hides the leaf's contents.
constexpr cpuid_answer zen_hidden[] = {
    {0, 0, amd_vendor},
    {0x80000000, 0, amd_extended},
    {0x80000001, 0, topology_extensions},
};
constexpr cpuid_answer amd_without_topology[] = {
    {0, 0, amd_vendor},
    {0x80000000, 0, amd_extended},
    {0x8000001D, 3, {0x1c163, 0x3c0003f, 0x7fff, 0}},
};
// Leaf 4: a 48 MiB L3 of 12 ways, 64-byte lines, 65536 sets.
constexpr cpuid_answer intel_48mib[] = {
    {0, 0, intel_vendor},
    {4, 0, {0x121, 0x1c0003f, 0x3f, 0}},
    {4, 1, {0x163, (11u << 22) | 63u, 0xffff, 0}},
};
constexpr cpuid_answer intel_without_leaf4[] = {
    {0, 0, {2, intel_vendor.ebx, intel_vendor.ecx, intel_vendor.edx}},
    {4, 0, {0x163, (11u << 22) | 63u, 0xffff, 0}},
};

TEST(cpu_caches, the_processors_own_description_through_a_stand_in)
{
    const struct {
        const char* name;
        std::span<const cpuid_answer> answers;
        int64_t bytes;
    } cases[] = {
        {"zen3", zen3, 32 << 20},
        {"zen_hidden", zen_hidden, 0},
        {"amd_without_topology_extensions", amd_without_topology, 0},
        {"intel_48mib", intel_48mib, 48 << 20},
        {"intel_without_leaf4", intel_without_leaf4, 0},
    };
    for (const auto& c : cases) {
        stand_in_answers = c.answers;
        EXPECT_EQ(img_pipe::processor_last_level_cache_bytes(&stand_in_cpuid), c.bytes) << c.name;
    }
    stand_in_answers = {};
}

TEST(cpu_caches, figures_beyond_one_cores_cache_give_the_default)
{
    constexpr int64_t mib = int64_t{1} << 20;
    const struct {
        const char* name;
        img_pipe::cache_reports reports;
        int64_t bytes;
    } cases[] = {
        {"processor_first", {32 * mib, 36 * mib, 256 * mib}, 32 * mib},
        {"a_server_mesh_the_processor_describes", {504 * mib, 504 * mib, 504 * mib}, 504 * mib},
        {"processor_beyond_any_cache", {2048 * mib, 0, 0}, img_pipe::default_last_level_cache},
        {"hidden_then_the_kernel", {0, 36 * mib, 256 * mib}, 36 * mib},
        {"hidden_then_the_c_library", {0, 0, 24 * mib}, 24 * mib},
        // A hypervisor's package figures, from the kernel and the C library.
        {"hidden_package_508_mib", {0, 508 * mib, 508 * mib}, img_pipe::default_last_level_cache},
        {"hidden_package_256_mib", {0, 0, 256 * mib}, img_pipe::default_last_level_cache},
        {"nothing_said", {0, 0, -1}, img_pipe::default_last_level_cache},
    };
    for (const auto& c : cases)
        EXPECT_EQ(img_pipe::last_level_cache_bytes_from(c.reports), c.bytes) << c.name;
}

TEST(cpu_caches, a_hidden_cache_still_streams_a_4096x3000_frame)
{
    // The AVX2 4:2:2 kernels stream BGRa8 destinations of at least the last
    // level's bytes. A processor that hides its caches, with the system
    // reporting its package's 508 MiB: the large frame streams, the
    // 1920x1200 one does not.
    stand_in_answers = zen_hidden;
    img_pipe::cache_reports reports;
    reports.processor = img_pipe::processor_last_level_cache_bytes(&stand_in_cpuid);
    stand_in_answers = {};
    reports.kernel = int64_t{508} << 20;
    reports.c_library = int64_t{508} << 20;
    const int64_t streamed_from = img_pipe::last_level_cache_bytes_from(reports);
    EXPECT_GE(int64_t{4} * 4096 * 3000, streamed_from);
    EXPECT_LT(int64_t{4} * 1920 * 1200, streamed_from);
    // This process's threshold is the same rule on this machine's reports.
    EXPECT_EQ(img_pipe::last_level_cache_bytes(), img_pipe::last_level_cache_bytes_from(img_pipe::read_cache_reports()));
}

// The pool writes a frame in stripes of 64 rows or so (about eight a
// thread), each far below any last-level cache; whether a destination is
// streamed is still the whole frame's size against the cache's. With a
// processor that hides its cache (and the system reporting its package's
// 508 MiB), every stripe of a 4096x3000 BGRa8 frame is streamed, none of a
// 1920x1200 one, and both give the portable kernel's bytes.
TEST(cpu_caches, a_striped_frame_is_streamed_by_the_whole_frames_size)
{
    stand_in_answers = zen_hidden;
    img_pipe::cache_reports reports;
    reports.processor = img_pipe::processor_last_level_cache_bytes(&stand_in_cpuid);
    stand_in_answers = {};
    reports.kernel = int64_t{508} << 20;
    reports.c_library = int64_t{508} << 20;
    const int64_t cache_bytes = img_pipe::last_level_cache_bytes_from(reports);

    const img_pipe::work_pool_ref pool = img_pipe::create_work_pool([] {
        img_pipe::pool_create_params p;
        p.name = "stripe";
        p.thread_count = 4;
        return p;
    }());
    constexpr uint64_t concurrency = 4;
    const struct {
        int32_t width, height;
        bool streamed;
    } sizes[] = {{4096, 3000, true}, {1920, 1200, false}};
    const uint64_t cpu = img_pipe::cpu_feature_mask();
    for (const auto& size : sizes) {
        const uint64_t stripes = img_pipe::compute_claimed_stripes(
            static_cast<uint64_t>(size.height),
            img_pipe::compute_stripes(static_cast<uint64_t>(size.height), concurrency).count).count;
        ASSERT_GT(stripes, 8u);
        std::vector<uint8_t> source(std::size_t{2} * size.width * size.height);
        uint32_t v = 2463534242u;
        for (uint8_t& b : source) {
            v ^= v << 13, v ^= v >> 17, v ^= v << 5;
            b = static_cast<uint8_t>(v);
        }
        std::vector<uint8_t> expected(std::size_t{4} * size.width * size.height);
        std::vector<uint8_t> written(expected.size());
        for (const char* code : {"YUY2", "UYVY"}) {
            const img::img_descriptor src = img::make_img_descriptor(
                fcc(code), size.width, size.height, static_cast<int32_t>(source.size()), source.data());
            const img::img_descriptor reference = img::make_img_descriptor(
                fcc("BGR4"), size.width, size.height, static_cast<int32_t>(expected.size()), expected.data());
            const img::img_descriptor dst = img::make_img_descriptor(
                fcc("BGR4"), size.width, size.height, static_cast<int32_t>(written.size()), written.data());
            const img_pipe::table_kernel portable = img_pipe::find_table_kernel(
                {img_pipe::generic_kernel_set()}, img_pipe::key_of(reference), img_pipe::key_of(src));
            ASSERT_NE(portable, nullptr);
            portable(reference, src);
            for (const img_pipe::kernel_set& set : {img_pipe::sse_kernel_set(), img_pipe::avx2_kernel_set()}) {
                if ((set.required_mask & ~cpu) != 0)
                    continue;
                const std::string name = std::string(code) + " " + std::to_string(size.width) + "x" +
                                         std::to_string(size.height) + " set " + std::to_string(set.required_mask);
                const img_pipe::table_kernel kernel =
                    img_pipe::find_table_kernel({set}, img_pipe::key_of(dst), img_pipe::key_of(src));
                ASSERT_NE(kernel, nullptr) << name;
                std::fill(written.begin(), written.end(), uint8_t{0});
                const auto call = [kernel](const img::img_descriptor& d, const img::img_descriptor& s) {
                    kernel(d, s);
                };
                const uint64_t before = img_pipe::streamed_writes();
                img_pipe::run_parallel(pool.get(), concurrency,
                                       img_pipe::parallel_dutil::func_instance<decltype(call)>(call), dst, src,
                                       cache_bytes);
                EXPECT_EQ(img_pipe::streamed_writes() - before, size.streamed ? stripes : 0u) << name;
                EXPECT_TRUE(written == expected) << name;
            }
        }
    }
}

TEST(cpu_caches, the_systems_list_of_caches)
{
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "cpu_caches_list";
    std::filesystem::remove_all(dir);
    const auto write = [&](int index, const char* type, const char* size) {
        const std::filesystem::path d = dir / ("index" + std::to_string(index));
        std::filesystem::create_directories(d);
        std::ofstream(d / "type") << type << "\n";
        std::ofstream(d / "size") << size << "\n";
    };
    EXPECT_EQ(img_pipe::listed_last_level_cache_bytes(dir), 0) << "no directory";
    write(0, "Data", "32K");
    write(1, "Instruction", "64M");
    write(2, "Unified", "1M");
    EXPECT_EQ(img_pipe::listed_last_level_cache_bytes(dir), int64_t{1} << 20);
    write(3, "Unified", "520192K");
    EXPECT_EQ(img_pipe::listed_last_level_cache_bytes(dir), int64_t{508} << 20);
    write(3, "Unified", "12Q");
    write(4, "Unified", "-5K");
    write(5, "Unified", "99999999999999999999K");
    EXPECT_EQ(img_pipe::listed_last_level_cache_bytes(dir), int64_t{1} << 20) << "sizes not understood count as none";
    std::filesystem::remove_all(dir);
}

std::vector<uint64_t> masks_of(const std::vector<img_pipe::kernel_set>& sets)
{
    std::vector<uint64_t> masks;
    for (const auto& set : sets)
        masks.push_back(set.required_mask);
    return masks;
}

TEST(select_kernel_sets, requested_and_present_on_the_processor)
{
    const uint32_t avx2 = img_pipe::cpu_mask_from_cpuid(avx2_cpu);
    const uint32_t sse = img_pipe::cpu_mask_from_cpuid(sse_only);
    const uint32_t base = img_pipe::cpu_mask_from_cpuid(baseline);
    using v = std::vector<uint64_t>;
    const struct {
        uint32_t requested;
        uint32_t detected;
        v sets;
    } cases[] = {
        {0, avx2, {1}},           {1, avx2, {1}},           {15, avx2, {4, 1}},      {0x20, avx2, {0x20, 1}},
        {127, avx2, {0x20, 4, 1}}, {0, sse, {1}},            {15, sse, {4, 1}},       {0x20, sse, {1}},
        {127, sse, {4, 1}},        {127, base, {1}},         {0xFFFFFFFF, base, {1}}, {0x24, avx2, {0x20, 4, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(masks_of(img_pipe::select_kernel_sets(c.requested, c.detected)), c.sets)
            << c.requested << " on " << c.detected;
}

TEST(select_kernel_sets, never_a_set_this_processor_cannot_run)
{
    const uint32_t detected = img_pipe::cpu_feature_mask();
    for (uint64_t mask : masks_of(img_pipe::select_kernel_sets(0xFFFFFFFF)))
        EXPECT_EQ(mask & ~uint64_t{detected}, 0u) << mask;
    EXPECT_EQ(img_pipe::kernel_set_masks(1), std::vector<uint32_t>{1});
    EXPECT_EQ(img_pipe::available_kernel_set_masks().back(), 1u);
}

int kernel_calls = 0;
void counting_kernel(img::img_descriptor, img::img_descriptor)
{
    ++kernel_calls;
}
void other_kernel(img::img_descriptor, img::img_descriptor) {}

const img_pipe::kernel_entry sized_rows[] = {
    {fcc("BGR4"), fcc("Y800"), 16, 1, 16, 1, &counting_kernel},
    {fcc("BGR3"), fcc("Y800"), 1, 1, 1, 1, nullptr}, // not present yet: never matches
};
std::span<const img_pipe::kernel_entry> sized_table()
{
    return sized_rows;
}
const img_pipe::kernel_table_getter test_tables[] = {&sized_table};

int lookup_asked = 0;
img_pipe::table_kernel test_lookup(const image_key* dst, const image_key*)
{
    ++lookup_asked;
    return dst->fourcc == fcc("BGR3") ? &other_kernel : nullptr;
}
const img_pipe::kernel_lookup test_lookups[] = {&test_lookup};

std::vector<img_pipe::kernel_set> test_sets()
{
    img_pipe::kernel_set set;
    set.required_mask = 1;
    set.tables = test_tables;
    set.table_count = 1;
    set.lookups = test_lookups;
    set.lookup_count = 1;
    return {set};
}

TEST(kernel_search, table_rows_need_their_minimum_and_multiple)
{
    const auto sets = test_sets();
    const image_key src24{fcc("Y800"), 24, 8, 192};
    const image_key dst24{fcc("BGR4"), 24, 8, 768};
    const image_key src32{fcc("Y800"), 32, 8, 256};
    const image_key dst32{fcc("BGR4"), 32, 8, 1024};
    EXPECT_EQ(img_pipe::find_table_kernel(sets, dst24, src24), nullptr);
    EXPECT_EQ(img_pipe::find_table_kernel(sets, dst32, src32), &counting_kernel);
}

TEST(kernel_search, different_sizes_skip_tables_but_ask_lookups)
{
    const auto sets = test_sets();
    lookup_asked = 0;
    const image_key dst{fcc("BGR4"), 640, 480, 640 * 480 * 4};
    const image_key src{fcc("Y800"), 640, 240, 640 * 240};
    EXPECT_EQ(img_pipe::find_table_kernel(sets, dst, src), nullptr);
    EXPECT_EQ(lookup_asked, 1);
    // A row without a kernel falls through to the lookups.
    const image_key bgr3{fcc("BGR3"), 640, 480, 640 * 480 * 3};
    const image_key y800{fcc("Y800"), 640, 480, 640 * 480};
    EXPECT_EQ(img_pipe::find_table_kernel(sets, bgr3, y800), &other_kernel);
}

TEST(generic_kernel_set, record_and_tables)
{
    const img_pipe::kernel_set set = img_pipe::generic_kernel_set();
    EXPECT_EQ(set.required_mask, 1u);
    ASSERT_EQ(set.table_count, 32u);
    std::size_t rows = 0;
    std::set<std::pair<uint32_t, uint32_t>> pairs;
    for (std::size_t t = 0; t < set.table_count; ++t) {
        for (const img_pipe::kernel_entry& row : set.tables[t]()) {
            ++rows;
            EXPECT_TRUE(pairs.emplace(row.dst_fourcc, row.src_fourcc).second) << "pair in two rows";
            EXPECT_GE(row.width_multiple, 1);
            EXPECT_GE(row.height_multiple, 1);
        }
    }
    EXPECT_EQ(rows, 110u);
    // I420 <-> Y800 takes any width but only even heights.
    std::span<const img_pipe::kernel_entry> t18 = set.tables[18]();
    EXPECT_EQ(t18[1].dst_fourcc, fcc("Y800"));
    EXPECT_EQ(t18[1].width_multiple, 1);
    EXPECT_EQ(t18[1].height_multiple, 2);
    EXPECT_NE(set.get_matrix_op, nullptr);
    EXPECT_NE(set.get_edge_op, nullptr);
    // Slot 1 never answers for images of different sizes.
    EXPECT_EQ(set.get_matrix_op({fcc("BGR4"), 8, 4, 128}, {fcc("BA81"), 8, 6, 48}), nullptr);
}

TEST(simd_kernel_sets, masks_of_the_vector_sets)
{
    EXPECT_EQ(img_pipe::sse_kernel_set().required_mask, 4u);
    EXPECT_EQ(img_pipe::avx2_kernel_set().required_mask, 0x20u);
}

TEST(geometry_predicates, accept_exactly_what_the_kernel_writes)
{
    // 8x4 source: the half-size destination has 2 rows of 4 pixels x 8 bytes.
    EXPECT_TRUE(img_pipe::check_geometry_half_x8_b(8, 4, 16, 32, 64));
    EXPECT_FALSE(img_pipe::check_geometry_half_x8_b(8, 4, 16, 32, 63));
    EXPECT_FALSE(img_pipe::check_geometry_half_x8_b(8, 4, 15, 32, 64));
    EXPECT_FALSE(img_pipe::check_geometry_half_x8_b(8, 4, 16, 31, 64));
    EXPECT_FALSE(img_pipe::check_geometry_half_x8_b(7, 4, 16, 32, 64));
    EXPECT_FALSE(img_pipe::check_geometry_half_x8_b(8, 0, 16, 32, 64));
    // Four stacked planes of h/2 rows of w/2 bytes.
    EXPECT_TRUE(img_pipe::check_geometry_quad_rows(8, 4, 8, 4, 4 + 4 * 7));
    EXPECT_FALSE(img_pipe::check_geometry_quad_rows(8, 4, 8, 4, 4 + 4 * 7 - 1));
    EXPECT_TRUE(img_pipe::check_geometry_quad_rows_x2(8, 4, 16, 8, 8 + 8 * 7));
    EXPECT_FALSE(img_pipe::check_geometry_quad_rows_x2(8, 4, 15, 8, 8 + 8 * 7));
    EXPECT_TRUE(img_pipe::check_geometry_planes_x8(3, 2, 3, 12, 12, 24, 48));
    EXPECT_FALSE(img_pipe::check_geometry_planes_x8(3, 2, 3, 11, 12, 24, 48));
    EXPECT_FALSE(img_pipe::check_geometry_planes_x8(3, 2, 3, 12, 12, 24, 47));
    EXPECT_TRUE(img_pipe::check_geometry_planes_x16(3, 2, 6, 24, 24, 48, 96));
    EXPECT_FALSE(img_pipe::check_geometry_planes_x16(3, 2, 5, 24, 24, 48, 96));
    // Sizes whose products leave 32 bits never pass.
    EXPECT_FALSE(img_pipe::check_geometry_planes_x16(0x20000000, 2, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF,
                                                     0x7FFFFFFF));
}

} // namespace
