// One answer whatever the processor: every kernel a vector set offers (each
// row of its tables, each kernel its lookups hand out for the formats the
// tables name, its edge-directed and matrix demosaic slots) gives exactly the
// bytes of the portable set's kernel for the same images: random frames,
// odd and even widths where the row admits them, every Bayer order. The sets
// this processor cannot run are skipped.
#include "fourcc_text.h"
#include "guarded_buffer.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/img_descriptor.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/sse_encodings.h"
#include "img_pipe/transform_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using img_pipe::image_key;
using img_pipe::kernel_set;
using img_pipe::transform_params;
using img_pipe_test::fcc;

// The name goes into failure messages and is also what the legacy encoding test filters on, so
// changing its spelling here means changing it there.
struct vector_set {
    const char* name;
    kernel_set set;
};

// The vector sets this processor runs.
std::vector<vector_set> runnable_vector_sets()
{
    // A set is kept only when each feature bit it requires is also in the processor's mask. With
    // required bits 110 and processor bits 010, the bit 100 is left over and the set is dropped.
    // Calling a kernel from a dropped set could stop the whole test program on an unknown
    // instruction.
    std::vector<vector_set> sets;
    const uint64_t cpu = img_pipe::cpu_feature_mask();
    for (const vector_set& s : {vector_set{"SSE", img_pipe::sse_kernel_set()}, vector_set{"AVX2", img_pipe::avx2_kernel_set()}})
        if ((s.set.required_mask & ~cpu) == 0)
            sets.push_back(s);
    return sets;
}

// Unpacks the lowest byte first, so 0x30303859 reads "Y800". Trailing blanks are kept, as in "Y16
// ".
std::string code(uint32_t fourcc)
{
    return {static_cast<char>(fourcc), static_cast<char>(fourcc >> 8), static_cast<char>(fourcc >> 16),
            static_cast<char>(fourcc >> 24)};
}

// An image of the pipeline's own layout in a buffer that ends at an
// inaccessible page.
struct guarded_image {
    // The buffer lives on the heap and desc points into it, so the pointer in desc stays good when
    // the image object itself is moved. A const guarded_image still allows its pixels to be
    // written, because constness stops at the pointer; the tests rely on this when they refill
    // const sources and pass const destinations to kernels.
    std::unique_ptr<orv_test::guarded_buffer> memory;
    img::img_descriptor desc{};

    guarded_image(uint32_t fourcc, int32_t width, int32_t height, uint8_t fill)
    {
        // A format that has no size at these dimensions still gets a one byte buffer, so
        // construction succeeds. The descriptor keeps the real, non-positive size, and callers
        // that try arbitrary codes test desc.size for it before they ask for a kernel.
        const int32_t size = img_pipe::img_size(fourcc, width, height);
        memory = std::make_unique<orv_test::guarded_buffer>(static_cast<std::size_t>(size > 0 ? size : 1), fill);
        desc = img::make_img_descriptor(fourcc, width, height, size, memory->data());
    }
    image_key key() const { return img_pipe::key_of(desc); }
    void fill_random(uint32_t seed) const
    {
        // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same image on
        // every platform and a failing case can be repeated from its seed.
        std::mt19937 rng(seed);
        for (uint8_t& b : memory->bytes())
            b = static_cast<uint8_t>(rng());
    }
};

// Empty when equal, else where the first difference lies and how large the
// largest one is.
std::string difference(const guarded_image& expected, const guarded_image& actual)
{
    // Both images must have the same format and dimensions, since the loop runs over the expected
    // bytes and indexes the actual ones with the same position. Expected {10, 20, 30} against
    // actual {10, 22, 25} reports 2 bytes, first at byte 1 (portable 20, vector 22), largest by 5.
    const std::span<const uint8_t> e = expected.memory->bytes();
    const std::span<const uint8_t> a = actual.memory->bytes();
    // Starts one past the last index, so the first mismatch lowers it and later ones, at higher
    // indexes, leave it alone. It is used as an index only after the count has been found to be
    // non-zero.
    std::size_t first = e.size();
    int largest = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i] == a[i])
            continue;
        first = std::min(first, i);
        largest = std::max(largest, std::abs(int{e[i]} - int{a[i]}));
        ++count;
    }
    if (count == 0)
        return {};
    return std::to_string(count) + " bytes differ, first at byte " + std::to_string(first) + " (portable " +
           std::to_string(e[first]) + ", vector " + std::to_string(a[first]) + "), largest by " +
           std::to_string(largest);
}

