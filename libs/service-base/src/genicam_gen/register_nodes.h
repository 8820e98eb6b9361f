// The five register node records: IntReg, FloatReg, StringReg, MaskedIntReg
// and Register. Each is the common register part plus the elements of its
// kind, in the order the XML writer emits them.
#pragma once

#include "genicam_gen/node_base.h"

#include <variant>

namespace genicam_gen {

struct IntReg : register_base {
    std::optional<GenICam::Sign_t> Sign;
    GenICam::Endianess_t Endianess = GenICam::Endianess_t::LittleEndian;
    std::string Unit;
    std::optional<GenICam::IntRepresentation_t> Representation;
    link_list pSelected;

    friend bool operator==(const IntReg&, const IntReg&) = default;
};

struct FloatReg : register_base {
    GenICam::Endianess_t Endianess = GenICam::Endianess_t::LittleEndian;
    std::string Unit;
    std::optional<GenICam::FloatRepresentation_t> Representation;
    std::optional<GenICam::DisplayNotation_t> DisplayNotation;
    std::optional<std::int64_t> DisplayPrecision;

    friend bool operator==(const FloatReg&, const FloatReg&) = default;
};

struct StringReg : register_base {
    friend bool operator==(const StringReg&, const StringReg&) = default;
};

/// A single bit number (element Bit) or an LSB/MSB range.
using bit_position = std::variant<std::uint64_t, bit_range>;

struct MaskedIntReg : register_base {
    bit_position Bit = std::uint64_t{0};
    std::optional<GenICam::Sign_t> Sign;
    GenICam::Endianess_t Endianess = GenICam::Endianess_t::LittleEndian;
    std::string Unit;
    std::optional<GenICam::IntRepresentation_t> Representation;
    link_list pSelected;

    friend bool operator==(const MaskedIntReg&, const MaskedIntReg&) = default;
};

struct Register : register_base {
    friend bool operator==(const Register&, const Register&) = default;
};

} // namespace genicam_gen
