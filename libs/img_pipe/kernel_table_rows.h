// Kernel table rows written by format name: the sizes a row serves and the
// constant-expression builder every kernel set's tables use, and their getters.
#pragma once

#include "img_pipe/kernel_set.h"

#include "gds_helper/fourcc.h"

#include <cstdint>
#include <span>

namespace img_pipe::kernel_table {

/// Images at least min_w x min_h whose sizes are multiples of mult_w x mult_h.
struct geometry {
    int32_t min_w, min_h, mult_w, mult_h;
};

template <typename Kernel = table_kernel>
constexpr basic_kernel_entry<Kernel> row(const char (&dst)[5], const char (&src)[5], geometry g,
                                         Kernel kernel = nullptr) noexcept
{
    return {gds_helper::make_fourcc(dst), gds_helper::make_fourcc(src), g.min_w, g.min_h, g.mult_w, g.mult_h, kernel};
}

/// A table's rows as the kernel set record's table getters return them.
template <const auto& table>
std::span<const kernel_entry> getter()
{
    return table;
}

} // namespace img_pipe::kernel_table
