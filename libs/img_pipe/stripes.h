// Horizontal stripes of an image for parallel kernel runs: how many stripes
// and how tall, and the descriptor of one stripe with the flags that tell a
// neighbourhood kernel which rows beyond its stripe it may read.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace img_pipe {

struct stripe_split {
    uint64_t count = 0; ///< 0: the image is not split
    uint64_t rows = 0;  ///< rows of every stripe but the last, a multiple of 4 and at least 64

    friend bool operator==(const stripe_split&, const stripe_split&) = default;
};

/// Stripes for rows rows on at most threads threads; (0, 0) for one thread or
/// 127 rows or fewer, or when no split gives stripes of 64 rows or more.
stripe_split compute_stripes(uint64_t rows, uint64_t threads) noexcept;

/// Stripes that `workers` threads (the count of compute_stripes) claim one
/// at a time: about `stripes_per_worker` (see stripes.cpp) per thread, of at
/// least 64 rows and a multiple of 4, the last taking the rest; (0, 0) for
/// fewer than two workers or an image compute_stripes does not split. Many
/// small stripes keep every thread busy to the end when some threads start
/// late or run slower (a machine shared with other work), where one stripe
/// per thread waits for the slowest.
stripe_split compute_claimed_stripes(uint64_t rows, uint64_t workers) noexcept;

/// Stripe index of img: stripe_rows tall (the last stripe takes the rest),
/// size by the image size rule, planes advanced by their vertical
/// subsampling, flags telling which neighbouring rows belong to the image.
img::img_descriptor make_stripe(const img::img_descriptor& img, uint64_t index, uint64_t stripe_rows,
                                bool last) noexcept;

} // namespace img_pipe
