// Generator of the synthetic description used by the load benchmark.
#include "synthetic_description.h"

#include <fmt/format.h>

#include <iterator>

namespace genicam_bench {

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
    for (std::size_t category = 0; category * features_per_category < feature_count; ++category) {
        fmt::format_to(out, "  <pFeature>Category{}</pFeature>\n", category);
    }
    fmt::format_to(out, "</Category>\n<Boolean Name=\"TLParamsLocked\"><Value>false</Value></Boolean>\n"
                        "<Port Name=\"Device\"/>\n");
    for (std::size_t category = 0; category * features_per_category < feature_count; ++category) {
        fmt::format_to(out, "<Category Name=\"Category{}\"><DisplayName>Category {}</DisplayName>\n", category,
                       category);
        for (std::size_t feature = category * features_per_category;
             feature < feature_count && feature < (category + 1) * features_per_category; ++feature) {
            fmt::format_to(out, "  <pFeature>Feature{}</pFeature>\n", feature);
        }
        fmt::format_to(out, "</Category>\n");
    }
    fmt::format_to(out, "<Group Comment=\"Features\">\n");
    for (std::size_t feature = 0; feature < feature_count; ++feature) {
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

} // namespace genicam_bench
