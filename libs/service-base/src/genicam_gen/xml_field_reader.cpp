// Child-element helpers of the XML reader.
#include "genicam_gen/xml_field_reader.h"

namespace genicam_gen {

// Gathers the texts of same-named children as links, keeping empty ones so that positions match
// the document, and turns element texts into numbers with 0 as fallback.
link_list xml_field_reader::links(const char* name) const
{
    link_list list;
    for (const auto found : element_.children(name))
        list.push_back({std::string(element_text(found))});
    return list;
}

std::int64_t lenient_integer(const pugi::xml_node& element)
{
    return element.text().as_llong(0);
}

double lenient_real(const pugi::xml_node& element)
{
    return element.text().as_double(0);
}

} // namespace genicam_gen
