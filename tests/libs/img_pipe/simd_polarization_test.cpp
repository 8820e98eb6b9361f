// Vector polarization kernels against the portable ones on guarded images:
// the AVX2 cell packing, the SSE packing and angle/degree/intensity
// kernels, their lookups and their geometry refusals.
#include "img_pipe/generic_polarization_kernels.h"
#include "img_pipe/polarization_luts.h"
#include "img_pipe/simd_polarization_kernels.h"

#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {
namespace simd_polarization_test {

using namespace simd_test;
namespace kg = img_pipe::kernels_generic;

// One plane whose last row ends at a guard page; `size` is the exact byte
// count the rows span, so any read or write past it faults.
struct plane_image {
    // The descriptor holds a raw pointer into this buffer, so the buffer must live as long as any
    // copy of desc is in use. Moving a plane_image keeps the pointer valid, since the buffer
    // object stays at its heap address.
    std::unique_ptr<guarded_buffer> buffer;
    img::img_descriptor desc{};
};

// Builds one plane of h rows, each row_bytes long, with pad bytes between rows. A zero seed keeps
// the constructor's fill, which is how destinations are made; any other seed gives reproducible
// pseudo-random bytes.
plane_image make_plane(const char* f, int32_t w, int32_t h, int32_t row_bytes, int32_t pad, uint32_t seed)
{
    plane_image img;
    const int32_t pitch = row_bytes + pad;
    // The last row carries no padding, which puts its end at the end of the buffer. For 32-byte
    // rows, pad 3 and h = 2 the pitch is 35 and the size 35 + 32 = 67.
    const int32_t size = pitch * (h - 1) + row_bytes;
    img.buffer = std::make_unique<guarded_buffer>(static_cast<std::size_t>(size), canary);
    std::mt19937 rng(seed);
    // The seed is tested in the loop condition, so a zero seed runs no iteration. Otherwise the
    // padding between rows is randomized as well, and a kernel that lets padding leak into its
    // result shows a difference.
    for (std::size_t i = 0; seed != 0 && i < img.buffer->size(); ++i)
        img.buffer->data()[i] = static_cast<uint8_t>(rng());
    img.desc.fourcc = fcc(f);
    img.desc.width = w;
    img.desc.height = h;
    img.desc.size = size;
    img.desc.planes[0].data = img.buffer->data();
    img.desc.planes[0].pitch = pitch;
    return img;
}

// Copies the whole buffer, padding between rows included, so comparing two results also catches a
// write that strays past a row's end.
std::vector<uint8_t> bytes_of(const plane_image& img)
{
    // Pointers do not convert to uint8_t, so the braces pick the iterator-range constructor and
    // not a two-element list.
    return {img.buffer->data(), img.buffer->data() + img.buffer->size()};
}

// One format pair for the packing tests. sample_bytes holds for both sides, because packing moves
// samples without changing their width.
struct pack_pair {
    const char* src;
    const char* dst;
    int sample_bytes;
};
// Mono and colour mosaics of one sample width are checked against the same portable kernel, chosen
// later by sample_bytes alone.
constexpr pack_pair pack_pairs[] = {{"P180", "PPM1", 1}, {"P280", "PPB1", 1}, {"P116", "PPM2", 2}, {"P216", "PPB2", 2}};

// One kernel under test with the portable kernel that serves as its reference. The comparison and
// refusal helpers take lists of these, so a new kernel gets both checks by adding a row.
struct sse_case {
    const char* src;
    const char* dst;
    int sample_bytes;  // of the source
    int dst_row_units; // destination bytes a cell in one row (interleaved) or a plane sample
    // True when the four results go to four separate planes instead of being interleaved in one
    // pixel; make_destination then stacks the planes in one buffer.
    bool planar;
    img_pipe::table_kernel mine;
    img_pipe::table_kernel theirs;
};

// The AVX2 angle/degree/intensity kernels, in the same form.
std::vector<sse_case> avx2_adi_cases()
{
    namespace ka = img_pipe::kernels_avx2;
    // The planar kernel appears twice because it takes both the mono and the colour mosaic, while
    // the interleaved one is listed for mono alone.
    return {
        {"P180", "ADI1", 1, 4, false, ka::pol_adi8, kg::pol_adi8},
        {"P180", "ADp1", 1, 1, true, ka::pol_adi8_planar, kg::pol_adi8_planar},
        {"P280", "ADp1", 1, 1, true, ka::pol_adi8_planar, kg::pol_adi8_planar},
    };
}

std::vector<sse_case> sse_cases()
{
    namespace ks = img_pipe::kernels_sse;
    // The packing rows must match the portable output bit for bit. The 16-bit rows whose
    // destination code starts with "AD" are compared with a tolerance instead, which
    // expect_equal_to_portable decides from that prefix.
    return {
        {"P180", "PPM1", 1, 4, false, ks::pol_pack8, kg::pol_pack8},
        {"P280", "PPB1", 1, 4, false, ks::pol_pack8, kg::pol_pack8},
        {"P116", "PPM2", 2, 8, false, ks::pol_pack16, kg::pol_pack16},
        {"P216", "PPB2", 2, 8, false, ks::pol_pack16, kg::pol_pack16},
        {"P180", "ADI1", 1, 4, false, ks::pol_adi8, kg::pol_adi8},
        {"P180", "ADp1", 1, 1, true, ks::pol_adi8_planar, kg::pol_adi8_planar},
        {"P280", "ADp1", 1, 1, true, ks::pol_adi8_planar, kg::pol_adi8_planar},
        {"P116", "ADI2", 2, 8, false, ks::pol_adi16, kg::pol_adi16},
        {"P116", "ADp2", 2, 2, true, ks::pol_adi16_planar, kg::pol_adi16_planar},
        {"P216", "ADp2", 2, 2, true, ks::pol_adi16_planar, kg::pol_adi16_planar},
    };
}

// Allocates the output for a w x h mosaic, where each 2 x 2 cell gives one pixel. In the planar
// case the descriptor's height counts the rows of four planes, so callers must set it back to h /
// 2 before they run a kernel.
plane_image make_destination(const sse_case& c, int32_t w, int32_t h)
{
    // For w = 34 and 4 units a cell this is 17 * 4 = 68 bytes.
    const int32_t row = w / 2 * c.dst_row_units;
    if (!c.planar)
        return make_plane(c.dst, w / 2, h / 2, row, 6, 0); // even pitch: 16-bit words stay aligned
    // Four planes of h/2 rows each at one pitch.
    return make_plane(c.dst, w / 2, h / 2 * 4, row, 6, 0);
}

uint16_t word_at(const uint8_t* p)
{
    // Reads the low byte first and one byte at a time, so the pointer needs no alignment. The
    // shift binds tighter than the OR.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// 16-bit angle and degree come from single precision against the portable
// double precision: they may differ by one step. Every set saturates the
// angle to 65535 from 3.1171448 rad on (code 65281) instead of wrapping pi
// to 0; only an angle within single precision's error of that threshold may
// land on the other side of it.
bool close16(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Steps over the whole buffer in 16-bit words, which works because the rows and the padding of
    // 6 are even. The padding words hold the same fill in both buffers and compare equal. Both
    // vectors must have the same length, as only the first one's size bounds the loop.
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
        const int mine = word_at(&a[i]);
        const int theirs = word_at(&b[i]);
        // Accepts one side saturated and the other just below the threshold. With theirs = 65535
        // and mine = 65280 the difference is 255, yet it passes, as 65279 leaves two codes of
        // slack under 65281.
        const bool at_threshold = (theirs == 65535 && mine >= 65279) || (mine == 65535 && theirs >= 65279);
        if (std::abs(mine - theirs) > 1 && !at_threshold) {
            ADD_FAILURE() << "byte " << i << ": " << mine << " vs " << theirs;
            return false;
        }
    }
    return true;
}

// A source and destination geometry with the kernel the lookup must return for it; a null want
// means the lookup has to decline.
struct lookup_case {
    const char* name;
    const char* src;
    const char* dst;
    int32_t w, h, dst_w, dst_h;
    img_pipe::table_kernel want;
};

// Compares function pointers without running a kernel, so it works on a CPU that lacks the
// instruction set. EXPECT keeps going after a mismatch, and one run reports all the wrong rows.
void expect_lookups(img_pipe::kernel_lookup lookup, std::span<const lookup_case> cases)
{
    for (const lookup_case& c : cases) {
        const img_pipe::image_key dk{fcc(c.dst), c.dst_w, c.dst_h};
        const img_pipe::image_key sk{fcc(c.src), c.w, c.h};
        EXPECT_EQ(lookup(&dk, &sk), c.want) << c.name;
    }
}

// A geometry a kernel must refuse: it then writes nothing.
struct refusal {
    const char* name;
    // dst_size_cut is how many bytes the destination descriptor claims less than its buffer really
    // has.
    int32_t w, h, dst_size_cut;
};

// The kernels of a set that takes rows of `narrowest` pixels and more refuse
// an odd height, a narrower row and a destination one byte short.
void expect_refusals_write_nothing(const std::vector<sse_case>& cases, int32_t narrowest)
{
    // Each row breaks one condition and keeps the others valid. For narrowest = 16 they are 16 x
    // 3, 14 x 2, and 16 x 2 with the size one byte too small, so a failure points at one check.
    const refusal refusals[] = {{"odd height", narrowest, 3, 0},
                                {"narrower than the set takes", narrowest - 2, 2, 0},
                                {"destination one byte short", narrowest, 2, 1}};
    for (const sse_case& c : cases)
        for (const refusal& r : refusals) {
            const plane_image src = make_plane(c.src, r.w, r.h, r.w * c.sample_bytes, 0, 9);
            const plane_image dst = make_destination(c, r.w, r.h);
            // The changes go into a copy, so dst still describes its buffer in full for bytes_of.
            img::img_descriptor d = dst.desc;
            // Needed for planar destinations, whose descriptor came back with the rows of four
            // planes. Left alone, the height itself would be wrong and could cause the refusal in
            // place of the condition under test.
            d.height = r.h / 2;
            // Only the claimed size shrinks, not the buffer. A kernel that ignored it would write
            // without faulting, and the byte comparison below would catch it.
            d.size -= r.dst_size_cut;
            const std::vector<uint8_t> before = bytes_of(dst);
            c.mine(d, src.desc);
            EXPECT_EQ(bytes_of(dst), before) << c.src << " to " << c.dst << " " << r.name;
        }
}

// Each case's kernel against its portable one over every width and a few
// heights, on padded rows of pseudo-random samples.
void expect_equal_to_portable(const std::vector<sse_case>& cases, std::initializer_list<int32_t> widths)
{
    // Runs both kernels on one source into separate destinations that start with identical
    // contents, then compares whole buffers. An ASSERT leaves this helper at the first mismatch.
    for (const sse_case& c : cases)
        for (int32_t w : widths)
            for (int32_t h : {2, 4, 6}) {
                const int32_t sb = c.sample_bytes;
                // The pad of 3 makes the pitch of 16-bit sources odd: w = 34 gives 68 + 3 = 71, so
                // the second row starts at an odd offset and aligned loads would be wrong. The
                // seed is positive for these sizes, as zero would leave the source unrandomized.
                const plane_image src = make_plane(c.src, w, h, w * sb, 3, static_cast<uint32_t>(w * 7 + h + sb));
                const plane_image mine = make_destination(c, w, h);
                const plane_image theirs = make_destination(c, w, h);
                img::img_descriptor md = mine.desc;
                img::img_descriptor td = theirs.desc;
                // Both descriptors get the height of one plane; their size keeps counting the full
                // buffer of four planes where the case is planar.
                md.height = td.height = h / 2;
                c.mine(md, src.desc);
                c.theirs(td, src.desc);
                // Picks out the 16-bit angle and degree kernels, which work in a different
                // precision from their reference. Packing and the 8-bit kernels have no such
                // excuse and must match exactly.
                const bool adi16 = sb == 2 && std::string(c.dst).substr(0, 2) == "AD";
                if (adi16)
                    ASSERT_TRUE(close16(bytes_of(mine), bytes_of(theirs))) << c.dst << " " << w << "x" << h;
                else
                    ASSERT_EQ(bytes_of(mine), bytes_of(theirs)) << c.src << " to " << c.dst << " " << w << "x" << h;
            }
}

TEST(simd_polarization, avx2_packing_equals_the_portable_kernel)
{
    if (!has_avx2())
        GTEST_SKIP() << "no AVX2";
    // 32 and 64 are whole multiples of 32 pixels, while the others leave a remainder, such as 34 =
    // 32 + 2 and 46 = 32 + 14, so the end of a row is covered too.
    for (const pack_pair& p : pack_pairs)
        for (int32_t w : {32, 34, 46, 48, 64, 66, 100})
            for (int32_t h : {2, 4, 6}) {
                const int32_t sb = p.sample_bytes;
                const plane_image src = make_plane(p.src, w, h, w * sb, 3, static_cast<uint32_t>(w * h + sb));
                // Two source rows fold into one destination row: w / 2 cells of four samples. For
                // w = 34 in 8 bits that is 17 * 4 = 68 bytes, plus an odd pad of 5.
                const plane_image mine = make_plane(p.dst, w / 2, h / 2, w / 2 * 4 * sb, 5, 0);
                const plane_image theirs = make_plane(p.dst, w / 2, h / 2, w / 2 * 4 * sb, 5, 0);
                const img_pipe::image_key dk = img_pipe::key_of(mine.desc);
                const img_pipe::image_key sk = img_pipe::key_of(src.desc);
                // The kernel comes from the lookup and not by name, so this also proves that the
                // lookup serves these widths.
                const img_pipe::table_kernel k = img_pipe::avx2_polarization_pack_lookup(&dk, &sk);
                // Must be an ASSERT, because the next step calls through the pointer.
                ASSERT_NE(k, nullptr) << p.src;
                k(mine.desc, src.desc);
                (sb == 1 ? kg::pol_pack8 : kg::pol_pack16)(theirs.desc, src.desc);
                ASSERT_EQ(bytes_of(mine), bytes_of(theirs)) << p.src << " " << w << "x" << h;
            }
}

TEST(simd_polarization, avx2_packing_order_of_one_cell)
{
    if (!has_avx2())
        GTEST_SKIP() << "no AVX2";
    // 32 x 2 "P180", sample = 2 * column + row * 64 + 1: destination pixel 0
    // is (row 1, col 1), (row 0, col 1), (row 0, col 0), (row 1, col 0).
    plane_image src = make_plane("P180", 32, 2, 32, 0, 0);
    // The largest sample is 2 * 31 + 64 + 1 = 127, so nothing wraps and each of the 64 samples has
    // its own value. A misplaced byte can therefore be traced to the row and column it came from.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 32; ++c)
            src.desc.planes[0].data[r * 32 + c] = static_cast<uint8_t>(2 * c + r * 64 + 1);
    const plane_image dst = make_plane("PPM1", 16, 1, 64, 0, 0);
    img_pipe::kernels_avx2::pol_pack8(dst.desc, src.desc);
    const uint8_t* o = dst.desc.planes[0].data;
    // Row 1, column 1 gives 64 + 2 + 1 = 67, and the next three bytes must be 3, 1 and 65. The
    // comparison with the portable kernel cannot show an order both got wrong; these literals can.
    EXPECT_EQ(o[0], 64 + 2 + 1);
    EXPECT_EQ(o[1], 2 + 1);
    EXPECT_EQ(o[2], 1);
    EXPECT_EQ(o[3], 64 + 1);
    // Byte 63 is the last of pixel 15 and comes from row 1, column 30: 64 + 60 + 1 = 125. It
    // checks that the order still holds at the far end of the row.
    EXPECT_EQ(o[63], 64 + 1 + 60);
}

TEST(simd_polarization, avx2_packing_refusals_write_nothing)
{
    if (!has_avx2())
        GTEST_SKIP() << "no AVX2";
    // With 32 as the narrowest width, the narrow case is 30 pixels.
    expect_refusals_write_nothing({{"P180", "PPM1", 1, 4, false, img_pipe::kernels_avx2::pol_pack8, kg::pol_pack8}},
                                  32);
}

TEST(simd_polarization, avx2_lookup_pairs_and_sizes)
{
    const img_pipe::table_kernel k8 = img_pipe::kernels_avx2::pol_pack8;
    const img_pipe::table_kernel k16 = img_pipe::kernels_avx2::pol_pack16;
    // Halves round down, so 33 x 5 pairs with 16 x 2 and is expected to be served. The null rows
    // each miss one condition: the width, the height, the halved size or the format pair.
    const lookup_case cases[] = {
        {"mono8", "P180", "PPM1", 32, 2, 16, 1, k8},
        {"bayer8", "P280", "PPB1", 33, 5, 16, 2, k8},
        {"mono16", "P116", "PPM2", 64, 4, 32, 2, k16},
        {"bayer16", "P216", "PPB2", 40, 2, 20, 1, k16},
        {"width 30", "P180", "PPM1", 30, 2, 15, 1, nullptr},
        {"height 1", "P180", "PPM1", 32, 1, 16, 0, nullptr},
        {"destination not half", "P180", "PPM1", 32, 4, 16, 1, nullptr},
        {"mono to bayer packing", "P180", "PPB1", 32, 2, 16, 1, nullptr},
        {"ADI left to the SSE set", "P180", "ADI1", 32, 2, 16, 1, nullptr},
    };
    expect_lookups(img_pipe::avx2_polarization_pack_lookup, cases);
}

TEST(simd_polarization, sse_kernels_equal_the_portable_ones)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // Starts at 16, the narrowest width these kernels take, and includes widths that are not
    // multiples of 16, such as 18 = 16 + 2 and 30 = 16 + 14.
    expect_equal_to_portable(sse_cases(), {16, 18, 20, 30, 32, 34, 46});
}