// Fails on a difference, naming the kernel and where the bytes differ.
void check_same(const std::string& what, const std::string& diff)
{
    // An EXPECT and not an ASSERT, so one differing kernel is recorded and the remaining widths,
    // seeds and formats still run.
    EXPECT_TRUE(diff.empty()) << what << ": " << diff;
}

// The portable kernel for the pair: its tables, then its lookups.
img_pipe::table_kernel portable_kernel(const image_key& dst, const image_key& src)
{
    // Table rows are tried only for images of equal dimensions, while the lookups receive both
    // keys and decide for themselves. The first hit wins, so a portable table row goes before a
    // portable lookup for the same pair. A null result means that the portable set has no answer,
    // which the callers report as a failure.
    const kernel_set generic = img_pipe::generic_kernel_set();
    if (dst.width == src.width && dst.height == src.height)
        for (std::size_t t = 0; t < generic.table_count; ++t)
            if (img_pipe::table_kernel k = img_pipe::find_row(generic.tables[t](), dst, src))
                return k;
    for (std::size_t i = 0; i < generic.lookup_count; ++i)
        if (img_pipe::table_kernel k = generic.lookups[i](&dst, &src))
            return k;
    return nullptr;
}

// Runs both kernels on one random source and compares every destination
// byte (planes and all).
void expect_same_bytes(const std::string& what, img_pipe::table_kernel portable, img_pipe::table_kernel vector,
                       uint32_t dst_fourcc, uint32_t src_fourcc, int32_t w, int32_t h, uint32_t seed)
{
    guarded_image src(src_fourcc, w, h, 0);
    src.fill_random(seed);
    // Both destinations start with the same fill value, so bytes that neither kernel writes, such
    // as padding, compare equal, while a byte that only one of them writes shows up unless it
    // happens to be written as 0x5A.
    guarded_image expected(dst_fourcc, w, h, 0x5A);
    guarded_image actual(dst_fourcc, w, h, 0x5A);
    portable(expected.desc, src.desc);
    vector(actual.desc, src.desc);
    check_same(what + " " + std::to_string(w) + "x" + std::to_string(h) + " seed " +
                                                    std::to_string(seed),
               difference(expected, actual));
}

// Widths a row admits: its minimum and just above it (odd ones where the
// multiple allows), a few blocks plus a remainder, and beyond.
std::vector<int32_t> widths_for(int32_t min_width)
{
    // For a minimum of 16 this gives 16, 17, 18, 19, 22, 33, 37, 131, 132 and 260. The list
    // ignores the row's width multiple, so the caller must drop what the row does not match.
    // Values can repeat (a minimum of 1 gives 7 twice), which only runs the same case again.
    return {min_width, min_width + 1, min_width + 2, min_width + 3, min_width + 6, min_width + 17,
            2 * min_width + 5, 131, 132, 260};
}

int32_t height_for(int32_t min_height, int32_t multiple)
{
    // At least three rows, so that there is one with a neighbour both above and below, then up to
    // the next multiple: minimum 1 and multiple 2 give 4, minimum 8 and multiple 4 stay at 8. The
    // multiple must not be zero, as it is a divisor.
    int32_t h = std::max(min_height, 3);
    while (h % multiple != 0)
        ++h;
    return h;
}

