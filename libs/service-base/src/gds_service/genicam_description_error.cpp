// Messages of a camera description that does not parse.
#include "gds_service/genicam_description_error.h"

#include <pugixml.hpp>

#include <string>

namespace gds_service {
namespace {

class description_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "GenICam description"; }
    std::string message(int value) const override
    {
        // pugixml's own text for each of its statuses ("Error parsing start element tag", ...).
        pugi::xml_parse_result result;
        result.status = static_cast<pugi::xml_parse_status>(value);
        return std::string("The camera's GenICam description does not parse: ") + result.description();
    }
    std::error_condition default_error_condition(int value) const noexcept override
    {
        return {value, *this};
    }
};

} // namespace

const std::error_category& genicam_description_category() noexcept
{
    // Never destroyed: a consumer's clean-up at exit (a handler it registered
    // before loading the producer) still calls in after the library's
    // static objects are gone, and its error codes name this category.
    static const auto* const category = new description_category;
    return *category;
}

std::error_code genicam_description_parse_error(int parse_status) noexcept
{
    return {parse_status, genicam_description_category()};
}

} // namespace gds_service
