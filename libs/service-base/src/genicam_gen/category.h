// The Category record and the edits of its feature list. Callers build a
// description's category tree by adding and inserting feature links; names
// compare exactly, and only add_feature drops duplicates.
#pragma once

#include "genicam_gen/node_base.h"

#include <string_view>

namespace genicam_gen {

struct Category : node_base {
    link_list pInvalidator;
    /// The features of the category in display order.
    link_list pFeature;

    bool has_feature(std::string_view name) const;
    /// The first entry named `name`, or the end of pFeature.
    link_list::iterator find_feature(std::string_view name);
    link_list::const_iterator find_feature(std::string_view name) const;

    /// Appends the link unless pFeature already names it.
    void add_feature(const link_elem& link);
    /// add_feature for each link in order; duplicates within `links` drop too.
    void add_features(const link_list& links);
    /// Inserts before the first entry named `name`, or appends; no duplicate check.
    void insert_feature_before(std::string_view name, const link_elem& link);
    /// Inserts all links as one run before the first entry named `name`, or appends.
    void insert_features_before(std::string_view name, const link_list& links);
    /// Inserts right after the first entry named `name`, or appends.
    void insert_feature_after(std::string_view name, const link_elem& link);

    friend bool operator==(const Category&, const Category&) = default;
};

} // namespace genicam_gen
