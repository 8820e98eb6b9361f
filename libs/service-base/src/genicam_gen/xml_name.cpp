// The name cleaner for the root attributes of generated documents.
#include "genicam_gen/xml_name.h"

namespace genicam_gen {

namespace {

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_name_char(char c)
{
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

std::string to_xml_name(std::string_view text)
{
    std::string name;
    if (text.empty())
        return name;
    name.reserve(text.size() + 1);
    if (!is_ascii_letter(text.front()))
        name.push_back('z');
    for (const char c : text)
        name.push_back(is_name_char(c) ? c : '_');
    return name;
}

} // namespace genicam_gen
