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

/// The shape that makes real descriptions slow to load: the same register
/// features, plus selectors that each select a block of features and are
/// named in pInvalidator by hundreds of features (every feature lists
/// invalidators_per_feature selectors), selectors that select further
/// selectors, and SwissKnife views that read several features.
std::string make_selector_heavy_description(std::size_t feature_count, std::size_t selector_count,
                                            std::size_t invalidators_per_feature);

} // namespace genicam_bench