// Calls row.kernel directly instead of searching the table for the pair, so a row is run even if
// another row would match the same images.
TEST(one_answer_per_kernel, every_table_row_of_the_vector_sets_gives_the_portable_bytes)
{
    const auto sets = runnable_vector_sets();
    if (sets.empty())
        GTEST_SKIP() << "this processor runs no vector set";
    int compared = 0;
    for (const vector_set& s : sets) {
        for (std::size_t t = 0; t < s.set.table_count; ++t) {
            for (const img_pipe::kernel_entry& row : s.set.tables[t]()) {
                const std::string what = std::string(s.name) + " table " + std::to_string(t) + " " +
                                         code(row.dst_fourcc) + " <- " + code(row.src_fourcc);
                const int32_t h = height_for(row.min_height, row.height_multiple);
                for (int32_t w : widths_for(row.min_width)) {
                    // These two images only supply the keys for matching; expect_same_bytes
                    // allocates and fills its own.
                    const guarded_image src(row.src_fourcc, w, h, 0);
                    const guarded_image dst(row.dst_fourcc, w, h, 0);
                    if (!row.matches(dst.key(), src.key()))
                        continue;
                    const img_pipe::table_kernel portable = portable_kernel(dst.key(), src.key());
                    // A missing portable kernel is a failure and not a skip: the conversion would
                    // then work or not depending on the processor.
                    if (portable == nullptr) {
                        ADD_FAILURE() << what << " " << w << "x" << h << ": no portable kernel";
                        continue;
                    }
                    // The width is part of the seed, so each width sees other data: width 131 runs
                    // with 8050 and 15969. The failure message prints this final value.
                    for (uint32_t seed : {1u, 2u})
                        expect_same_bytes(what, portable, row.kernel, row.dst_fourcc, row.src_fourcc, w, h,
                                          seed * 7919 + static_cast<uint32_t>(w));
                    ++compared;
                }
            }
        }
    }
    // Counts one for each row and width, not for each seed. The floor keeps the test from passing
    // when the match filter turns away nearly everything.
    EXPECT_GT(compared, 100);
}

// The formats the lookups are asked about: every code any set's tables name
// and the packed, polarization and float codes only lookups serve.
std::set<uint32_t> lookup_codes()
{
    // Takes in the tables of all three sets, including one this processor cannot run, because only
    // the rows are read and no kernel is called. The set removes codes that several rows share and
    // keeps the order of the test cases fixed.
    std::set<uint32_t> codes;
    for (const kernel_set& set : {img_pipe::generic_kernel_set(), img_pipe::sse_kernel_set(), img_pipe::avx2_kernel_set()})
        for (std::size_t t = 0; t < set.table_count; ++t)
            for (const img_pipe::kernel_entry& row : set.tables[t]()) {
                codes.insert(row.dst_fourcc);
                codes.insert(row.src_fourcc);
            }
    for (const char* c : {"Y10 ", "Y12 ", "Y10p", "Y10P", "Y12p", "Y12P", "Y1DP", "MONf", "RAW1", "RAW2",
                          "BG10", "GB10", "BA10", "RG10", "BG12", "GB12", "BA12", "RG12", "BGAp", "GBAp", "GRAp",
                          "RGAp", "BGAP", "GBAP", "GRAP", "RGAP", "P180", "P116", "P1CP", "P1Cp", "P280", "P216",
                          "ADI1", "ADI2", "ADIr", "ADIR", "ADIp"})
        codes.insert(fcc(c));
    return codes;
}

