// The parts every generator node record shares: node_base (the attributes and
// elements common to every GenICam node, EnumEntry included) and register_base
// (the elements common to the five register kinds). Field names are the XML
// names they stand for; an empty text or list, or an unset optional, means
// that the element is absent.
#pragma once

#include "genicam_gen/node_fields.h"
#include "genicam_parser/genicam_enums.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace genicam_gen {

struct node_base {
    std::string Name;
    std::optional<GenICam::NameSpace_t> NameSpace;
    std::optional<GenICam::MergePriority_t> MergePriority;
    std::optional<GenICam::YesNo_t> ExposeStatic;
    std::vector<extension_elem> Extension;
    std::string ToolTip;
    std::string Description;
    std::string DisplayName;
    std::optional<GenICam::Visibility_t> Visibility;
    std::string DocuURL;
    std::optional<GenICam::YesNo_t> IsDeprecated;
    std::optional<std::uint64_t> EventID;
    link_elem pIsImplemented;
    link_elem pIsAvailable;
    link_elem pIsLocked;
    link_elem pBlockPolling;
    std::optional<GenICam::Access_t> ImposedAccessMode;
    link_list pError;
    link_elem pAlias;
    link_elem pCastAlias;

    friend bool operator==(const node_base&, const node_base&) = default;
};

struct register_base : node_base {
    std::optional<GenICam::YesNo_t> Streamable;
    std::vector<std::int64_t> Address;
    link_list pAddress;
    std::vector<index_elem> pIndex;
    value_or_link<std::uint64_t> Length;
    GenICam::Access_t AccessMode = GenICam::Access_t::RW;
    link_elem pPort;
    std::optional<GenICam::CachingMode_t> Cachable;
    std::optional<std::uint64_t> PollingTime;
    link_list pInvalidator;

    friend bool operator==(const register_base&, const register_base&) = default;
};

} // namespace genicam_gen