TEST(simd_polarization, avx2_adi8_equals_the_portable_kernel)
{
    if (!has_avx2())
        GTEST_SKIP() << "no AVX2";
    expect_equal_to_portable(avx2_adi_cases(), {32, 34, 46, 62, 64, 66, 98});
}


TEST(simd_polarization, avx2_adi8_gives_the_table_codes_for_every_cell_value)
{
    if (!has_avx2())
        GTEST_SKIP() << "no AVX2";
    // Cells: p0 - p90 = S1, p45 - p135 = S2; 511 S2 values a row pair, padded
    // to 512 cells with one more.
    constexpr int32_t cells = 512;
    constexpr int32_t rows = 511; // S1 from -255 to 255
    // Gives 1024 x 1022 mosaic pixels, one row pair for each S1 and one cell for each S2, so the
    // 511 * 511 combinations are all present.
    plane_image src = make_plane("P180", 2 * cells, 2 * rows, 2 * cells, 0, 0);
    std::mt19937 rng(11);
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t s1 = r - 255;
        // Two mosaic rows of 2 * cells bytes make up one row of cells, and without padding the
        // pitch equals the row length.
        uint8_t* top = src.desc.planes[0].data + static_cast<std::ptrdiff_t>(2 * r) * 2 * cells;
        uint8_t* bottom = top + 2 * cells;
        for (int32_t k = 0; k < cells; ++k) {
            // Runs from -255 at k = 0 to 255 at k = 510; k = 511 wraps round to -255 and is the
            // extra cell.
            const int32_t s2 = k % 511 - 255;
            // p0 - p90 = s1 with a random common part, so S0 varies too.
            const int32_t base = static_cast<int32_t>(rng() % static_cast<uint32_t>(256 - std::abs(s1)));
            // The common part is at most 255 - |s1|, so adding |s1| cannot leave the byte range.
            // For s1 = -100, base lies in 0..155, p90 is base + 100 and p0 is base, and their
            // difference is -100.
            const int32_t p90 = s1 < 0 ? base - s1 : base, p0 = s1 < 0 ? base : base + s1;
            // S2 is made with one of the two samples at zero: s2 = -40 gives p135 = 40 and p45 =
            // 0.
            const int32_t p135 = s2 < 0 ? -s2 : 0, p45 = s2 < 0 ? 0 : s2;
            // The cell layout is p90 and p45 on the upper row, p135 and p0 on the lower one.
            // Swapping two of them would change the signs or mix up S1 and S2.
            top[2 * k] = static_cast<uint8_t>(p90);
            top[2 * k + 1] = static_cast<uint8_t>(p45);
            bottom[2 * k] = static_cast<uint8_t>(p135);
            bottom[2 * k + 1] = static_cast<uint8_t>(p0);
        }
    }
    const plane_image mine = make_plane("ADI1", cells, rows, 4 * cells, 0, 0);
    const plane_image theirs = make_plane("ADI1", cells, rows, 4 * cells, 0, 0);
    img_pipe::kernels_avx2::pol_adi8(mine.desc, src.desc);
    kg::pol_adi8(theirs.desc, src.desc);
    // A failing byte index can be turned back into its inputs: index / 2048 is the row r with S1 =
    // r - 255, and (index % 2048) / 4 is the cell k.
    ASSERT_EQ(bytes_of(mine), bytes_of(theirs));
}

