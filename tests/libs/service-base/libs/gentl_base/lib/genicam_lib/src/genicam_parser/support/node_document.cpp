// Loading test documents with the parser's own node kinds.
#include "node_document.h"

#include "genicam_parser/create_genicam_doc.h"

#include <fmt/format.h>

namespace genicam_test {

std::unique_ptr<GenICam::IGenICamDoc> load_nodes(std::string_view fragment, std::uint16_t options)
{
    // The fragment lands behind the Port: "<A/>" gives "<RegisterDescription><Port
    // Name="Device"/><A/></RegisterDescription>".
    const std::string xml =
        fmt::format("<RegisterDescription><Port Name=\"Device\"/>{}</RegisterDescription>", fragment);
    auto document = GenICam::create_genicam_doc(std::string_view(xml), options);
    // A null document becomes an exception, so a caller can use the returned pointer without
    // testing it.
    if (!document) {
        throw std::runtime_error("test document does not parse");
    }
    return document;
}

} // namespace genicam_test
