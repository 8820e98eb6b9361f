// Following a feature's pValue links in a GenICam description to its register.
#include "gds_service/feature_register_ranges.h"

#include <pugixml.hpp>

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

namespace gds_service {

namespace {

// How many pValue links a feature may take to its register (Command ->
// Integer -> IntReg is two); a loop in a hostile description ends here.
constexpr int max_links = 8;

std::optional<std::uint64_t> number(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
        text.remove_suffix(1);
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool is_computed(const pugi::xml_node& reg)
{
    return reg.child("pAddress") || reg.child("IntSwissKnife") || reg.child("pIndex") || reg.child("pLength");
}

// The register's range when its address is a sum of constant Address
// elements and it has a Length.
std::optional<register_range> constant_range(const pugi::xml_node& reg)
{
    std::uint64_t address = 0;
    bool any = false;
    for (const pugi::xml_node part : reg.children("Address")) {
        const auto value = number(part.child_value());
        if (!value || *value > std::numeric_limits<std::uint64_t>::max() - address)
            return std::nullopt;
        address += *value;
        any = true;
    }
    const auto length = number(reg.child("Length").child_value());
    if (!any || !length || *length == 0)
        return std::nullopt;
    return register_range{address, *length};
}

// Files `reg` (a register, or the StructReg of the entry `named`) under
// fixed or computed.
void add_register(const pugi::xml_node& reg, const pugi::xml_node& named, feature_registers& into)
{
    if (is_computed(reg)) {
        if (const std::string_view name = named.attribute("Name").value(); !name.empty())
            into.computed.emplace_back(name);
        return;
    }
    if (const auto range = constant_range(reg))
        into.fixed.push_back(*range);
}

bool is_register(std::string_view kind)
{
    return kind == "IntReg" || kind == "MaskedIntReg" || kind == "FloatReg" || kind == "StringReg" ||
           kind == "Register" || kind == "StructReg";
}

} // namespace

feature_registers feature_register_ranges(std::string_view xml, std::span<const std::string_view> features)
{
    feature_registers ranges;
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size()))
        return ranges;
    std::unordered_map<std::string, pugi::xml_node> by_name;
    for (const pugi::xpath_node found : document.select_nodes("//*[@Name]"))
        by_name.emplace(found.node().attribute("Name").value(), found.node());
    for (const std::string_view feature : features) {
        auto node = by_name.find(std::string(feature));
        for (int link = 0; node != by_name.end() && link < max_links; ++link) {
            const std::string_view kind = node->second.name();
            if (kind == "StructEntry") {
                add_register(node->second.parent(), node->second, ranges);
                break;
            }
            if (is_register(kind)) {
                add_register(node->second, node->second, ranges);
                break;
            }
            node = by_name.find(node->second.child_value("pValue"));
        }
    }
    return ranges;
}

} // namespace gds_service
