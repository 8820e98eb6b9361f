// Exact-match parsers for the enumerated GenICam texts: one table of
// (text, value) rows per enumeration and one lookup shared by all of them.
#include "genicam_parser/impl/enum_parsers.h"

#include <utility>

namespace GenICam::impl {

namespace {

// Linear search shared by the parsers below. T and N are deduced from the table, so a row can be
// added without touching a length. string_view equality compares length and characters, so a
// prefix such as "R" does not match "RW". The first matching row wins, and an empty text finds
// nothing because no table has an empty row.
template <typename T, std::size_t N>
std::optional<T> match(std::string_view text, const std::pair<std::string_view, T> (&rows)[N]) noexcept
{
    for (const auto& [row_text, value] : rows) {
        if (row_text == text)
            return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<Access_t> parse_Access_t(std::string_view text) noexcept
{
    // Static and constexpr, so the table is built at compile time and a call only walks it; the
    // row texts are literals that outlive every call.
    static constexpr std::pair<std::string_view, Access_t> rows[] = {
        {"RW", Access_t::RW}, {"RO", Access_t::RO}, {"WO", Access_t::WO}};
    return match(text, rows);
}

// No value means the text is not one of the three rows. It is not the same as NoCache, which is a
// recognised setting.
std::optional<CachingMode_t> parse_CachingMode_t(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, CachingMode_t> rows[] = {
        {"WriteThrough", CachingMode_t::WriteThrough},
        {"WriteAround", CachingMode_t::WriteAround},
        {"NoCache", CachingMode_t::NoCache}};
    return match(text, rows);
}

// An unrecognised text is not turned into Automatic here; choosing a default is left to the
// caller.
std::optional<DisplayNotation_t> parse_DisplayNotation_t(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, DisplayNotation_t> rows[] = {
        {"Automatic", DisplayNotation_t::Automatic},
        {"Fixed", DisplayNotation_t::Fixed},
        {"Scientific", DisplayNotation_t::Scientific}};
    return match(text, rows);
}

// The result keeps "not recognised" apart from LittleEndian. The LittleEndian default belongs to
// get_element_Endianess, not to this table.
std::optional<Endianess_t> parse_Endianess_t(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, Endianess_t> rows[] = {
        {"LittleEndian", Endianess_t::LittleEndian}, {"BigEndian", Endianess_t::BigEndian}};
    return match(text, rows);
}

// Narrower than the integer table below: "HexNumber" gives no value here but does give one from
// parse_IntRepresentation_t.
std::optional<FloatRepresentation_t> parse_FloatRepresentation_t(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, FloatRepresentation_t> rows[] = {
        {"Linear", FloatRepresentation_t::Linear},
        {"Logarithmic", FloatRepresentation_t::Logarithmic},
        {"PureNumber", FloatRepresentation_t::PureNumber}};
    return match(text, rows);
}

// Shares three texts with the float table but returns a different enumeration, so a row added to
// one does not appear in the other.
std::optional<IntRepresentation_t> parse_IntRepresentation_t(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, IntRepresentation_t> rows[] = {
        {"Linear", IntRepresentation_t::Linear},
        {"Logarithmic", IntRepresentation_t::Logarithmic},
        {"Boolean", IntRepresentation_t::Boolean},
        {"PureNumber", IntRepresentation_t::PureNumber},
        {"HexNumber", IntRepresentation_t::HexNumber},
        {"IPV4Address", IntRepresentation_t::IPV4Address},
        {"MACAddress", IntRepresentation_t::MACAddress}};
    return match(text, rows);
}

// Compared as text, not as numbers: "+1" gives High, while "1" and "+0" give no value.
std::optional<MergePriority_t> parse_MergePriority(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, MergePriority_t> rows[] = {
        {"-1", MergePriority_t::Low}, {"0", MergePriority_t::Normal}, {"+1", MergePriority_t::High}};
    return match(text, rows);
}

std::optional<NameSpace_t> parse_NameSpace(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, NameSpace_t> rows[] = {
        {"Custom", NameSpace_t::Custom}, {"Standard", NameSpace_t::Standard}};
    return match(text, rows);
}

std::optional<Sign_t> parse_Sign_t(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, Sign_t> rows[] = {
        {"Signed", Sign_t::Signed}, {"Unsigned", Sign_t::Unsigned}};
    return match(text, rows);
}

std::optional<Slope_t> parse_Slope_t(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, Slope_t> rows[] = {
        {"Increasing", Slope_t::Increasing},
        {"Decreasing", Slope_t::Decreasing},
        {"Varying", Slope_t::Varying},
        {"Automatic", Slope_t::Automatic}};
    return match(text, rows);
}

// "None" is a row of its own, so it gives a value that holds StandardNameSpace_t::None, whereas an
// empty text gives no value at all.
std::optional<StandardNameSpace_t> parse_StandardNameSpace_t(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, StandardNameSpace_t> rows[] = {
        {"None", StandardNameSpace_t::None}, {"IIDC", StandardNameSpace_t::IIDC},
        {"GEV", StandardNameSpace_t::GEV},   {"CL", StandardNameSpace_t::CL},
        {"U3V", StandardNameSpace_t::U3V},   {"CXP", StandardNameSpace_t::CXP},
        {"CLHS", StandardNameSpace_t::CLHS}};
    return match(text, rows);
}

std::optional<Visibility_t> parse_Visibility(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, Visibility_t> rows[] = {
        {"Beginner", Visibility_t::Beginner},
        {"Expert", Visibility_t::Expert},
        {"Guru", Visibility_t::Guru},
        {"Invisible", Visibility_t::Invisible}};
    return match(text, rows);
}

// Test the contained value, not the optional: "No" gives an optional that has a value and so
// converts to true in a condition. "true" and "1" are not accepted here; they belong to
// parse_bool.
std::optional<YesNo_t> parse_YesNo_t(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, YesNo_t> rows[] = {{"Yes", YesNo_t::Yes}, {"No", YesNo_t::No}};
    return match(text, rows);
}

// Two spellings map to each result. The optional has the same trap as parse_YesNo_t: "0" gives an
// engaged optional holding false, so a bare condition on it sees only that the text was
// recognised.
std::optional<bool> parse_bool(std::string_view text) noexcept
{
    static constexpr std::pair<std::string_view, bool> rows[] = {
        {"1", true}, {"true", true}, {"0", false}, {"false", false}};
    return match(text, rows);
}

} // namespace GenICam::impl
