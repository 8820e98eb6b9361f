// The parts of the XML reader shared by all kinds: the common node part, the
// common register part and the text lists.
#include "genicam_gen/xml_reader.h"

#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/value_parsers.h"

namespace genicam_gen {

namespace parse = GenICam::impl;

// Adds to what texts already holds instead of replacing it. Each matching child gives one entry,
// even when its text is empty, so the entry count equals the child count. A null element has no
// children and adds nothing.
void read_text_list(pugi::xml_node element, const char* name, std::vector<std::string>& texts)
{
    for (const auto child : element.children(name))
        texts.emplace_back(element_text(child));
}

// NameSpace, MergePriority and ExposeStatic are attributes of the element itself; the rest are
// child elements. Extension is appended to rather than assigned, so a record that was filled
// before would keep its old entries.
void read_node_base_xml(pugi::xml_node element, node_base& node)
{
    const xml_field_reader in(element);
    node.NameSpace = in.attribute("NameSpace", parse::parse_NameSpace);
    node.MergePriority = in.attribute("MergePriority", parse::parse_MergePriority);
    node.ExposeStatic = in.attribute("ExposeStatic", parse::parse_YesNo_t);
    // Only element children count; text placed directly in Extension is skipped.
    for (const auto child : element.child("Extension").children())
        if (child.type() == pugi::node_element)
            node.Extension.push_back({child.name(), std::string(element_text(child))});
    node.ToolTip = in.text("ToolTip");
    node.Description = in.text("Description");
    node.DisplayName = in.text("DisplayName");
    node.Visibility = in.parsed("Visibility", parse::parse_Visibility);
    node.DocuURL = in.text("DocuURL");
    node.IsDeprecated = in.parsed("IsDeprecated", parse::parse_YesNo_t);
    // Parsed as hexadecimal to match the writer, which prints this field with format_hex: 31 goes
    // out as 1F, and the text 10 means 16.
    node.EventID = in.parsed("EventID", parse::parse_hex_uint64);
    node.pIsImplemented = in.link("pIsImplemented");
    node.pIsAvailable = in.link("pIsAvailable");
    node.pIsLocked = in.link("pIsLocked");
    node.pBlockPolling = in.link("pBlockPolling");
    node.ImposedAccessMode = in.parsed("ImposedAccessMode", parse::parse_Access_t);
    node.pError = in.links("pError");
    node.pAlias = in.link("pAlias");
    node.pCastAlias = in.link("pCastAlias");
}

void read_register_base_xml(pugi::xml_node element, register_base& node)
{
    const xml_field_reader in(element);
    node.Streamable = in.parsed("Streamable", parse::parse_YesNo_t);
    // A refused text is dropped without a placeholder, so three Address children with a bad one in
    // the middle give two entries, and positions in the list need not match positions in the XML.
    for (const auto child : element.children("Address"))
        if (const auto address = parse::parse_int64(element_text(child)))
            node.Address.push_back(*address);
    node.pAddress = in.links("pAddress");
    for (const auto child : element.children("pIndex")) {
        index_elem index;
        index.pIndex.name = element_text(child);
        // Without the attribute, Offset keeps its default; a text that parse_int64 refuses leaves
        // it empty as well.
        if (const auto offset = child.attribute("Offset"))
            index.Offset = parse::parse_int64(offset.value());
        // pugixml returns an empty string for the value of a missing attribute, so no test is
        // needed and an empty name means there is no pOffset.
        index.pOffset.name = child.attribute("pOffset").value();
        node.pIndex.push_back(std::move(index));
    }
    // A Length with a refused text still counts as a value, namely 0; pLength is looked at only
    // when there is no Length child at all.
    node.Length = read_value_or_link<std::uint64_t>(element, "Length", "pLength", [](const pugi::xml_node& child) {
        return parse::parse_uint64(element_text(child)).value_or(0);
    });
    // This field always holds a mode, so a missing or refused text has to become a definite one,
    // RW.
    node.AccessMode = in.parsed("AccessMode", parse::parse_Access_t).value_or(GenICam::Access_t::RW);
    node.pPort = in.link("pPort");
    node.Cachable = in.parsed("Cachable", parse::parse_CachingMode_t);
    node.PollingTime = in.parsed("PollingTime", parse::parse_uint64);
    node.pInvalidator = in.links("pInvalidator");
}

} // namespace genicam_gen
