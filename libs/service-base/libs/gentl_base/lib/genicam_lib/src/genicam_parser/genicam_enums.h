// The enumerations of GenICam element values. The parser's nodes and the
// document generator's records share this one numbering; the text of each
// value is its enumerator name except where a comment says otherwise.
#pragma once

#include <cstdint>

namespace GenICam {

// Note the order: Yes is 0.
enum class YesNo_t : std::uint32_t { Yes = 0, No = 1 };
enum class Access_t : std::uint8_t { RW = 0, RO = 1, WO = 2 };
enum class CachingMode_t : std::uint8_t { WriteThrough = 0, WriteAround = 1, NoCache = 2 };
enum class Sign_t : std::uint8_t { Signed = 0, Unsigned = 1 };
enum class Endianess_t : std::uint8_t { LittleEndian = 0, BigEndian = 1 };
enum class Slope_t { Increasing = 0, Decreasing = 1, Varying = 2, Automatic = 3 };
enum class IntRepresentation_t {
    Linear = 0,
    Logarithmic = 1,
    Boolean = 2,
    PureNumber = 3,
    HexNumber = 4,
    IPV4Address = 5,
    MACAddress = 6,
};
enum class FloatRepresentation_t { Linear = 0, Logarithmic = 1, PureNumber = 2 };
enum class DisplayNotation_t { Automatic = 0, Fixed = 1, Scientific = 2 };
enum class Visibility_t { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3 };
enum class NameSpace_t { Custom = 0, Standard = 1 };
// Texts "-1", "0" and "+1".
enum class MergePriority_t { Low = 0, Normal = 1, High = 2 };
enum class StandardNameSpace_t { None = 0, IIDC = 1, GEV = 2, CL = 3, U3V = 4, CXP = 5, CLHS = 6 };

} // namespace GenICam
