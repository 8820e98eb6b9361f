// Kernel search and the dispatch steps.
#include "img_pipe/kernel_dispatch.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/image_names.h"
#include "img_pipe/profiler.h"

#include <iterator>
#include <string>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// Finds the kernel that suits an image's format and size and runs it. Most steps open a profiler
// scope, fill a parameter block, build keys with rule_key and search the state's kernel sets. The
// kernel found is then called once on the whole image or passed to run_parallel, which calls it on
// stripes. Where no kernel is found the images are left alone; only the two transform_image
// functions report this, by returning false.
class named_scope {
public:
    named_scope(const char* prefix, const img::img_descriptor& dst, const img::img_descriptor& src)
    {
        // The labels cost several string allocations, so they are built only while a profiler
        // block is current.
        if (profiler_block* block = profiler::current_block()) {
            std::string src_label;
            std::string dst_label;
            describe_image(src_label, src);
            describe_image(dst_label, dst);
            const std::string name = prefix + src_label + " -> " + dst_label;
            entry_ = profiler::begin_scope(block, name.size(), name.data());
        }
    }
    ~named_scope()
    {
        // entry_ is null when no block was current at construction, and then there is nothing to
        // end.
        if (entry_ != nullptr)
            profiler::end_scope(entry_);
    }
    // A copy would end the same entry a second time.
    named_scope(const named_scope&) = delete;
    named_scope& operator=(const named_scope&) = delete;

private:
    profiler_entry* entry_ = nullptr;
};

op_params default_op_params() noexcept
{
    return op_params{};
}

// The callable lives in this stack frame, and several callers capture their parameters by
// reference. run_parallel must therefore be done with every stripe before it returns.
template <typename Fn>
void run_maybe_parallel(const transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                        Fn fn)
{
    const parallel_dutil::func_instance<Fn> caller(std::move(fn));
    state.run_parallel(caller, dst, src);
}

using image_getter = image_op (*)(image_key);

// For operations that get the image as a whole, in one call. Without a matching kernel the image
// stays unchanged.
void run_image_op(transform_state& state, image_getter kernel_set::*slot, img::img_descriptor& img, const op_params& p)
{
    if (image_op op = find_set_op(slot, state.kernel_sets(), rule_key(img)))
        op(img, &p);
}

// A sample-by-sample operation (each output sample depends on its own input
// sample and the settings only) gives the same bytes in any horizontal
// stripes, so it runs in the demosaic's stripes on the pool: a pipeline then
// scales with threads like its slowest pass, not like its one serial pass.
// Stripes start at multiples of four rows, so a Bayer image keeps its phase.
void run_pointwise_op(transform_state& state, image_getter kernel_set::*slot, const img::img_descriptor& img,
                      const op_params& p)
{
    // The image is passed as both destination and source, so each stripe is changed in place. All
    // stripes share the one parameter block p, which lives in the calling step until run_parallel
    // returns.
    if (image_op op = find_set_op(slot, state.kernel_sets(), rule_key(img)))
        run_maybe_parallel(state, img, img, [op, &p](const img::img_descriptor& stripe, const img::img_descriptor&) {
            // The stripe arrives as const, so the operation gets a local copy of the descriptor.
            // The pixels behind it are still those of the image.
            img::img_descriptor target = stripe;
            op(target, &p);
        });
}

// For slots that hold the operation itself rather than a getter. No format or size is compared, so
// the first set with a filled slot decides, whatever the image is.
image_op first_filled(const std::vector<kernel_set>& sets, image_op kernel_set::*slot) noexcept
{
    for (const kernel_set& set : sets)
        if (set.*slot != nullptr)
            return set.*slot;
    return nullptr;
}

