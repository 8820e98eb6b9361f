// Stripe split and stripe descriptors.
#include "img_pipe/stripes.h"

#include "img_pipe/fourcc_format_info.h"

namespace img_pipe {
namespace {

// Splits an image's rows into stripes for parallel work and builds the descriptor of each one.
// Both split functions round stripe heights down to a multiple of 4, and the rows left over go to
// the stripe that make_stripe is told is the last.
constexpr uint64_t min_split_rows = 128;
constexpr uint64_t min_stripe_rows = 64;
constexpr uint64_t stripes_per_worker = 8;

} // namespace

stripe_split compute_stripes(uint64_t rows, uint64_t threads) noexcept
{
    if (threads <= 1 || rows < min_split_rows)
        return {};
    // With 200 rows and 8 threads, 25 rows each is too few, so the search starts at 200 / 64 + 1 =
    // 4 stripes; 4 gives 48 rows, 3 gives 64, and the last stripe takes 72.
    uint64_t n = rows / threads < min_stripe_rows ? rows / min_stripe_rows + 1 : threads;
    for (; n > 1; --n) {
        const uint64_t s = rows / n / 4 * 4;
        if (s >= min_stripe_rows)
            return {n, s};
    }
    return {};
}

stripe_split compute_claimed_stripes(uint64_t rows, uint64_t workers) noexcept
{
    if (compute_stripes(rows, workers).count == 0)
        return {};
    // 1080 rows and 4 workers give 1080 / 32 = 33, rounded to 32 and raised to 64: 16 stripes, the
    // last of 120 rows.
    const uint64_t wanted = rows / (workers * stripes_per_worker) / 4 * 4;
    const uint64_t stripe_rows = wanted < min_stripe_rows ? min_stripe_rows : wanted;
    return {rows / stripe_rows, stripe_rows};
}

img::img_descriptor make_stripe(const img::img_descriptor& img, uint64_t index, uint64_t stripe_rows,
                                bool last) noexcept
{
    img::img_descriptor stripe = img;
    const int64_t first_row = static_cast<int64_t>(index * stripe_rows);
    stripe.height = static_cast<int32_t>(last ? img.height - first_row : static_cast<int64_t>(stripe_rows));
    stripe.size = img_size(img.fourcc, img.width, stripe.height);
    if (index == 0)
        stripe.stripe_flags |= img::stripe_rows_below_readable;
    else if (last)
        stripe.stripe_flags |= img::stripe_rows_above_readable;
    else
        stripe.stripe_flags |= img::stripe_rows_above_readable | img::stripe_rows_below_readable;
    const img::fourcc_format_info info = img::get_fourcc_format_info(img.fourcc);
    for (int i = 0; i < 4; ++i) {
        if (stripe.planes[i].data == nullptr)
            continue;
        const int64_t vdiv = info.planes[i].vdiv > 0 ? info.planes[i].vdiv : 1;
        // A plane with a vdiv of 2 advances 32 rows for image row 64.
        stripe.planes[i].data += int64_t{stripe.planes[i].pitch} * (first_row / vdiv);
    }
    return stripe;
}

} // namespace img_pipe
