// The two constant plan tables (conversions, in-place adjustments), the plan
// lookup and the supported-format lists read from them.
#pragma once

#include "img_pipe/transform_plan.h"

#include <cstdint>
#include <span>
#include <vector>

namespace img_pipe {

std::span<const transform_plan_entry> conversion_plan_table() noexcept;
std::span<const unary_plan_entry> inplace_plan_table() noexcept;

/// The plan of the first row that holds src and dst (valid = 1), or the
/// all-zero plan.
transform_plan find_plan(const image_key& dst, const image_key& src);
transform_plan find_unary_plan(const image_key& img);

struct plan_query {
    uint8_t step_flags[plan_flag_count] = {};
    uint64_t scratch_size = 0; ///< for the 256 x 256 probe
    bool exists = false;
};

/// Plans a 256 x 256 probe of the pair without any state.
plan_query query_plan(uint32_t dst_fourcc, uint32_t src_fourcc);
plan_query query_unary_plan(uint32_t fourcc);

/// Formats without duplicates, in order of first appearance; rows marked
/// for leaving out are skipped. dst = 0: every source.
std::vector<uint32_t> list_sources(uint32_t dst);
/// src = 0: "BGR4", "RGB6", "Y800", "Y16 ", then every destination.
std::vector<uint32_t> list_destinations(uint32_t src);
std::vector<uint32_t> list_inplace_formats();

} // namespace img_pipe