TEST(simd_polarization, sse_hand_worked_cells)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // Every cell of a 16 x 2 image the same: (p90, p45, p135, p0) top-left,
    // top-right, bottom-left, bottom-right.
    struct cell_case {
        // Inputs and expected codes worked out by hand, independent of the portable kernel. A
        // degree8 of -1 means the degree is not checked for that row.
        const char* name;
        int p90, p45, p135, p0;
        int angle8, degree8, intensity8;
        int angle16, intensity16;
    };
    // A zero angle has code 128 and a quarter turn adds 64, hence 192 for S1 = 0 and S2 = 80; the
    // 16-bit codes are 256 times as large. The intensity is the mean of the four samples, for
    // example (0 + 100 + 100 + 200) / 4 = 100.
    const cell_case cases[] = {
        {"all equal", 77, 77, 77, 77, 128, 0, 77, 32768, 77},
        {"fully polarized", 0, 100, 100, 200, 128, 179, 100, 32768, 100},
        {"S1 = 0, S2 > 0", 50, 90, 10, 50, 192, -1, 50, 49152, 50},
    };
    for (const cell_case& c : cases) {
        plane_image src8 = make_plane("P180", 16, 2, 16, 0, 0);
        plane_image src16 = make_plane("P116", 16, 2, 32, 0, 0);
        for (int x = 0; x < 16; x += 2) {
            const int v[4] = {c.p90, c.p45, c.p135, c.p0};
            for (int k = 0; k < 4; ++k) {
                // k counts through the cell row by row, so k = 2 lands on row 1, column x and gets
                // p135.
                const int r = k / 2;
                const int col = x + k % 2;
                src8.desc.planes[0].data[r * 16 + col] = static_cast<uint8_t>(v[k]);
                src16.desc.planes[0].data[r * 32 + 2 * col] = static_cast<uint8_t>(v[k]);
                // The high byte has to be cleared by hand, since the buffer was made with a zero
                // seed and still holds its initial fill.
                src16.desc.planes[0].data[r * 32 + 2 * col + 1] = 0;
            }
        }
        const plane_image out8 = make_plane("ADI1", 8, 1, 32, 0, 0);
        img_pipe::kernels_sse::pol_adi8(out8.desc, src8.desc);
        const plane_image out16 = make_plane("ADI2", 8, 1, 64, 0, 0);
        img_pipe::kernels_sse::pol_adi16(out16.desc, src16.desc);
        // Each of the eight output pixels comes from an identical cell, so a pixel that differs
        // points to a fault of position and not of arithmetic.
        for (int k = 0; k < 8; ++k) {
            const uint8_t* p = out8.desc.planes[0].data + 4 * k;
            EXPECT_EQ(p[0], c.angle8) << c.name;
            if (c.degree8 >= 0) {
                EXPECT_EQ(p[1], c.degree8) << c.name;
            }
            EXPECT_EQ(p[2], c.intensity8) << c.name;
            EXPECT_EQ(p[3], 0) << c.name;
            // A 16-bit pixel takes 8 bytes: the angle at offset 0, the intensity at 4 and a zero
            // word at 6.
            const uint8_t* q = out16.desc.planes[0].data + 8 * k;
            EXPECT_EQ(word_at(q), c.angle16) << c.name;
            EXPECT_EQ(word_at(q + 4), c.intensity16) << c.name;
            EXPECT_EQ(word_at(q + 6), 0) << c.name;
        }
    }
}

