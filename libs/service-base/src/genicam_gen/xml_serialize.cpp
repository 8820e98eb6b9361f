// Printing a generated document into a string, and writing it to a file.
#include "genicam_gen/xml_serialize.h"

#include "gds_helper/file_replace.h"

#include <pugixml.hpp>

namespace genicam_gen {

namespace {

/// Collects pugixml's output chunks into one string.
class xml_string_writer final : public pugi::xml_writer {
public:
    explicit xml_string_writer(std::string& text) : text_(text) {}
    void write(const void* data, size_t size) override { text_.append(static_cast<const char*>(data), size); }

private:
    std::string& text_;
};

} // namespace

std::string serialize_to_string(const pugi::xml_node& document)
{
    std::string text;
    xml_string_writer writer(text);
    document.print(writer, "\t", pugi::format_indent, pugi::encoding_utf8, 0);
    return text;
}

std::error_code write_xml_file(const std::filesystem::path& path, std::string_view text)
{
    return gds_helper::replace_file_contents(path, text);
}

} // namespace genicam_gen
