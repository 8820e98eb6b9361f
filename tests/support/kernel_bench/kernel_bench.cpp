// Guarded, padded planar images and the whole-versus-striped comparison.
#include "kernel_bench.h"

#include "guarded_buffer.h"
#include "img_pipe/dutils_work_pool.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/transform_state.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace orv_test {
namespace {

// Handed to each buffer as its fill value; padding_intact later looks for it in every byte no
// kernel may write.
constexpr uint8_t canary = 0xA5;

// Byte c of row r lies at offset + r * pitch + c from the start of the buffer; the offset already
// includes the lead bytes.
struct plane_shape {
    int64_t row_bytes = 0;
    int64_t rows = 0;
    int64_t pitch = 0;
    int64_t offset = 0;
};

// A padded image in one guarded buffer: planes one after the other, the
// last plane's last row ending at the guard page.
class padded_image {
public:
    padded_image(uint32_t fourcc, const bench_geometry& g, int32_t lead = 0)
    {
        const img::fourcc_format_info info = img::get_fourcc_format_info(fourcc);
        // A format that reports no planes is still laid out as one, and 4 is the size of the shape
        // array.
        const int planes = std::max(1, std::min(info.plane_count, 4));
        int64_t offset = 0;
        for (int i = 0; i < planes; ++i) {
            plane_shape& s = shapes_[static_cast<std::size_t>(i)];
            // A single plane takes its row size from the bits of the whole pixel, several planes
            // each from their own bits and divisors. A plane of 8 bits with both divisors 2 has
            // rows of 4 bytes and 2 rows in an 8 x 4 image. The divisions round down, so the sizes
            // should be multiples the format allows.
            if (info.plane_count < 2) {
                s.row_bytes = int64_t{g.width} * info.bits_per_pixel / 8;
                s.rows = g.height;
            } else {
                s.row_bytes = int64_t{g.width} * info.planes[i].bits / info.planes[i].hdiv / 8;
                s.rows = g.height / info.planes[i].vdiv;
            }
            s.pitch = s.row_bytes + g.padding;
            // The running offset leaves the lead out, so every plane is shifted by it exactly
            // once.
            s.offset = offset + lead;
            offset += s.pitch * s.rows;
        }
        plane_count_ = planes;
        lead_ = lead;
        // One 8-bit plane of 333 x 259 with padding 1 has a pitch of 334 and takes 334 * 259 - 1 =
        // 86505 bytes.
        const int64_t total = offset - g.padding; // no padding after the very last row
        // Lead bytes before the image move its start without moving its end
        // off the guard page.
        buffer_ =
            std::make_unique<guarded_buffer>(static_cast<std::size_t>(std::max<int64_t>(total + lead, 1)), canary);
        desc_.fourcc = fourcc;
        desc_.width = g.width;
        desc_.height = g.height;
        desc_.size = static_cast<int32_t>(total);
        // The descriptor points into the buffer this image owns, so it must not be used after the
        // image is gone.
        for (int i = 0; i < planes; ++i)
            desc_.planes[i] = {buffer_->data() + shapes_[static_cast<std::size_t>(i)].offset,
                               static_cast<int32_t>(shapes_[static_cast<std::size_t>(i)].pitch)};
    }

    void fill(uint32_t seed)
    {
        // The same seed gives the same bytes on every run. The arithmetic wraps at 32 bits, and
        // the top byte is taken because the low bits of such a generator repeat after a short
        // period.
        uint32_t x = seed * 2654435761u + 1;
        for_each_row_byte([&](uint8_t& b) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        });
    }

    bool padding_intact() const
    {
        for (int32_t i = 0; i < lead_; ++i)
            if (buffer_->data()[i] != canary)
                return false;
        for (int i = 0; i < plane_count_; ++i) {
            const plane_shape& s = shapes_[static_cast<std::size_t>(i)];
            for (int64_t r = 0; r < s.rows; ++r) {
                // The very last row has no padding, and looking for some would read into the guard
                // page.
                const bool last = i == plane_count_ - 1 && r == s.rows - 1;
                const int64_t end = last ? s.row_bytes : s.pitch;
                for (int64_t c = s.row_bytes; c < end; ++c)
                    if (buffer_->data()[s.offset + r * s.pitch + c] != canary)
                        return false;
            }
        }
        return true;
    }

    // Uses this image's shapes for both buffers, so the other must have the same format, geometry
    // and lead. Padding is left out here; padding_intact covers it.
    bool same_rows(const padded_image& other) const
    {
        for (int i = 0; i < plane_count_; ++i) {
            const plane_shape& s = shapes_[static_cast<std::size_t>(i)];
            for (int64_t r = 0; r < s.rows; ++r)
                if (std::memcmp(buffer_->data() + s.offset + r * s.pitch,
                                other.buffer_->data() + s.offset + r * s.pitch, static_cast<std::size_t>(s.row_bytes)) != 0)
                    return false;
        }
        return true;
    }

