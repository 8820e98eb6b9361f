// The component (0 blue, 1 green, 2 red) at the even and odd columns of even
// and odd rows of the 8-bit Bayer patterns, for the colour-to-Bayer
// kernels. Internal linkage.
#pragma once

#include "gds_helper/fourcc.h"

#include <cstdint>

namespace img_pipe {
namespace {

struct bayer_sites {
    int at[2][2]; // [row parity][column parity]
};

inline bool bayer_sites_of(uint32_t f, bayer_sites& out) noexcept
{
    using gds_helper::make_fourcc;
    if (f == make_fourcc("BA81"))
        out = {{{0, 1}, {1, 2}}};
    else if (f == make_fourcc("GBRG"))
        out = {{{1, 0}, {2, 1}}};
    else if (f == make_fourcc("GRBG"))
        out = {{{1, 2}, {0, 1}}};
    else if (f == make_fourcc("RGGB"))
        out = {{{2, 1}, {1, 0}}};
    else
        return false;
    return true;
}

} // namespace
} // namespace img_pipe
