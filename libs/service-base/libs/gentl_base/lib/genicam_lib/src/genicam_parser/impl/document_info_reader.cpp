// Root-element attributes of a GenICam description.
#include "genicam_parser/impl/document_info_reader.h"

#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/value_parsers.h"

#include <pugixml.hpp>

#include <algorithm>

namespace GenICam::impl {

namespace {

// Builds a document_info from the root's attributes: texts are handed over as they stand, while
// versions, GUIDs and the name space go through parsers whose failure leaves a default without any
// message.
void read_version(const pugi::xml_node& root, const char* attribute, std::uint64_t& field)
{
    if (auto value = parse_uint64(get_attribute_text(root, attribute))) {
        field = *value;
    }
}

guid_text read_guid(const pugi::xml_node& root, const char* attribute)
{
    guid_text guid;
    // Filled before parsing, so that a missing or malformed GUID still gives a full-length text.
    guid.fill('0');
    if (auto text = parse_guid(get_attribute_text(root, attribute))) {
        // Copies exactly the length of guid_text, so parse_guid has to return at least that many
        // characters.
        std::copy_n(text->begin(), guid.size(), guid.begin());
    }
    return guid;
}

} // namespace

document_info read_document_info(const pugi::xml_node& root)
{
    document_info info;
    info.model_name = get_attribute_text(root, "ModelName");
    info.vendor_name = get_attribute_text(root, "VendorName");
    info.tool_tip = get_attribute_text(root, "ToolTip");
    // An unknown name space is treated like an absent one and becomes None.
    info.standard_name_space =
        parse_StandardNameSpace_t(get_attribute_text(root, "StandardNameSpace")).value_or(StandardNameSpace_t::None);
    read_version(root, "SchemaMajorVersion", info.schema_major_version);
    read_version(root, "SchemaMinorVersion", info.schema_minor_version);
    read_version(root, "SchemaSubMinorVersion", info.schema_sub_minor_version);
    read_version(root, "MajorVersion", info.major_version);
    read_version(root, "MinorVersion", info.minor_version);
    read_version(root, "SubMinorVersion", info.sub_minor_version);
    info.product_guid = read_guid(root, "ProductGuid");
    info.version_guid = read_guid(root, "VersionGuid");
    return info;
}

} // namespace GenICam::impl
