// Generator of the synthetic description used by the load benchmark.
#include "synthetic_description.h"

#include <fmt/format.h>

#include <iterator>

namespace genicam_bench {

// Appends the XML piece by piece to one string, with elements free to name nodes that come later
// in the text. The counts follow from the feature number alone: 1000 features give 1000 registers,
// 1000 Integers, 500 Floats, 50 Enumerations and 100 selectors, plus 20 categories under Root.
// With 0 features, Root and the Group stay empty.
std::string make_synthetic_description(std::size_t feature_count)
{
    constexpr std::size_t features_per_category = 50;
    constexpr std::size_t features_per_selector = 10;
    std::string xml;
    auto out = std::back_inserter(xml);
    fmt::format_to(out, R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Synthetic" VendorName="Bench" StandardNameSpace="U3V" SchemaMajorVersion="1"
  SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="01234567-89AB-CDEF-0123-456789ABCDEF" VersionGuid="01234567-89AB-CDEF-0123-456789ABCDEF">
<Category Name="Root" NameSpace="Standard">
)");
    // Rounds the category count up: 120 features give categories 0, 1 and 2, as 2 * 50 is below
    // 120 and 3 * 50 is not. The loop that defines the categories must keep this same bound, or
    // Root would link to a missing one.
    for (std::size_t category = 0; category * features_per_category < feature_count; ++category) {
        fmt::format_to(out, "  <pFeature>Category{}</pFeature>\n", category);
    }
    // Every feature below names these two nodes, in pIsLocked and through its register's pPort.
    fmt::format_to(out, "</Category>\n<Boolean Name=\"TLParamsLocked\"><Value>false</Value></Boolean>\n"
                        "<Port Name=\"Device\"/>\n");
    for (std::size_t category = 0; category * features_per_category < feature_count; ++category) {
        fmt::format_to(out, "<Category Name=\"Category{}\"><DisplayName>Category {}</DisplayName>\n", category,
                       category);
        // The first bound cuts the last category short: with 120 features, category 2 lists only
        // 100 to 119.
        for (std::size_t feature = category * features_per_category;
             feature < feature_count && feature < (category + 1) * features_per_category; ++feature) {
            fmt::format_to(out, "  <pFeature>Feature{}</pFeature>\n", feature);
        }
        fmt::format_to(out, "</Category>\n");
    }
    fmt::format_to(out, "<Group Comment=\"Features\">\n");
    for (std::size_t feature = 0; feature < feature_count; ++feature) {
        // Registers are 4 bytes long and 4 bytes apart, so they never overlap: Feature3Reg sits at
        // 0x1000C. Text added here must double any literal brace, since fmt reads single ones as
        // arguments.
        fmt::format_to(out, R"(<IntReg Name="Feature{0}Reg">
  <Description>Register behind Feature{0}; read and written by the feature, polled while streaming.</Description>
  <Visibility>Invisible</Visibility>
  <Address>0x{1:X}</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Cachable>WriteThrough</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>{2}
  <TestValue>{0}</TestValue>
</IntReg>
<Integer Name="Feature{0}" NameSpace="Standard">
  <ToolTip>Feature {0} of the synthetic camera.</ToolTip>
  <Description>Feature {0} controls one aspect of image acquisition; it cannot be changed while the camera streams.</Description>
  <DisplayName>Feature {0}</DisplayName><Visibility>Expert</Visibility><Streamable>Yes</Streamable>
  <pIsLocked>TLParamsLocked</pIsLocked><pValue>Feature{0}Reg</pValue>
</Integer>
)",
                       feature, 0x10000 + 4 * feature,
                       feature % 25 == 0 ? "<PollingTime>1000</PollingTime>" : "");
        if (feature % 2 == 0) {
            fmt::format_to(out, R"(<Float Name="Feature{0}Ratio"><ToolTip>Ratio of feature {0}.</ToolTip>
  <Min>0.0</Min><Max>100.0</Max><pInvalidator>Feature{0}</pInvalidator><Value>1.5</Value></Float>
)",
                           feature);
        }
        if (feature % 20 == 0) {
            fmt::format_to(out, R"(<Enumeration Name="Feature{0}Mode"><Value>0</Value>
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="Once"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Continuous"><Value>2</Value></EnumEntry><EnumEntry Name="Auto"><Value>3</Value></EnumEntry>
</Enumeration>
)",
                           feature);
        }
        // A selector carries the number of the first feature in its block, so the names run
        // Selector0, Selector10, Selector20. Its range of 0 to 9 matches a full block; with 25
        // features, Selector20 selects just 20 to 24.
        if (feature % features_per_selector == 0) {
            fmt::format_to(out, "<Integer Name=\"Selector{}\"><Min>0</Min><Max>9</Max><Value>0</Value>", feature);
            for (std::size_t selected = feature; selected < feature + features_per_selector && selected < feature_count;
                 ++selected) {
                fmt::format_to(out, "<pSelected>Feature{}</pSelected>", selected);
            }
            fmt::format_to(out, "</Integer>\n");
        }
    }
    fmt::format_to(out, "</Group>\n</RegisterDescription>\n");
    return xml;
}

