// GenICam::impl::node_description: the "{} ('{}')" text that opens most parser
// messages (element name, then the Name attribute). It holds two views and is
// formatted only when a message is actually written.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam::impl {

struct node_description {
    std::string_view element_name;
    std::string_view name;
};

/// The description of an element and its Name attribute (empty when missing).
node_description describe_element(const pugi::xml_node& element);

} // namespace GenICam::impl

template <>
struct fmt::formatter<GenICam::impl::node_description> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const GenICam::impl::node_description& description, Context& context) const
    {
        return fmt::format_to(context.out(), "{} ('{}')", description.element_name, description.name);
    }
};
