// The 5x5 window measures of the vector sharpen/denoise kernels, for any
// lane layout: a block's samples x0 .. x0 + N - 1 need columns x0 - 2 ..
// x0 + N + 1 of five rows, taken as two loads a row (from x0 - 2 and from
// x0 + 2, both inside the row for every block). The rows are added column
// by column first; the window sum then adds five neighbouring columns, the
// horizontal gradient takes the middle rows' columns x + 1 less x - 1, the
// vertical one row y + 1 less row y - 1 over columns x - 1 .. x + 1.
// `Lanes` gives the vector type and its load (samples from a column on,
// widened to the lanes), add, sub and shifted<k> (samples x0 - 2 + k on,
// k = 1..3, from the two loads). Included only by kernel files compiled for
// a vector instruction set; everything here has internal linkage.
#pragma once

#include <cstdint>

namespace img_pipe {
namespace {

template <class Lanes>
struct window_span {
    typename Lanes::vector from_left;  ///< samples x0 - 2 on
    typename Lanes::vector from_right; ///< samples x0 + 2 on
};

template <class Lanes>
inline __attribute__((always_inline)) window_span<Lanes> row_span(const uint8_t* row, int64_t x0)
{
    return {Lanes::load(row, x0 - 2), Lanes::load(row, x0 + 2)};
}

template <class Lanes>
inline __attribute__((always_inline)) window_span<Lanes> operator+(window_span<Lanes> a, window_span<Lanes> b)
{
    return {Lanes::add(a.from_left, b.from_left), Lanes::add(a.from_right, b.from_right)};
}

template <class Lanes>
inline __attribute__((always_inline)) window_span<Lanes> operator-(window_span<Lanes> a, window_span<Lanes> b)
{
    return {Lanes::sub(a.from_left, b.from_left), Lanes::sub(a.from_right, b.from_right)};
}

/// Samples x0 - 2 + k on (k = 0..4).
template <int k, class Lanes>
inline __attribute__((always_inline)) typename Lanes::vector tap(window_span<Lanes> s)
{
    if constexpr (k == 0)
        return s.from_left;
    else if constexpr (k == 4)
        return s.from_right;
    else
        return Lanes::template shifted<k>(s.from_left, s.from_right);
}

template <class Lanes>
struct window_measures {
    typename Lanes::vector sum, gx, gy, centre;
};

template <class Lanes>
inline __attribute__((always_inline)) typename Lanes::vector five_columns(window_span<Lanes> s)
{
    return Lanes::add(Lanes::add(Lanes::add(tap<0>(s), tap<1>(s)), Lanes::add(tap<2>(s), tap<3>(s))), tap<4>(s));
}

/// Sum of the 25 samples around each sample of the block at x0.
template <class Lanes>
inline __attribute__((always_inline)) typename Lanes::vector window_sum(const uint8_t* const rows[5], int64_t x0)
{
    return five_columns(row_span<Lanes>(rows[0], x0) + row_span<Lanes>(rows[1], x0) + row_span<Lanes>(rows[2], x0) +
                        row_span<Lanes>(rows[3], x0) + row_span<Lanes>(rows[4], x0));
}

/// Sum, gradients and centre sample of the block at x0.
template <class Lanes>
inline __attribute__((always_inline)) window_measures<Lanes> window_at(const uint8_t* const rows[5], int64_t x0)
{
    const window_span<Lanes> r1 = row_span<Lanes>(rows[1], x0), r2 = row_span<Lanes>(rows[2], x0),
                             r3 = row_span<Lanes>(rows[3], x0);
    const window_span<Lanes> middle = r1 + r2 + r3;
    const window_span<Lanes> rise = r3 - r1;
    return {five_columns(middle + row_span<Lanes>(rows[0], x0) + row_span<Lanes>(rows[4], x0)),
            Lanes::sub(tap<3>(middle), tap<1>(middle)), Lanes::add(Lanes::add(tap<1>(rise), tap<2>(rise)), tap<3>(rise)),
            tap<2>(r2)};
}

} // namespace
} // namespace img_pipe
