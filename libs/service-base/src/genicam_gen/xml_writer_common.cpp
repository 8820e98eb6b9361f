// The parts of the XML writer shared by all kinds: the common node part, the
// common register part and the root element of a generated document.
#include "genicam_gen/xml_element_writer.h"
#include "genicam_gen/xml_name.h"
#include "genicam_gen/xml_writer.h"

namespace genicam_gen {

namespace {

// Used as the document's default namespace and repeated as the first half of
// genapi_schema_location, so a change of schema version has to be made in both.
constexpr const char* genapi_namespace = "http://www.genicam.org/GenApi/Version_1_1";
constexpr const char* schema_instance_namespace = "http://www.w3.org/2001/XMLSchema-instance";
// The attribute takes pairs of a namespace and the place of its schema, split by a space. The
// first half must stay equal to genapi_namespace, or a validator finds no schema for the
// document's elements.
constexpr const char* genapi_schema_location =
    "http://www.genicam.org/GenApi/Version_1_1 http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd";

} // namespace

// Renames the element and adds to it but does not clear it, so the caller must have emptied it
// first; a second call on the same element would write the common part twice. The order of the
// statements sets the order of the children, so a new one belongs at its place in the schema's
// order.
void write_node_base_xml(pugi::xml_node element, const char* element_name, const node_base& node)
{
    if (!element)
        return;
    element.set_name(element_name);
    xml_element_writer out(element);
    out.attribute("Name", node.Name);
    if (node.NameSpace)
        out.attribute("NameSpace", enum_text(*node.NameSpace));
    if (node.MergePriority)
        out.attribute("MergePriority", enum_text(*node.MergePriority));
    if (node.ExposeStatic)
        out.attribute("ExposeStatic", enum_text(*node.ExposeStatic));
    // The wrapper element is made only when there is at least one child to put in it, so a node
    // without extensions gets no empty Extension.
    if (!node.Extension.empty()) {
        xml_element_writer extension(element.append_child("Extension"));
        for (const auto& child : node.Extension)
            extension.always(child.element_name.c_str(), child.element_text);
    }
    out.if_not_empty("ToolTip", node.ToolTip);
    out.if_not_empty("Description", node.Description);
    out.if_not_empty("DisplayName", node.DisplayName);
    out.if_set("Visibility", node.Visibility);
    out.if_not_empty("DocuURL", node.DocuURL);
    out.if_set("IsDeprecated", node.IsDeprecated);
    // The test asks whether an ID was given, not whether it is nonzero, so an ID of 0 that was set
    // is still written. The text is hexadecimal, hence format_hex.
    if (node.EventID)
        out.always("EventID", format_hex(*node.EventID));
    out.if_not_empty("pIsImplemented", node.pIsImplemented);
    out.if_not_empty("pIsAvailable", node.pIsAvailable);
    out.if_not_empty("pIsLocked", node.pIsLocked);
    out.if_not_empty("pBlockPolling", node.pBlockPolling);
    out.if_set("ImposedAccessMode", node.ImposedAccessMode);
    out.each("pError", node.pError);
    out.if_not_empty("pAlias", node.pAlias);
    out.if_not_empty("pCastAlias", node.pCastAlias);
}

// Like write_node_base_xml, this clears nothing and must run once per element, after the common
// part.
void write_register_base_xml(pugi::xml_node element, const register_base& node)
{
    if (!element)
        return;
    xml_element_writer out(element);
    out.if_set("Streamable", node.Streamable);
    // Address, pAddress and pIndex may be repeated and mixed. GenApi adds up what they contribute,
    // so no entry may be merged away or dropped: addresses 0x100 and 0x20 together mean 0x120.
    for (const auto address : node.Address)
        out.always("Address", format_address(address));
    out.each("pAddress", node.pAddress);
    // The element's text names the node that supplies the index, and the attribute gives the step
    // it is multiplied by: index value 3 with Offset 0x10 adds 0x30 to the address. The two tests
    // are independent, so an index that carries both a fixed and a linked offset gets both
    // attributes.
    for (const auto& index : node.pIndex) {
        auto child = out.always("pIndex", index.pIndex.name);
        if (index.Offset)
            child.append_attribute("Offset").set_value(format_address(*index.Offset).c_str());
        if (!index.pOffset.name.empty())
            child.append_attribute("pOffset").set_value(index.pOffset.name.c_str());
    }
    // The schema requires an address; a register that was given none sits at 0.
    if (node.Address.empty() && node.pAddress.empty() && node.pIndex.empty())
        out.always("Address", "0x0");
    // Length is required too: a field that holds nothing is written with its value.
    if (node.Length.kind == value_kind::link)
        out.always("pLength", node.Length.link.name);
    else
        out.always("Length", format_unsigned(node.Length.Value));
    out.always("AccessMode", enum_text(node.AccessMode));
    // A register without a port link refers to a port node called "Device", so the document needs
    // a node of that name for the reference to resolve.
    out.always("pPort", node.pPort.name.empty() ? std::string("Device") : node.pPort.name);
    out.if_set("Cachable", node.Cachable);
    out.if_set("PollingTime", node.PollingTime);
    out.each("pInvalidator", node.pInvalidator);
}

void write_document_info_xml(pugi::xml_node element, const document_info& info)
{
    if (!element)
        return;
    reset_element(element, "RegisterDescription");
    xml_element_writer out(element);
    // Model and vendor names go through to_xml_name, while the ToolTip below is written as it was
    // given.
    out.attribute("ModelName", to_xml_name(info.ModelName));
    out.attribute("VendorName", to_xml_name(info.VendorName));
    if (!info.ToolTip.empty())
        out.attribute("ToolTip", info.ToolTip);
    out.attribute("StandardNameSpace", enum_text(info.StandardNameSpace));
    // The schema version is fixed and has to match the 1_1 in genapi_namespace. The MajorVersion,
    // MinorVersion and SubMinorVersion further down come from the record and are independent of
    // it.
    out.attribute("SchemaMajorVersion", "1");
    out.attribute("SchemaMinorVersion", "1");
    out.attribute("SchemaSubMinorVersion", "0");
    out.attribute("MajorVersion", format_unsigned(info.MajorVersion));
    out.attribute("MinorVersion", format_unsigned(info.MinorVersion));
    out.attribute("SubMinorVersion", format_unsigned(info.SubMinorVersion));
    // Each GUID is built from its iterator range, so its length comes from the container and no
    // terminating zero is needed.
    out.attribute("ProductGuid", std::string(info.ProductGuid.begin(), info.ProductGuid.end()));
    out.attribute("VersionGuid", std::string(info.VersionGuid.begin(), info.VersionGuid.end()));
    out.attribute("xmlns", genapi_namespace);
    // Declares the xsi prefix that the next attribute uses; without it xsi:schemaLocation would
    // have an unbound prefix.
    out.attribute("xmlns:xsi", schema_instance_namespace);
    out.attribute("xsi:schemaLocation", genapi_schema_location);
}

} // namespace genicam_gen