// Reopens the base document's Group, appends the chained selectors, the views and the SwissKnives,
// then closes it again. selector_count must not be 0, as it is used as a divisor and a modulus.
std::string make_selector_heavy_description(std::size_t feature_count, std::size_t selector_count,
                                            std::size_t invalidators_per_feature)
{
    std::string xml = make_synthetic_description(feature_count);
    // Cuts off both closing tags, so this depends on how make_synthetic_description ends its text.
    const auto tail = xml.rfind("</Group>");
    xml.resize(tail);
    auto out = std::back_inserter(xml);
    // The division rounds down: 1000 features over 32 selectors give blocks of 31, which leaves
    // features 992 to 999 outside every BlockSelector.
    const std::size_t selected_per_selector = feature_count / selector_count;
    for (std::size_t selector = 0; selector < selector_count; ++selector) {
        fmt::format_to(out, R"(<Integer Name="BlockSelector{0}" NameSpace="Standard">
  <ToolTip>Selects which block {0} feature is controlled.</ToolTip>
  <Min>0</Min><Max>15</Max><Value>0</Value>
)",
                       selector);
        for (std::size_t selected = selector * selected_per_selector;
             selected < (selector + 1) * selected_per_selector && selected < feature_count; ++selected) {
            fmt::format_to(out, "  <pSelected>Feature{}</pSelected>\n", selected);
        }
        // Selectors nest: each selects the next one, as a set selector selects
        // the per-set selectors of real cameras.
        if (selector + 1 < selector_count) {
            // The last selector links to none, so the chain ends instead of forming a cycle.
            fmt::format_to(out, "  <pSelected>BlockSelector{}</pSelected>\n", selector + 1);
        }
        fmt::format_to(out, "</Integer>\n");
    }
    // Each feature view names several selectors (spread over all of them) as
    // invalidators, so every selector invalidates hundreds of nodes.
    for (std::size_t feature = 0; feature < feature_count; ++feature) {
        fmt::format_to(out, "<Integer Name=\"Feature{0}View\"><pValue>Feature{0}</pValue>\n", feature);
        for (std::size_t k = 0; k < invalidators_per_feature; ++k) {
            // The step of 13 shares no factor with 32, so 12 invalidators are 12 different
            // selectors: feature 0 names 0, 13, 26, 7, 20 and so on, while feature 1 starts at 7.
            // A selector_count divisible by 13 would repeat the same one.
            fmt::format_to(out, "  <pInvalidator>BlockSelector{}</pInvalidator>\n",
                           (feature * 7 + k * 13) % selector_count);
        }
        fmt::format_to(out, "</Integer>\n");
        if (feature % 4 == 0) {
            // The modulo wraps the neighbours so that the last features still name existing views:
            // with 1001 features, Feature1000Time reads views 1000, 0 and 1. C comes from an
            // unsigned register, so C + 1 cannot be 0.
            fmt::format_to(out, R"(<SwissKnife Name="Feature{0}Time">
  <pVariable Name="A">Feature{0}View</pVariable><pVariable Name="B">Feature{1}View</pVariable>
  <pVariable Name="C">Feature{2}View</pVariable><Formula>(A * 4 + B) / (C + 1)</Formula>
</SwissKnife>
)",
                           feature, (feature + 1) % feature_count, (feature + 2) % feature_count);
        }
    }
    // Restores the two closing tags removed above.
    fmt::format_to(out, "</Group>\n</RegisterDescription>\n");
    return xml;
}

} // namespace genicam_bench
