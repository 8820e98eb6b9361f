// Random UUIDs from libuuid and the unique object names made of them.
#include "gds_helper/uuid.h"

#include <uuid/uuid.h>

namespace gds_helper {

uuid generate_uuid()
{
    uuid id{};
    uuid_generate_random(id.data());
    return id;
}

std::string uuid_to_string(const uuid& id)
{
    char text[37] = {};
    uuid_unparse(id.data(), text);
    return std::string(text, 36);
}

std::string generate_uuid_string()
{
    return uuid_to_string(generate_uuid());
}

std::string make_unique_object_name(std::string_view first, std::string_view second)
{
    std::string name;
    name.reserve(first.size() + second.size() + 38);
    name.append(first).append("_").append(second).append("_").append(generate_uuid_string());
    return name;
}

} // namespace gds_helper