// Angles around pi, where a wrapping code would jump from 65535 to 0: the
// 16-bit kernels of every set give the portable codes, saturation included.
TEST(simd_polarization, adi16_angles_near_pi_saturate_as_the_portable_kernel)
{
    // Signed differences that the test turns into samples. A small positive S2 with negative S1
    // lies just below pi, while a negative S2 lies just above minus pi, at the low end of the
    // codes.
    struct near_pi {
        int32_t s1, s2;
    };
    // S2 / |S1| below tan(pi - 3.1171448) = 0.02445 saturates; the others
    // sit clear of the threshold in single precision.
    const near_pi cells[] = {{-65535, 0}, {-1, 0},     {-100, 1},     {-100, 2},     {-40, 1},
                             {-39, 1},    {-100, 3},   {-100, -1},    {-65535, -1},  {-65535, 1},
                             {-30000, 700}, {-30000, 760}, {-2, -1},  {-65535, -65535}, {-300, 7}, {-5000, -1}};
    constexpr int32_t n = sizeof cells / sizeof cells[0];
    // Sixteen cells make a source 32 pixels wide, which is above the minimum of 16 the SSE set
    // needs. The ratios straddle the limit: 2 / 100 = 0.02 saturates and 3 / 100 = 0.03 does not.
    static_assert(n == 16);
    plane_image src = make_plane("P116", 2 * n, 2, 4 * n, 0, 0);
    // Stores a sample low byte first. A row holds 2 * n samples of two bytes, so its pitch is 4 *
    // n.
    auto put = [&](int32_t row, int32_t col, int32_t v) {
        uint8_t* p = src.desc.planes[0].data + row * 4 * n + 2 * col;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    // Samples are unsigned, so the sign of a difference is set by which of the two is nonzero: S1
    // = -65535 becomes p90 = 65535 with p0 = 0. This reaches the full range without overflow.
    for (int32_t k = 0; k < n; ++k) {
        // S1 = p0 - p90 with one of them 0; S2 = p45 - p135 likewise.
        put(0, 2 * k, cells[k].s1 < 0 ? -cells[k].s1 : 0);     // p90
        put(1, 2 * k + 1, cells[k].s1 > 0 ? cells[k].s1 : 0); // p0
        put(0, 2 * k + 1, cells[k].s2 > 0 ? cells[k].s2 : 0); // p45
        put(1, 2 * k, cells[k].s2 < 0 ? -cells[k].s2 : 0);    // p135
    }
    const img_pipe::image_key dk{fcc("ADI2"), n, 1};
    const img_pipe::image_key sk = img_pipe::key_of(src.desc);
    struct set_case {
        const char* name;
        bool available;
        img_pipe::table_kernel kernel;
    };
    // The generic kernel is held to the formula as well, so the reference used by the other tests
    // is itself checked. The SSE lookup only returns a pointer and can run before availability is
    // known.
    const set_case sets[] = {{"generic", true, kg::pol_adi16},
                             {"sse", has_sse(), img_pipe::sse_polarization_lookup(&dk, &sk)}};
    for (const set_case& set : sets) {
        if (!set.available)
            continue;
        ASSERT_NE(set.kernel, nullptr) << set.name;
        const plane_image out = make_plane("ADI2", n, 1, 8 * n, 0, 0);
        set.kernel(out.desc, src.desc);
        for (int32_t k = 0; k < n; ++k) {
            // The expected code is computed from S1 and S2 directly, not taken from another
            // kernel's output.
            const int want = img_pipe::polarization_aolp16(cells[k].s1, cells[k].s2);
            const int got = word_at(out.desc.planes[0].data + 8 * k);
            // Saturated codes must match exactly, with no slack at the threshold as in close16,
            // because the chosen cells keep clear of it.
            if (want == 65535)
                EXPECT_EQ(got, want) << set.name << " S1 " << cells[k].s1 << " S2 " << cells[k].s2;
            else
                EXPECT_LE(std::abs(got - want), 1) << set.name << " S1 " << cells[k].s1 << " S2 " << cells[k].s2;
        }
    }
}

TEST(simd_polarization, sse_refusals_write_nothing)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    expect_refusals_write_nothing(sse_cases(), 16);
}