// Lists the 8-bit, 16-bit and float Bayer codes. The 10-bit, 12-bit and packed Bayer codes are not
// in it, so apply_bayer_whitebalance leaves those images alone.
bool is_bayer_for_whitebalance(uint32_t fourcc) noexcept
{
    for (const char* c : {"BA81", "GBRG", "GRBG", "RGGB", "BA16", "GB16", "BG16", "RG16", "BAf0", "GBf0", "BGf0",
                          "RGf0"})
        if (fourcc == make_fourcc(c[0], c[1], c[2], c[3]))
            return true;
    return false;
}

} // namespace

// The size comes from format and dimensions, not from the descriptor's size field. A buffer with
// room to spare therefore finds the same kernel as one of exact size: "Y800" at 640 by 480 gives
// the key size 307200 even if 400000 bytes are available.
image_key rule_key(const img::img_descriptor& img) noexcept
{
    return {img.fourcc, img.width, img.height, img_size(img.fourcc, img.width, img.height)};
}

// Set order comes first: a lookup in the first set wins over a table in the second. Within one set
// the tables go before the lookups. Changing either order can change which kernel runs for a pair
// of formats.
table_kernel find_table_kernel(const std::vector<kernel_set>& sets, const image_key& dst, const image_key& src)
{
    const bool same_size = dst.width == src.width && dst.height == src.height;
    for (const kernel_set& set : sets) {
        // Tables are searched only when both images have the same dimensions, so a table kernel is
        // never chosen for a scaling or cropping pair.
        if (same_size && set.tables != nullptr)
            for (std::size_t t = 0; t < set.table_count; ++t)
                if (set.tables[t] != nullptr)
                    if (table_kernel k = find_row(set.tables[t](), dst, src))
                        return k;
        // The lookup functions are asked even when the dimensions differ. They receive both
        // complete keys and have to turn down the pairs they cannot handle.
        if (set.lookups != nullptr)
            for (std::size_t l = 0; l < set.lookup_count; ++l)
                if (set.lookups[l] != nullptr)
                    if (table_kernel k = set.lookups[l](&dst, &src))
                        return k;
    }
    return nullptr;
}

