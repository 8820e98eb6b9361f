// The supported MachXO parts and their IDCODEs.
#include "libtrel/firmware_update/machxo_device_info.h"

namespace libtrel::firmware_update {

namespace {

// Resolves a MachXO part to its page count and refresh time, either from a text that contains its
// name or from the four IDCODE bytes. The IDCODE table yields just a search text, which goes
// through the name lookup, so both ways give the same record and device types can be compared.
struct device_row {
    std::int32_t device_type;
    std::string_view search_text;
    std::string_view part_name;
    std::uint32_t config_pages;
    std::uint32_t refresh_seconds;
};

constexpr device_row device_table[] = {
    {0, "LCMXO2-256", "MachXO2-256", 575, 1},       {1, "LCMXO2-640", "MachXO2-640", 1152, 1},
    {3, "LCMXO2-1200", "MachXO2-1200", 2175, 1},    {5, "LCMXO2-2000", "MachXO2-2000", 3200, 2},
    {7, "LCMXO2-4000", "MachXO2-4000", 5760, 3},    {8, "LCMXO2-7000", "MachXO2-7000", 9216, 4},
    {9, "LCMXO3L-6900", "MachXO3L-6900", 9216, 4},
};

// Several codes may name one part. The search text must occur in device_table too, or a recognised
// code still ends up as an unknown device.
struct idcode_row {
    std::array<std::uint8_t, 4> idcode;
    std::string_view search_text;
};

constexpr idcode_row idcode_table[] = {
    {{0x01, 0x2B, 0x00, 0x43}, "LCMXO2-256"},   {{0x01, 0x2B, 0x80, 0x43}, "LCMXO2-256"},
    {{0x01, 0x2B, 0x10, 0x43}, "LCMXO2-640"},   {{0x01, 0x2B, 0x90, 0x43}, "LCMXO2-640"},
    {{0x01, 0x2B, 0x20, 0x43}, "LCMXO2-1200"},  {{0x01, 0x2B, 0xA0, 0x43}, "LCMXO2-1200"},
    {{0x01, 0x2B, 0x30, 0x43}, "LCMXO2-2000"},  {{0x01, 0x2B, 0xB0, 0x43}, "LCMXO2-2000"},
    {{0x01, 0x2B, 0x40, 0x43}, "LCMXO2-4000"},  {{0x01, 0x2B, 0xC0, 0x43}, "LCMXO2-4000"},
    {{0x01, 0x2B, 0x50, 0x43}, "LCMXO2-7000"},  {{0x01, 0x2B, 0xD0, 0x43}, "LCMXO2-7000"},
    {{0x41, 0x2B, 0x50, 0x43}, "LCMXO3L-6900"}, {{0x61, 0x2B, 0x50, 0x43}, "LCMXO3L-6900"},
};

} // namespace

machxo_device_info lookup_device_by_name(std::string_view text) {
    for (const auto& row : device_table) {
        // A longer name matches as well: "LCMXO2-1200HC" finds the LCMXO2-1200 row. A new text
        // that contains another one must stand before it.
        if (text.find(row.search_text) != std::string_view::npos) {
            return {row.device_type, std::string{row.part_name}, row.config_pages, row.refresh_seconds};
        }
    }
    return {};
}

machxo_device_info lookup_device_by_idcode(const std::array<std::uint8_t, 4>& idcode) {
    for (const auto& row : idcode_table) {
        if (row.idcode == idcode) {
            return lookup_device_by_name(row.search_text);
        }
    }
    return {};
}

} // namespace libtrel::firmware_update