// Asks each lookup about every ordered pair of codes, so nobody has to list which pairs a lookup
// serves; a null answer just means that it does not serve this one. The reference may come from a
// portable table row as well as from a portable lookup.
TEST(one_answer_per_kernel, every_lookup_kernel_of_the_vector_sets_gives_the_portable_bytes)
{
    const auto sets = runnable_vector_sets();
    if (sets.empty())
        GTEST_SKIP() << "this processor runs no vector set";
    const std::set<uint32_t> codes = lookup_codes();
    int compared = 0;
    for (const vector_set& s : sets) {
        for (std::size_t i = 0; i < s.set.lookup_count; ++i) {
            for (uint32_t src_code : codes) {
                for (uint32_t dst_code : codes) {
                    for (int32_t w : {64, 66, 130}) {
                        const int32_t h = 4;
                        const guarded_image src(src_code, w, h, 0);
                        const guarded_image dst(dst_code, w, h, 0);
                        // Many codes in the list need not have a layout at this width and height.
                        // They are dropped before the lookup sees a key with a meaningless size.
                        if (src.desc.size <= 0 || dst.desc.size <= 0)
                            continue;
                        const image_key dk = dst.key(), sk = src.key();
                        const img_pipe::table_kernel vector = s.set.lookups[i](&dk, &sk);
                        if (vector == nullptr)
                            continue;
                        const std::string what = std::string(s.name) + " lookup " + std::to_string(i) + " " +
                                                 code(dst_code) + " <- " + code(src_code);
                        const img_pipe::table_kernel portable = portable_kernel(dk, sk);
                        if (portable == nullptr) {
                            ADD_FAILURE() << what << " " << w << "x" << h << ": no portable kernel";
                            continue;
                        }
                        expect_same_bytes(what, portable, vector, dst_code, src_code, w, h, 31 * static_cast<uint32_t>(w));
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// Parameter records of the demosaic slots: plain, a colour matrix with
// negative and large entries, green smoothing, both, white balance; and
// planar YUV made for the way back to RGB, plain and with the matrix and
// colour adjustments.
std::vector<transform_params> demosaic_params()
{
    // The index of a record is the parameters number in the failure messages. Record 0 keeps the
    // defaults and is the plain case.
    std::vector<transform_params> out(7);
    // Each three entries in a row sum to 1 (1.6 - 0.4 - 0.2), while single entries lie above 1 and
    // below 0. A strong colour can therefore leave the sample range at either end: 1.6 * 255 is
    // 408.
    const float matrix[9] = {1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.1f, -0.7f, 1.6f};
    for (int k : {1, 3}) {
        out[k].color_matrix_enable = 1;
        std::memcpy(out[k].color_matrix, matrix, sizeof matrix);
    }
    out[2].green_smoothing = 1;
    out[3].green_smoothing = 1;
    out[4].wb_enable = 1;
    out[4].wb_gains[0] = 1.3f;
    out[4].wb_gains[2] = 1.7f;
    out[5].yuv_for_rgb = 1;
    // Must come after the loop above, since the copy is what gives this record its matrix.
    out[6] = out[1];
    out[6].yuv_for_rgb = 1;
    out[6].contrast = 0.2f;
    out[6].brightness = 0.05f;
    out[6].saturation = 1.4f;
    out[6].hue = 0.1f;
    return out;
}

// A source whose neighbouring samples are often equal or one apart, so that
// ties, flat areas and odd sums of every average occur, next to plain
// random bytes.
void fill_demosaic_source(const guarded_image& img, uint32_t seed, bool smooth)
{
    std::mt19937 rng(seed);
    if (!smooth)
        return img.fill_random(seed);
    int value = 128;
    // The walk goes over bytes and not samples, so in a 16-bit format the low and high bytes take
    // turns along it.
    for (uint8_t& b : img.memory->bytes()) {
        // A random walk with steps of -2 to 2. The extra 0 or 1 is added to the stored byte only
        // and does not feed back into the walk: from 128, a step of 1 and an extra of 1 store 130,
        // and the next step starts from 129.
        value = std::clamp(value + static_cast<int>(rng() % 5) - 2, 0, 255);
        b = static_cast<uint8_t>(value + static_cast<int>(rng() % 2));
    }
}

using slot_getter = img_pipe::matrix_op (*)(image_key, image_key);

// The getter is a pointer to a kernel_set field that itself holds a function, so the same field is
// read from the vector set and from the portable one. It is called without a null test, so the
// slot must be filled in each set passed in. Pairs for which the vector set returns no kernel are
// passed over.
void compare_demosaic_slot(const char* slot, slot_getter kernel_set::*getter, std::span<const char* const> destinations,
                           std::span<const char* const> sources,
                           const std::vector<vector_set>& sets = runnable_vector_sets())
{
    // GTEST_SKIP returns from this function only. A test that calls the helper twice goes on to
    // the second call, which then skips in the same way.
    if (sets.empty())
        GTEST_SKIP() << "this processor runs no vector set";
    const kernel_set generic = img_pipe::generic_kernel_set();
    const auto params = demosaic_params();
    int compared = 0;
    for (const vector_set& s : sets) {
        for (const char* d : destinations) {
            for (const char* b : sources) {
                // Multiples of 16 and 32 stand next to widths slightly above or below them, so
                // that both whole blocks and leftover columns are compared. All widths and heights
                // are even.
                for (int32_t w : {8, 16, 32, 34, 36, 38, 62, 64, 66, 70, 96, 98, 130, 162, 258}) {
                    for (int32_t h : {2, 4, 6}) {
                        const guarded_image src(fcc(b), w, h, 0);
                        const image_key dk{fcc(d), w, h, img_pipe::img_size(fcc(d), w, h)};
                        const img_pipe::matrix_op vector = (s.set.*getter)(dk, src.key());
                        if (vector == nullptr)
                            continue;
                        const img_pipe::matrix_op portable = (generic.*getter)(dk, src.key());
                        const std::string what = std::string(s.name) + " " + slot + " " + d + " <- " + b + " " +
                                                 std::to_string(w) + "x" + std::to_string(h);
                        if (portable == nullptr) {
                            ADD_FAILURE() << what << ": no portable kernel";
                            continue;
                        }
                        for (std::size_t p = 0; p < params.size(); ++p) {
                            for (bool smooth : {false, true}) {
                                // Refilled for each parameter record and each kind of data, so a
                                // case does not depend on those before it. Width 8, height 2 and
                                // record 0 give seed 1062, for the smooth and the random source
                                // alike.
                                fill_demosaic_source(src, static_cast<uint32_t>(w * 131 + h * 7 + p), smooth);
                                const guarded_image expected(fcc(d), w, h, 0x5A);
                                const guarded_image actual(fcc(d), w, h, 0x5A);
                                portable(expected.desc, src.desc, params[p]);
                                vector(actual.desc, src.desc, params[p]);
                                const std::string diff = difference(expected, actual);
                                EXPECT_TRUE(diff.empty()) << what << " parameters " << p
                                                          << (smooth ? " smooth" : " random") << ": " << diff;
                                ++compared;
                            }
                        }
                    }
                }
            }
        }
    }
    // Without this check the test would also pass if the vector sets handed out no kernel for any
    // of the pairs.
    EXPECT_GT(compared, 0);
}

constexpr const char* bayer8[] = {"BA81", "GBRG", "GRBG", "RGGB"};
constexpr const char* bayer16[] = {"BG16", "GB16", "BA16", "RG16"};

TEST(one_answer_per_kernel, edge_demosaic_of_the_vector_sets_gives_the_portable_bytes)
{
    constexpr const char* destinations[] = {"BGR4", "BGR3"};
    compare_demosaic_slot("edge", &kernel_set::get_edge_op, destinations, bayer8);
}

TEST(one_answer_per_kernel, matrix_demosaic_of_the_vector_sets_gives_the_portable_bytes)
{
    // The lists may name pairs that a set does not offer, since the helper passes over them; what
    // counts is that at least one pair is compared in each call.
    constexpr const char* from8[] = {"BGR4", "BGR3", "YU8p", "I420"};
    compare_demosaic_slot("matrix", &kernel_set::get_matrix_op, from8, bayer8);
    constexpr const char* from16[] = {"BGR4", "RGB6", "YUGp", "Y16 "};
    compare_demosaic_slot("matrix", &kernel_set::get_matrix_op, from16, bayer16);
}

// The SSE set's twice-compiled demosaics in the legacy encoding, which
// processors without AVX run (on one with AVX the tests above run the
// VEX-encoded copies).
TEST(one_answer_per_kernel, legacy_encoded_sse_demosaics_give_the_portable_bytes)
{
    // The switch outlives this test, so the destructor turns it off again on every way out of the
    // scope, including an exception. The object is made before the sets are fetched, so the switch
    // is already on whenever a kernel is chosen or run.
    struct legacy_copies {
        legacy_copies() { img_pipe::force_sse_legacy_copies(true); }
        ~legacy_copies() { img_pipe::force_sse_legacy_copies(false); }
    } legacy;
    // Confirms that the switch took effect; otherwise the comparisons below would only repeat
    // those of the tests above.
    EXPECT_FALSE(img_pipe::sse_vex_copies_in_use());
    // The SSE set alone: the AVX2 set has one copy, compared above.
    std::vector<vector_set> sse = runnable_vector_sets();
    // The string_view makes this a comparison of characters; comparing the const char pointer with
    // a literal would compare addresses. If the SSE set cannot run here the list ends up empty and
    // the helper skips.
    std::erase_if(sse, [](const vector_set& s) { return std::string_view(s.name) != "SSE"; });
    constexpr const char* bgr[] = {"BGR4", "BGR3"};
    // The list is passed explicitly because the default argument would bring the AVX2 set back in.
    compare_demosaic_slot("edge", &kernel_set::get_edge_op, bgr, bayer8, sse);
    constexpr const char* from8[] = {"BGR4", "BGR3", "YU8p", "I420"};
    compare_demosaic_slot("matrix", &kernel_set::get_matrix_op, from8, bayer8, sse);
    constexpr const char* from16[] = {"BGR4", "RGB6", "YUGp", "Y16 "};
    compare_demosaic_slot("matrix", &kernel_set::get_matrix_op, from16, bayer16, sse);
}

// Settings of the in-place and two-image operations that change every
// sample.
std::vector<img_pipe::op_params> operation_params()
{
    // Record 0 turns everything on with positive settings, record 1 takes colour adjustments below
    // neutral together with stronger sharpness, and record 2 has denoise alone. The scratch fields
    // are left for the caller to fill.
    std::vector<img_pipe::op_params> out(3);
    out[0].wb_enable = 1;
    out[0].wb_gains[0] = 1.3f;
    out[0].wb_gains[1] = 0.9f;
    out[0].wb_gains[2] = 1.7f;
    out[0].wb_gains[3] = 1.1f;
    out[0].saturation = 1.4f;
    out[0].hue = 0.1f;
    out[0].brightness = 0.1f;
    out[0].contrast = 0.2f;
    out[0].sharpness = 7;
    out[0].denoise = 3;
    out[1].saturation = 0.6f;
    out[1].hue = -0.7f;
    out[1].brightness = -0.2f;
    out[1].contrast = -0.3f;
    out[1].sharpness = 15;
    out[2].denoise = 12;
    return out;
}


// An in-place slot for every format the lookups are asked about.
void compare_image_slot(const char* slot, const std::function<img_pipe::image_op(const kernel_set&, image_key)>& get)
{
    const auto sets = runnable_vector_sets();
    if (sets.empty())
        GTEST_SKIP() << "this processor runs no vector set";
    const kernel_set generic = img_pipe::generic_kernel_set();
    // 4 MiB, shared by both kernels and not cleared between calls. The vector kernel finds
    // whatever the portable one left there, so a result that depends on old scratch contents can
    // show up as a difference.
    std::vector<uint8_t> scratch(std::size_t{1} << 22);
    int compared = 0;
    for (const vector_set& s : sets) {
        for (uint32_t f : lookup_codes()) {
            for (int32_t w : {16, 31, 32, 33, 64, 66, 131, 260}) {
                const int32_t h = 6;
                guarded_image source(f, w, h, 0);
                if (source.desc.size <= 0)
                    continue;
                const img_pipe::image_op vector = get(s.set, source.key());
                if (vector == nullptr)
                    continue;
                const img_pipe::image_op portable = get(generic, source.key());
                const std::string what = std::string(s.name) + " " + slot + " " + code(f) + " " + std::to_string(w) +
                                         "x" + std::to_string(h);
                if (portable == nullptr) {
                    ADD_FAILURE() << what << ": no portable kernel";
                    continue;
                }
                const auto params = operation_params();
                for (std::size_t p = 0; p < params.size(); ++p) {
                    // A copy, because the scratch pointer and size are filled in per call and the
                    // kernels take a non-const pointer to the record.
                    img_pipe::op_params op = params[p];
                    op.scratch = scratch.data();
                    op.scratch_size = scratch.size();
                    source.fill_random(static_cast<uint32_t>(w * 17 + p));
                    guarded_image expected(f, w, h, 0), actual(f, w, h, 0);
                    // The operations overwrite their input, so each kernel gets its own copy of
                    // the source and the source itself stays unchanged.
                    std::memcpy(expected.memory->data(), source.memory->data(), source.memory->size());
                    std::memcpy(actual.memory->data(), source.memory->data(), source.memory->size());
                    portable(expected.desc, &op);
                    vector(actual.desc, &op);
                    check_same(what + " parameters " + std::to_string(p),
                               difference(expected, actual));
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// Each call needs at least one comparison to pass, so every slot listed here must be offered by
// some vector set that this processor runs. The null tests in the first three getters let a set
// leave a slot empty, which counts as not offered.
TEST(one_answer_per_kernel, in_place_operations_of_the_vector_sets_give_the_portable_bytes)
{
    compare_image_slot("white balance", [](const kernel_set& set, image_key k) {
        return set.get_whitebalance_op ? set.get_whitebalance_op(k) : nullptr;
    });
    compare_image_slot("brightness and contrast", [](const kernel_set& set, image_key k) {
        return set.get_brightness_contrast_op ? set.get_brightness_contrast_op(k) : nullptr;
    });
    compare_image_slot("saturation and hue", [](const kernel_set& set, image_key k) {
        return set.get_saturation_hue_op ? set.get_saturation_hue_op(k) : nullptr;
    });
    compare_image_slot("pixel fix", [](const kernel_set& set, image_key k) {
        // This slot holds the operation itself and not a getter that could refuse a format, so the
        // lambda has to limit it to the formats it is compared on.
        return k.fourcc == fcc("Y800") || k.fourcc == fcc("Y16 ") ? set.pixelfix_op : nullptr;
    });
    compare_image_slot("2x2 smoothing", [](const kernel_set& set, image_key k) {
        return k.fourcc == fcc("Y800") ? set.smooth_2x2_y8_op : nullptr;
    });
}

TEST(one_answer_per_kernel, sharpness_and_denoise_of_the_vector_sets_give_the_portable_bytes)
{
    const auto sets = runnable_vector_sets();
    if (sets.empty())
        GTEST_SKIP() << "this processor runs no vector set";
    const kernel_set generic = img_pipe::generic_kernel_set();
    int compared = 0;
    for (const vector_set& s : sets) {
        // A vector set may lack this slot, but the portable set may not: its getter is called
        // below without a test.
        if (s.set.get_sharpness_denoise_op == nullptr)
            continue;
        for (uint32_t f : lookup_codes()) {
            for (int32_t w : {16, 31, 32, 33, 64, 66, 131, 260}) {
                const int32_t h = 7;
                const guarded_image src(f, w, h, 0);
                if (src.desc.size <= 0)
                    continue;
                // The source key stands for both images, since the destination has the same format
                // and size.
                const img_pipe::two_image_op vector = s.set.get_sharpness_denoise_op(src.key(), src.key());
                if (vector == nullptr)
                    continue;
                const img_pipe::two_image_op portable = generic.get_sharpness_denoise_op(src.key(), src.key());
                const std::string what =
                    std::string(s.name) + " sharpness " + code(f) + " " + std::to_string(w) + "x" + std::to_string(h);
                if (portable == nullptr) {
                    ADD_FAILURE() << what << ": no portable kernel";
                    continue;
                }
                const auto params = operation_params();
                for (std::size_t p = 0; p < params.size(); ++p) {
                    src.fill_random(static_cast<uint32_t>(w * 13 + p));
                    // Unlike the in-place operations, these read one image and write another, so
                    // both kernels share the source and only the destinations are separate.
                    const guarded_image expected(f, w, h, 0x5A), actual(f, w, h, 0x5A);
                    portable(expected.desc, src.desc, &params[p]);
                    vector(actual.desc, src.desc, &params[p]);
                    check_same(what + " parameters " + std::to_string(p),
                               difference(expected, actual));
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// Whole conversions through the pipeline, limited to the portable set and
// with every set this processor runs: the same bytes, on odd and even widths
// (odd ones reach the portable kernels for some steps), with and without the
// colour matrix and green smoothing that the Bayer steps apply.
TEST(one_answer_per_kernel, pipelines_give_the_same_bytes_on_every_set)
{
    if (runnable_vector_sets().empty())
        GTEST_SKIP() << "this processor runs no vector set";
    struct conversion {
        const char* src;
        const char* dst;
    };
    const conversion conversions[] = {
        {"YUY2", "BGR4"}, {"UYVY", "BGR3"}, {"I420", "BGR4"}, {"I420", "BGR3"}, {"Y411", "BGR4"},
        {"YUY2", "I420"}, {"BA81", "BGR4"}, {"GBRG", "BGR4"}, {"GRBG", "BGR3"}, {"RGGB", "BGR4"},
        {"RG16", "BGR4"}, {"BA81", "YU8p"}, {"RGGB", "I420"}, {"Y800", "Y800"}, {"RG16", "RGB6"},
    };
    img_pipe::transform_state_create_params create;
    // Both states are held to a concurrency of 1, so the two runs differ in the kernels chosen and
    // not in how the work is divided.
    create.use_max_concurrency = 1;
    create.max_concurrency = 1;
    // Each state serves only one of the two kernel selections, so nothing a state carries from
    // call to call can pass between them. Both are reused for all conversions, so changes of
    // format, width and settings on a live state are exercised too.
    auto portable_state = img_pipe::create_transform_state(create);
    auto vector_state = img_pipe::create_transform_state(create);
    for (const conversion& c : conversions) {
        for (int32_t w : {128, 130, 132, 200, 260}) {
            const int32_t h = 8;
            const guarded_image src(fcc(c.src), w, h, 0);
            // Only tells whether the destination format has a size at these dimensions.
            const guarded_image probe(fcc(c.dst), w, h, 0);
            if (src.desc.size <= 0 || probe.desc.size <= 0)
                continue;
            // Variant 3 takes the Bayer routes through planar YUV (gamma).
            for (int variant = 0; variant < 4; ++variant) {
                img_pipe::transform_pipe_params settings;
                if (variant == 3) {
                    settings.gamma = 0.7f;
                    settings.saturation = 1.3f;
                }
                // Variant 0 keeps the defaults and the other three all carry the matrix: 1 has it
                // alone, 2 adds both smoothing steps, and 3 adds it to the gamma and saturation
                // set above.
                if (variant >= 1) {
                    settings.color_matrix_enable = 1;
                    const float matrix[9] = {1.5f, -0.3f, -0.2f, -0.2f, 1.4f, -0.2f, -0.1f, -0.5f, 1.6f};
                    std::memcpy(settings.color_matrix, matrix, sizeof matrix);
                }
                if (variant == 2) {
                    settings.green_smoothing = 1;
                    settings.smooth_2x2 = 1;
                }
                // Only variant 2, the one with smoothing, gets the source of nearly equal
                // neighbours, where ties and flat areas are common.
                fill_demosaic_source(src, static_cast<uint32_t>(w * 3 + variant), variant == 2);
                const guarded_image expected(fcc(c.dst), w, h, 0x5A), actual(fcc(c.dst), w, h, 0x5A);
                img_pipe::transform_result result;
                // The same settings object serves both runs and only this mask changes, so it has
                // to be set again before each call: 1 limits the run to the portable set, 0 sets
                // no limit.
                settings.cpu_level_mask = 1;
                const bool ran_portable =
                    img_pipe::transform_pipe(*portable_state, expected.desc, src.desc, settings, result);
                settings.cpu_level_mask = 0;
                const bool ran_vector = img_pipe::transform_pipe(*vector_state, actual.desc, src.desc, settings, result);
                // Asks for agreement and not for success: a conversion that both runs turn down
                // passes as long as the two destinations still match.
                EXPECT_EQ(ran_portable, ran_vector) << c.src << " -> " << c.dst;
                const std::string diff = difference(expected, actual);
                EXPECT_TRUE(diff.empty()) << c.src << " -> " << c.dst << " " << w << "x" << h << " variant " << variant
                                          << ": " << diff;
            }
        }
    }
}

} // namespace