namespace functions {

bool transform_image(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src)
{
    // Opened before the search, so the scope also covers the time spent looking for a kernel and
    // appears when none is found.
    named_scope scope("transform_image ", dst, src);
    const table_kernel kernel = find_table_kernel(state.kernel_sets(), rule_key(dst), rule_key(src));
    // False tells the caller that nothing was written to dst, so another route can still be tried.
    if (kernel == nullptr)
        return false;
    run_maybe_parallel(state, dst, src,
                       [kernel](const img::img_descriptor& d, const img::img_descriptor& s) { kernel(d, s); });
    return true;
}

// Asks only the parameterised lookups. A format pair known just to the plain tables gives false
// here, and the other overload does not see kernels registed in param_lookups.
bool transform_image(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                     const transform_params& params)
{
    named_scope scope("transform_image+params ", dst, src);
    const image_key dst_key = rule_key(dst);
    const image_key src_key = rule_key(src);
    for (const kernel_set& set : state.kernel_sets()) {
        if (set.param_lookups == nullptr)
            continue;
        for (std::size_t l = 0; l < set.param_lookup_count; ++l) {
            if (set.param_lookups[l] == nullptr)
                continue;
            if (const matrix_op op = set.param_lookups[l](&dst_key, &src_key)) {
                // params is captured by reference and has to stay unchanged until all stripes are
                // done.
                run_maybe_parallel(state, dst, src,
                                   [op, &params](const img::img_descriptor& d, const img::img_descriptor& s) {
                                       op(d, s, params);
                                   });
                return true;
            }
        }
    }
    return false;
}

// Returns nothing when no matrix kernel matches, so a caller cannot tell from the call whether dst
// was written.
void transform_by_matrix_to_dst(transform_state& state, const img::img_descriptor& dst,
                                const img::img_descriptor& src, const transform_params& params)
{
    profiler_scope scope("transform_by_matrix_to_dst");
    if (const matrix_op op = find_set_op(&kernel_set::get_matrix_op, state.kernel_sets(), rule_key(dst), rule_key(src)))
        run_maybe_parallel(state, dst, src, [op, &params](const img::img_descriptor& d, const img::img_descriptor& s) {
            op(d, s, params);
        });
}

void transform_by_matrix_to_dst(transform_state& state, const img::img_descriptor& dst,
                                const img::img_descriptor& src)
{
    // A named local, because the stripes refer to it; it outlives the call below, which returns
    // after run_parallel does.
    const transform_params defaults;
    transform_by_matrix_to_dst(state, dst, src, defaults);
}

void transform_by_edge_to_dst(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                              const transform_params& params)
{
    profiler_scope scope("transform_by_edge_to_dst");
    // Same course as the matrix step, but through the edge getter, so a format pair may have a
    // kernel for one and none for the other.
    if (const matrix_op op = find_set_op(&kernel_set::get_edge_op, state.kernel_sets(), rule_key(dst), rule_key(src)))
        run_maybe_parallel(state, dst, src, [op, &params](const img::img_descriptor& d, const img::img_descriptor& s) {
            op(d, s, params);
        });
}

void transform_sharpness_denoise(transform_state& state, const img::img_descriptor& dst,
                                 const img::img_descriptor& src, int32_t sharpness, int32_t denoise)
{
    profiler_scope scope("transform_sharpness_denoise");
    op_params p = default_op_params();
    p.sharpness = sharpness;
    p.denoise = denoise;
    // Here the parameter block is captured by value, and the kernel gets a pointer to the copy
    // inside the callable, not to the local p.
    if (const two_image_op op =
            find_set_op(&kernel_set::get_sharpness_denoise_op, state.kernel_sets(), rule_key(dst), rule_key(src)))
        run_maybe_parallel(state, dst, src, [op, p](const img::img_descriptor& d, const img::img_descriptor& s) {
            op(d, s, &p);
        });
}

// Runs on the whole image in one call, with a single scratch buffer that belongs to the caller.
// The buffer and factors must stay valid for the length of the call and are handed on without a
// check.
void apply_tonemapping_op(transform_state& state, img::img_descriptor& img, const tonemap_factors* factors,
                          void* scratch, uint64_t scratch_size)
{
    profiler_scope scope("apply_tonemapping");
    op_params p = default_op_params();
    p.tonemap_params = factors;
    // Points at the table storage inside state, so this operation works on state shared with other
    // steps that use the same transform_state.
    p.lut = &state.lut();
    p.scratch = scratch;
    p.scratch_size = scratch_size;
    run_image_op(state, &kernel_set::get_tonemap_op, img, p);
}

void apply_whitebalance(transform_state& state, img::img_descriptor& img, const whitebalance_settings& wb)
{
    profiler_scope scope("apply_whitebalance");
    op_params p = default_op_params();
    p.wb_enable = wb.wb_enable;
    // Copies as many gains as the settings hold, so the array in op_params must be at least that
    // long.
    std::copy(std::begin(wb.wb_gains), std::end(wb.wb_gains), p.wb_gains);
    run_pointwise_op(state, &kernel_set::get_whitebalance_op, img, p);
}

void apply_bayer_whitebalance(transform_state& state, img::img_descriptor& img, const whitebalance_settings& wb)
{
    // The format test lives here because apply_whitebalance accepts whatever format a kernel set
    // offers an operation for.
    if (is_bayer_for_whitebalance(img.fourcc))
        apply_whitebalance(state, img, wb);
}

void apply_brightness_contrast_params(transform_state& state, img::img_descriptor& img, float brightness,
                                      float contrast)
{
    profiler_scope scope("apply_brightness_contrast_params");
    // Starting from the defaults matters: the kernel receives the complete block, and the fields
    // not set here must hold neutral, known values.
    op_params p = default_op_params();
    p.brightness = brightness;
    p.contrast = contrast;
    run_pointwise_op(state, &kernel_set::get_brightness_contrast_op, img, p);
}

void apply_saturation_hue_params(transform_state& state, img::img_descriptor& img, float saturation, float hue)
{
    profiler_scope scope("apply_saturation_hue_params");
    op_params p = default_op_params();
    p.saturation = saturation;
    p.hue = hue;
    // Runs in stripes, so a kernel in this slot must work out each sample without looking at
    // neighbouring rows.
    run_pointwise_op(state, &kernel_set::get_saturation_hue_op, img, p);
}

void apply_k7m2_pixelfix(transform_state& state, img::img_descriptor& img, void* scratch, uint64_t scratch_size)
{
    profiler_scope scope("apply_k7m2_pixelfix");
    op_params p = default_op_params();
    p.scratch = scratch;
    p.scratch_size = scratch_size;
    // Takes the operation straight from the slot, with no key. The caller has to make sure that
    // the image format suits it and that the scratch memory is large enough.
    if (const image_op op = first_filled(state.kernel_sets(), &kernel_set::pixelfix_op))
        op(img, &p);
}

void apply_2x2_smooth_y8(transform_state& state, img::img_descriptor& img)
{
    profiler_scope scope("apply_2x2_smooth_y8");
    const op_params p = default_op_params();
    // Also chosen without a key, so the caller must pass an image of the format the operation
    // expects.
    if (const image_op op = first_filled(state.kernel_sets(), &kernel_set::smooth_2x2_y8_op))
        op(img, &p);
}

void transform_pol_fmt_to_visualization(transform_state& state, const img::img_descriptor& dst,
                                        const img::img_descriptor& src, int32_t mode)
{
    profiler_scope scope("transform_pol_fmt_to_visualization");
    transform_params p;
    p.polarization_mode = mode;
    // Both keys take part in the search, but the mode does not; it reaches the kernel only through
    // the parameter block. The kernel is called once on the whole image, not on stripes.
    if (const params_op op =
            find_set_op(&kernel_set::get_pol_visualization_op, state.kernel_sets(), rule_key(dst), rule_key(src)))
        op(dst, src, &p);
}

void transform_pol_accu_adi_rgb(transform_state& state, const img::img_descriptor& dst,
                                const img::img_descriptor& a, const img::img_descriptor& b,
                                const img::img_descriptor& c)
{
    profiler_scope scope("transform_pol_accu_adi_rgb");
    // Only the destination key is used in the search. The three sources are passed on unchecked,
    // so the caller must see to it that they fit dst and each other.
    if (const adi_rgb_op op = find_set_op(&kernel_set::get_pol_adi_rgb_op, state.kernel_sets(), rule_key(dst)))
        op(dst, a, b, c);
}

void transform_pwl_fccfloat_to_fcc8(transform_state& state, const img::img_descriptor& dst,
                                    const img::img_descriptor& src, const float& level)
{
    profiler_scope scope("transform_pwl_fccfloat_to_fcc8");
    transform_params p;
    // The level is copied into the local block once, so the kernel does not read the caller's
    // variable.
    p.pwl_level = level;
    if (const params_op op =
            find_set_op(&kernel_set::get_pwl_to_8bit_op, state.kernel_sets(), rule_key(dst), rule_key(src)))
        op(dst, src, &p);
}

// Needs no kernel search, since lut_context::apply takes each stripe directly. The tables are
// shared by reference between stripes and must not be changed while this runs.
void apply_lut(transform_state& state, const img::img_descriptor& img, const lut_context& tables)
{
    profiler_scope scope("apply_lut");
    // A table lookup per sample: any stripes give the whole image's bytes.
    run_maybe_parallel(state, img, img, [&tables](const img::img_descriptor& stripe, const img::img_descriptor&) {
        lut_context::apply(stripe, tables);
    });
}

} // namespace functions
} // namespace img_pipe
