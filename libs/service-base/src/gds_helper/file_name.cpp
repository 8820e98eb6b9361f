// The byte-for-byte cleaning of names that become file names.
#include "gds_helper/file_name.h"

namespace gds_helper {

std::string make_valid_filename(std::string text, char replacement)
{
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '/')
            c = replacement;
    }
    if (text == "." || text == "..")
        return {};
    return text;
}

std::string make_valid_filename(std::string_view text, char replacement)
{
    return make_valid_filename(std::string(text), replacement);
}

} // namespace gds_helper
