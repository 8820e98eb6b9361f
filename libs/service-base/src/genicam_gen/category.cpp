// Feature-list edits of the Category record.
#include "genicam_gen/category.h"

#include <algorithm>

namespace genicam_gen {

namespace {

template <class Iterator>
Iterator find_name(Iterator first, Iterator last, std::string_view name)
{
    return std::find_if(first, last, [name](const link_elem& link) { return link.name == name; });
}

} // namespace

bool Category::has_feature(std::string_view name) const
{
    return contains_name(pFeature, name);
}

link_list::iterator Category::find_feature(std::string_view name)
{
    return find_name(pFeature.begin(), pFeature.end(), name);
}

link_list::const_iterator Category::find_feature(std::string_view name) const
{
    return find_name(pFeature.begin(), pFeature.end(), name);
}

void Category::add_feature(const link_elem& link)
{
    // Scans the whole list for each link, so `add_features` also sees the links it has just
    // appended.
    if (!has_feature(link.name))
        pFeature.push_back(link);
}

void Category::add_features(const link_list& links)
{
    for (const auto& link : links)
        add_feature(link);
}

void Category::insert_feature_before(std::string_view name, const link_elem& link)
{
    // When the name is missing, `find_feature` gives the end iterator, and inserting there is what
    // appends.
    pFeature.insert(find_feature(name), link);
}

void Category::insert_features_before(std::string_view name, const link_list& links)
{
    pFeature.insert(find_feature(name), links.begin(), links.end());
}

// Repeated calls with the same name reverse their links: from A, B, inserting X and then Y after A
// gives A, Y, X, B.
void Category::insert_feature_after(std::string_view name, const link_elem& link)
{
    auto position = find_feature(name);
    // The end iterator must not be advanced; left as it is, it makes the insert append.
    if (position != pFeature.end())
        ++position;
    pFeature.insert(position, link);
}

} // namespace genicam_gen
