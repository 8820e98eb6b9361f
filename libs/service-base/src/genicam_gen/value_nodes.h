// The node records that hold or link a single value: Port, Boolean, String,
// Command, Integer and Float.
#pragma once

#include "genicam_gen/node_base.h"

namespace genicam_gen {

// Plain data records for six node kinds, with no behaviour beyond a defaulted comparison that
// covers the common base part and every field. A field of type value_or_link holds either a
// literal or the name of another node, while an optional field keeps "absent" apart from a present
// zero or No. The read_node_xml specialisations fill the records from XML elements.
struct Port : node_base {
    link_list pInvalidator;
    value_or_link<std::uint64_t> ChunkID;
    std::optional<GenICam::YesNo_t> CacheChunkData;

    friend bool operator==(const Port&, const Port&) = default;
};

struct Boolean : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    value_or_link<bool> Value;
    // Unset differs from 0 here, so two records that differ only in a missing against a zero
    // OnValue compare unequal.
    std::optional<std::int64_t> OnValue;
    std::optional<std::int64_t> OffValue;
    link_list pSelected;

    friend bool operator==(const Boolean&, const Boolean&) = default;
};

struct String : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    value_or_link<std::string> Value;

    friend bool operator==(const String&, const String&) = default;
};

struct Command : node_base {
    link_list pInvalidator;
    value_or_link<std::int64_t> Value;
    value_or_link<std::int64_t> CommandValue;
    std::optional<std::uint64_t> PollingTime;

    friend bool operator==(const Command&, const Command&) = default;
};

struct Integer : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    // The pValueCopy elements are kept in two lists so that their place
    // before or after pValue survives a read and a write.
    link_list pValueCopyBefore;
    // The reader fills the two copy lists only when this field is a link, because it looks for the
    // copies beside pValue.
    value_or_link<std::int64_t> Value;
    link_list pValueCopyAfter;
    value_or_link<std::int64_t> Min;
    value_or_link<std::int64_t> Max;
    value_or_link<std::int64_t> Inc;
    std::string Unit;
    std::optional<GenICam::IntRepresentation_t> Representation;
    // Comparison is by position, so {1, 2} and {2, 1} make two records unequal.
    std::vector<std::int64_t> ValidValueSet;
    link_list pSelected;

    friend bool operator==(const Integer&, const Integer&) = default;
};

struct Float : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    value_or_link<double> Value;
    value_or_link<double> Min;
    value_or_link<double> Max;
    value_or_link<double> Inc;
    std::string Unit;
    std::optional<GenICam::FloatRepresentation_t> Representation;
    std::optional<GenICam::DisplayNotation_t> DisplayNotation;
    std::optional<std::int64_t> DisplayPrecision;

    friend bool operator==(const Float&, const Float&) = default;
};

} // namespace genicam_gen