TEST(simd_polarization, avx2_adi8_lookup_and_refusals)
{
    namespace ka = img_pipe::kernels_avx2;
    // Includes the odd source 33 x 5 with its rounded-down half 16 x 2, and pairs this lookup must
    // leave to another set by returning null.
    const lookup_case cases[] = {
        {"mono interleaved", "P180", "ADI1", 32, 2, 16, 1, ka::pol_adi8},
        {"mono planar", "P180", "ADp1", 40, 4, 20, 2, ka::pol_adi8_planar},
        {"colour planar", "P280", "ADp1", 33, 5, 16, 2, ka::pol_adi8_planar},
        {"colour interleaved", "P280", "ADI1", 32, 2, 16, 1, nullptr},
        {"width 30 left to the SSE set", "P180", "ADI1", 30, 2, 15, 1, nullptr},
        {"not half", "P180", "ADI1", 32, 2, 16, 2, nullptr},
        {"16-bit left to the SSE set", "P116", "ADI2", 32, 2, 16, 1, nullptr},
    };
    expect_lookups(img_pipe::avx2_polarization_adi_lookup, cases);
    // A plain return and not a skip: the lookup checks above need no AVX2 and should count as a
    // pass. Only the kernel calls below need the CPU support.
    if (!has_avx2())
        return;
    expect_refusals_write_nothing(avx2_adi_cases(), 32);
}


