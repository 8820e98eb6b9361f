// A synthetic GenICam description shaped like a large camera's: registers
// with Integer views locked during acquisition, selectors, floats,
// enumerations and a category tree, with the descriptive texts that make up
// most of a real file's size.
#pragma once

#include <cstddef>
#include <string>

namespace genicam_bench {

/// About 1 MB and 2700 nodes (plus enumeration entries) for 1000 features.
std::string make_synthetic_description(std::size_t feature_count);

} // namespace genicam_bench
