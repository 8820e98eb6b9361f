// GenICam::document_info: the description's identity, read from the root
// element's attributes.
#pragma once

#include "genicam_parser/genicam_enums.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace GenICam {

/// A GUID in its 36-character text form.
using guid_text = std::array<char, 36>;

struct document_info {
    std::string_view model_name;
    std::string_view vendor_name;
    std::string_view tool_tip;
    StandardNameSpace_t standard_name_space = StandardNameSpace_t::None;
    std::uint64_t schema_major_version = 1;
    std::uint64_t schema_minor_version = 1;
    std::uint64_t schema_sub_minor_version = 0;
    std::uint64_t major_version = 0;
    std::uint64_t minor_version = 0;
    std::uint64_t sub_minor_version = 0;
    guid_text product_guid{};
    guid_text version_guid{};
};

} // namespace GenICam