TEST(simd_polarization, sse_lookup_pairs_and_sizes)
{
    for (const sse_case& c : sse_cases()) {
        const img_pipe::image_key dk{fcc(c.dst), 8, 1};
        const img_pipe::image_key sk{fcc(c.src), 16, 2};
        EXPECT_EQ(img_pipe::sse_polarization_lookup(&dk, &sk), c.mine) << c.src << " to " << c.dst;
        // 7 is the proper half of 15, so the sizes agree and the source width is the one reason
        // left to decline.
        const img_pipe::image_key narrow_dst{fcc(c.dst), 7, 1};
        const img_pipe::image_key narrow_src{fcc(c.src), 15, 2};
        EXPECT_EQ(img_pipe::sse_polarization_lookup(&narrow_dst, &narrow_src), nullptr) << "width 15 " << c.dst;
        // The widths agree here, but two destination rows do not match the single row that a
        // source of height 2 gives.
        const img_pipe::image_key wrong_dst{fcc(c.dst), 8, 2};
        EXPECT_EQ(img_pipe::sse_polarization_lookup(&wrong_dst, &sk), nullptr) << "not half " << c.dst;
    }
    const img_pipe::image_key dk{fcc("ADI1"), 8, 1};
    const img_pipe::image_key sk{fcc("P280"), 16, 2};
    EXPECT_EQ(img_pipe::sse_polarization_lookup(&dk, &sk), nullptr) << "colour mosaic to interleaved ADI";
}