    const img::img_descriptor& desc() const { return desc_; }

private:
    template <typename Fn>
    void for_each_row_byte(Fn fn)
    {
        for (int i = 0; i < plane_count_; ++i) {
            const plane_shape& s = shapes_[static_cast<std::size_t>(i)];
            for (int64_t r = 0; r < s.rows; ++r)
                for (int64_t c = 0; c < s.row_bytes; ++c)
                    fn(buffer_->data()[s.offset + r * s.pitch + c]);
        }
    }

    std::unique_ptr<guarded_buffer> buffer_;
    plane_shape shapes_[4]{};
    int plane_count_ = 1;
    int32_t lead_ = 0;
    img::img_descriptor desc_{};
};

// The states run_conversion compares differ only in their concurrency: pool and CPU mask are the
// same, so both select their kernels under equal conditions.
std::unique_ptr<img_pipe::transform_state> make_state(img_pipe::parallel_dutil::worker_thread_pool* pool,
                                                      uint32_t concurrency, uint32_t cpu_mask)
{
    img_pipe::transform_state_create_params params;
    params.pool = pool;
    params.use_pool = 1;
    params.use_max_concurrency = 1;
    params.max_concurrency = concurrency;
    auto state = img_pipe::create_transform_state(params);
    img_pipe::transform_pipe_params pipe;
    pipe.cpu_level_mask = cpu_mask;
    state->select_kernels(pipe);
    return state;
}

// For a value of at least 0 and a multiple of at least 1: 5 becomes 8 for a multiple of 4, and 8
// stays 8.
int32_t round_up(int32_t v, int32_t multiple)
{
    return (v + multiple - 1) / multiple * multiple;
}

} // namespace

// When no kernel ran, the other two flags still hold their initial false, so only the first words
// mean anything.
std::string bench_result::describe() const
{
    return std::string(ran ? "ran" : "no kernel") + (striped_equal ? ", striped == whole" : ", striped != whole") +
           (padding_intact ? ", padding intact" : ", padding written");
}

std::vector<bench_geometry> bench_geometries(const img_pipe::kernel_entry& row)
{
    std::vector<bench_geometry> out;
    // A multiple of 0 in the table counts as 1, since round_up divides by it.
    const int32_t mw = std::max(row.width_multiple, 1);
    const int32_t mh = std::max(row.height_multiple, 1);
    const auto add = [&](int32_t w, int32_t h, int32_t p, int32_t offset = 0) {
        const bench_geometry g{round_up(std::max(w, 1), mw), round_up(std::max(h, 1), mh), p, offset};
        // Rounding can make different requests equal: with a minimum width of 2 and a multiple of
        // 8, the widths 2, 4 and 7 all become 8, and only the first is kept.
        if (std::none_of(out.begin(), out.end(), [&](const bench_geometry& o) {
                return o.width == g.width && o.height == g.height && o.padding == g.padding &&
                       o.dst_offset == g.dst_offset;
            }))
            out.push_back(g);
    };
    // Small widths at small heights and at a height that is split into
    // stripes, with and without row padding; then one large image.
    for (int32_t w : {row.min_width, row.min_width + 2, row.min_width + 5})
        for (int32_t h : {row.min_height, row.min_height + 3, 259})
            for (int32_t p : {0, 3})
                add(w, h, p);
    add(333, 259, 1);
    // Destination starts at odd and at 16-byte-shifted addresses.
    for (int32_t offset : {1, 7, 16})
        add(row.min_width + 2, 259, 3, offset);
    return out;
}

bench_result run_conversion(uint32_t dst_fourcc, uint32_t src_fourcc, const bench_geometry& g, uint32_t cpu_mask,
                            uint32_t seed)
{
    // Created by the first call and kept for all later ones, so the four threads are not started
    // again for each conversion.
    static img_pipe::work_pool_ref pool = [] {
        img_pipe::pool_create_params p;
        p.name = "kbench";
        p.thread_count = 4;
        return img_pipe::create_work_pool(p);
    }();
    const auto whole_state = make_state(pool.get(), 1, cpu_mask);
    const auto striped_state = make_state(pool.get(), 4, cpu_mask);

    padded_image src(src_fourcc, g);
    src.fill(seed);
    // Both outputs share geometry and offset, as same_rows requires; the source gets no lead, so
    // only the destination's start moves.
    padded_image whole(dst_fourcc, g, g.dst_offset);
    padded_image striped(dst_fourcc, g, g.dst_offset);
    bench_result result;
    result.ran = img_pipe::functions::transform_image(*whole_state, whole.desc(), src.desc());
    // Without a kernel there is nothing to compare, and the other flags stay false.
    if (!result.ran)
        return result;
    // Source and CPU mask are those of the first run, so a difference in the rows comes from the
    // split into stripes.
    img_pipe::functions::transform_image(*striped_state, striped.desc(), src.desc());
    result.striped_equal = whole.same_rows(striped);
    result.padding_intact = whole.padding_intact() && striped.padding_intact();
    return result;
}

} // namespace orv_test
