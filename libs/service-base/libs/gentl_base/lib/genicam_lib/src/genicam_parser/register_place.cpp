#include "genicam_parser/register_place.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/register_place_source.h"

namespace GenICam {

expected<register_place> get_register_place(INode& node, std::uint32_t flags)
{
    const auto* source = dynamic_cast<const impl::register_place_source*>(&node);
    if (source == nullptr)
        return std::unexpected(make_error_code(errors::invalid_parameter));
    auto place = source->current_place(flags);
    if (!place)
        return std::unexpected(place.error());
    return register_place{place->first, place->second};
}

} // namespace GenICam