// Leaves the other parameters at their defaults, so a test varies nothing but the mode.
img_pipe::transform_params with_mode(int32_t mode)
{
    img_pipe::transform_params p;
    p.polarization_mode = mode;
    return p;
}

TEST(simd_polarization, sse_visualization_equals_the_portable_one)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // half marks mosaic sources, where a 2 x 2 cell becomes one pixel. An ADI1 source already has
    // one pixel a cell, so its output keeps the full size.
    struct view_case {
        const char* src;
        const char* dst;
        int32_t mode, dst_bytes;
        bool half;
    };
    const view_case cases[] = {{"P180", "BGR4", 2, 4, true}, {"P280", "BGR4", 2, 4, true}, {"P180", "Y800", 3, 1, true},
                               {"P280", "Y800", 3, 1, true}, {"ADI1", "Y800", 4, 1, false}};
    // Starts at 64 because the getter declines ADI1 sources below that width; 66, 80 and 94 add
    // uneven row ends.
    for (const view_case& c : cases)
        for (int32_t w : {64, 66, 80, 94})
            for (int32_t h : {2, 4}) {
                const int32_t src_bytes = c.half ? 1 : 4;
                const uint32_t seed = static_cast<uint32_t>(w + h + c.mode);
                const plane_image src = make_plane(c.src, w, h, w * src_bytes, 3, seed);
                const int32_t dw = c.half ? w / 2 : w;
                const int32_t dh = c.half ? h / 2 : h;
                const plane_image mine = make_plane(c.dst, dw, dh, dw * c.dst_bytes, 5, 0);
                const plane_image theirs = make_plane(c.dst, dw, dh, dw * c.dst_bytes, 5, 0);
                const img_pipe::params_op op = img_pipe::kernels_sse::get_pol_visualization_op(
                    img_pipe::key_of(mine.desc), img_pipe::key_of(src.desc));
                ASSERT_NE(op, nullptr) << c.src;
                const img_pipe::transform_params p = with_mode(c.mode);
                // The mode arrives with the call and takes no part in selecting the operation, so
                // the operation itself has to reject modes it does not serve.
                op(mine.desc, src.desc, &p);
                kg::get_pol_visualization_op(img_pipe::key_of(theirs.desc), img_pipe::key_of(src.desc))(theirs.desc,
                                                                                                      src.desc, &p);
                ASSERT_EQ(bytes_of(mine), bytes_of(theirs)) << c.src << " mode " << c.mode << " " << w << "x" << h;
                // Other modes, and modes meant for other sources, write nothing.
                for (int32_t other : {0, 1, 5, c.mode == 4 ? 2 : 4}) {
                    const plane_image untouched = make_plane(c.dst, dw, dh, dw * c.dst_bytes, 5, 0);
                    const std::vector<uint8_t> before = bytes_of(untouched);
                    const img_pipe::transform_params q = with_mode(other);
                    // Reuses the same operation with a mode it must ignore; a mosaic source is
                    // given mode 4 and the ADI1 source mode 2, each valid for the other kind.
                    op(untouched.desc, src.desc, &q);
                    EXPECT_EQ(bytes_of(untouched), before) << c.src << " mode " << other;
                }
            }
}

