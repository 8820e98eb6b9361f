// The attributes of a generated document's root element RegisterDescription.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace genicam_gen {

enum class standard_name_space : std::uint32_t { None = 0, IIDC = 1, GEV = 2, CL = 3, U3V = 4, CXP = 5, CLHS = 6 };

/// A GUID text of exactly 36 characters, no terminator.
using guid_text = std::array<char, 36>;

/// Builds a guid_text from a 36-character literal at compile time.
consteval guid_text make_guid_text(const char (&text)[37])
{
    guid_text guid{};
    for (std::size_t i = 0; i < guid.size(); ++i)
        guid[i] = text[i];
    return guid;
}

struct document_info {
    std::string ModelName;
    std::string VendorName;
    std::string ToolTip;
    standard_name_space StandardNameSpace = standard_name_space::None;
    std::uint64_t MajorVersion = 1;
    std::uint64_t MinorVersion = 0;
    std::uint64_t SubMinorVersion = 0;
    guid_text ProductGuid = make_guid_text("0A3E0E66-BB08-4FA1-B58F-03215305DDFE");
    guid_text VersionGuid = make_guid_text("06C692DE-385C-4C1C-A997-C68F8CF841E7");

    friend bool operator==(const document_info&, const document_info&) = default;
};

/// ModelName "TestModel", VendorName "TestVendor", the rest at its defaults.
document_info sample_document_info();
/// ModelName "M", VendorName "V", the rest at its defaults.
document_info minimal_document_info();

} // namespace genicam_gen
