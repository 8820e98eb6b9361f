// A test bench for pixel kernels, shared by every kernel set's tests: runs a
// conversion through the kernel-set dispatch on buffers whose last row ends
// at an inaccessible page and whose row padding holds canary bytes, once on
// the whole image and once striped on a worker pool, and reports whether the
// two results are equal byte for byte and the padding stayed untouched.
#pragma once

#include "img_pipe/kernel_set.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv_test {

struct bench_geometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t padding = 0;    ///< bytes after every row of every plane
    int32_t dst_offset = 0; ///< extra bytes before the destination, shifting its start alignment
};

struct bench_result {
    bool ran = false;            ///< a kernel was found for the pair
    bool striped_equal = false;  ///< striped output == whole-image output
    bool padding_intact = false; ///< no canary byte before the image or in any row padding changed
    std::string describe() const;
};

/// Sizes worth running for a table row: the minimum, minimum + 2, an odd
/// size, a large one, each rounded up to the row's multiples; heights
/// include sizes that are split into stripes.
std::vector<bench_geometry> bench_geometries(const img_pipe::kernel_entry& row);

/// Converts a pseudo-random source of src_fourcc into dst_fourcc through
/// transform_image with the given CPU mask.
bench_result run_conversion(uint32_t dst_fourcc, uint32_t src_fourcc, const bench_geometry& geometry,
                            uint32_t cpu_mask, uint32_t seed = 1);

} // namespace orv_test