TEST(simd_polarization, sse_reduced_reflection_of_full_polarization_is_zero)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // Degree 255 removes the whole intensity; degree 0 keeps it.
    plane_image src = make_plane("ADI1", 64, 1, 256, 0, 0);
    // Alternates the two extremes, so neighbouring pixels cannot hide each other's errors. Bytes 0
    // and 3 keep the initial fill, and the expected values do not depend on them.
    for (int x = 0; x < 64; ++x) {
        uint8_t* px = src.desc.planes[0].data + 4 * x;
        px[1] = x % 2 == 0 ? 255 : 0;
        // Runs from 100 to 163, so it fits a byte and is distinct for each pixel.
        px[2] = static_cast<uint8_t>(100 + x);
    }
    const plane_image out = make_plane("Y800", 64, 1, 64, 0, 0);
    const img_pipe::transform_params p = with_mode(4);
    img_pipe::kernels_sse::get_pol_visualization_op(img_pipe::key_of(out.desc), img_pipe::key_of(src.desc))(
        out.desc, src.desc, &p);
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(out.desc.planes[0].data[x], x % 2 == 0 ? 0 : 100 + x) << x;
}

TEST(simd_polarization, sse_assembly_equals_the_portable_one)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // Widths start at 4, the narrowest the getter offers, and 5, 7 and 13 leave a remainder after
    // groups of four.
    for (const int bytes : {1, 2})
        for (int32_t w : {4, 5, 7, 8, 13})
            for (int32_t h : {1, 3}) {
                const char* dst_code = bytes == 1 ? "ADC1" : "ADC2";
                const char* colour = bytes == 1 ? "BGR4" : "RGB6";
                // The three sources get different seeds and different padding, so swapping two of
                // them or using one's pitch for another changes the result.
                const plane_image a = make_plane(bytes == 1 ? "Y800" : "Y16 ", w, h, w * bytes, 3, 11u + w);
                const plane_image p = make_plane(colour, w, h, w * 4 * bytes, 1, 12u + w);
                const plane_image q = make_plane(colour, w, h, w * 4 * bytes, 2, 13u + w);
                // A destination pixel holds eight samples, hence w * 8 * bytes; for w = 5 in 16
                // bits that is 80 bytes a row.
                const plane_image mine = make_plane(dst_code, w, h, w * 8 * bytes, 4, 0);
                const plane_image theirs = make_plane(dst_code, w, h, w * 8 * bytes, 4, 0);
                // Selection depends on the destination key alone, as the getter is given no source
                // key.
                const img_pipe::adi_rgb_op op = img_pipe::kernels_sse::get_pol_adi_rgb_op(img_pipe::key_of(mine.desc));
                ASSERT_NE(op, nullptr) << dst_code;
                op(mine.desc, a.desc, p.desc, q.desc);
                kg::get_pol_adi_rgb_op(img_pipe::key_of(theirs.desc))(theirs.desc, a.desc, p.desc, q.desc);
                ASSERT_EQ(bytes_of(mine), bytes_of(theirs)) << dst_code << " " << w << "x" << h;
            }
}

TEST(simd_polarization, sse_slot_getters_decline_narrow_sources)
{
    namespace ks = img_pipe::kernels_sse;
    struct view_case {
        const char* name;
        const char* src;
        int32_t w;
        bool offered;
    };
    // The limit depends on the source format: 32 pixels for mosaics and 64 for ADI1, while ADC1 is
    // served at 8. The views thus need wider mosaics than the lookup kernels, which start at 16.
    const view_case views[] = {
        {"mosaic 15", "P180", 15, false}, {"mosaic 16", "P180", 16, false}, {"mosaic 31", "P280", 31, false},
        {"mosaic 32", "P280", 32, true},  {"ADI1 63", "ADI1", 63, false},   {"ADI1 64", "ADI1", 64, true},
        {"ADC1", "ADC1", 8, true},        {"other source", "Y800", 64, false},
    };
    for (const view_case& c : views) {
        const img_pipe::image_key src{fcc(c.src), c.w, 2};
        EXPECT_EQ(ks::get_pol_visualization_op(img_pipe::image_key{fcc("Y800"), c.w, 2}, src) != nullptr, c.offered)
            << c.name;
    }
    struct adc_case {
        const char* dst;
        int32_t w;
        bool offered;
    };
    // Both sample widths share the limit of 4 pixels. The BGR4 row is wide enough, so its format
    // must be what makes the getter decline.
    const adc_case adcs[] = {{"ADC1", 3, false}, {"ADC1", 4, true}, {"ADC2", 3, false}, {"ADC2", 4, true},
                             {"BGR4", 8, false}};
    for (const adc_case& c : adcs)
        EXPECT_EQ(ks::get_pol_adi_rgb_op(img_pipe::image_key{fcc(c.dst), c.w, 2}) != nullptr, c.offered)
            << c.dst << " " << c.w;
}

} // namespace simd_polarization_test
} // namespace
