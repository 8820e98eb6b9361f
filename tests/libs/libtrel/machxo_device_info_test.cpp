// The MachXO part table and its two lookups.
#include <gtest/gtest.h>

#include "libtrel/firmware_update/machxo_device_info.h"

namespace {

using libtrel::firmware_update::lookup_device_by_idcode;
using libtrel::firmware_update::lookup_device_by_name;

// The part name may stand anywhere in the text, and what follows it, such as package or speed
// letters, does not matter.
TEST(MachxoDeviceInfo, LookupByNameFindsTheFirstPartNamedInTheText) {
    struct row {
        const char* text;
        std::int32_t type;
        const char* name;
        std::uint32_t pages;
        std::uint32_t refresh;
    };
    // Type 0 is a real part, so a failed lookup has to be recognised by type 10, which comes with
    // an empty name and zero values. "LCMXO3LF-9400C" shares its first seven characters with the
    // 6900 row and still finds nothing.
    const row rows[] = {
        {"NOTE DEVICE NAME:\tLCMXO2-256HC-4SG32C*", 0, "MachXO2-256", 575, 1},
        {"LCMXO2-640", 1, "MachXO2-640", 1152, 1},
        {"NOTE DEVICE NAME: LCMXO2-1200HC-4TG100C*", 3, "MachXO2-1200", 2175, 1},
        {"LCMXO2-2000ZE", 5, "MachXO2-2000", 3200, 2},
        {"LCMXO2-4000HE", 7, "MachXO2-4000", 5760, 3},
        {"LCMXO2-7000HC", 8, "MachXO2-7000", 9216, 4},
        {"LCMXO3L-6900C", 9, "MachXO3L-6900", 9216, 4},
        {"LCMXO3LF-9400C", 10, "", 0, 0},
        {"", 10, "", 0, 0},
    };
    for (const auto& r : rows) {
        const auto info = lookup_device_by_name(r.text);
        EXPECT_EQ(info.device_type, r.type) << r.text;
        EXPECT_EQ(info.part_name, r.name) << r.text;
        EXPECT_EQ(info.config_pages, r.pages) << r.text;
        EXPECT_EQ(info.refresh_seconds, r.refresh) << r.text;
    }
}

// For types 0 to 8 the two codes differ in the top bit of the third byte, such as 0x20 and 0xA0;
// for type 9 they differ in the first byte. The code 43 A0 2B 01 is a known one with its bytes
// reversed and must not match.
TEST(MachxoDeviceInfo, LookupByIdcodeKnowsBothCodesOfEachPart) {
    struct row {
        std::array<std::uint8_t, 4> idcode;
        std::int32_t type;
    };
    const row rows[] = {
        {{0x01, 0x2B, 0x00, 0x43}, 0},  {{0x01, 0x2B, 0x80, 0x43}, 0}, {{0x01, 0x2B, 0x10, 0x43}, 1},
        {{0x01, 0x2B, 0x90, 0x43}, 1},  {{0x01, 0x2B, 0x20, 0x43}, 3}, {{0x01, 0x2B, 0xA0, 0x43}, 3},
        {{0x01, 0x2B, 0x30, 0x43}, 5},  {{0x01, 0x2B, 0xB0, 0x43}, 5}, {{0x01, 0x2B, 0x40, 0x43}, 7},
        {{0x01, 0x2B, 0xC0, 0x43}, 7},  {{0x01, 0x2B, 0x50, 0x43}, 8}, {{0x01, 0x2B, 0xD0, 0x43}, 8},
        {{0x41, 0x2B, 0x50, 0x43}, 9},  {{0x61, 0x2B, 0x50, 0x43}, 9}, {{0x43, 0xA0, 0x2B, 0x01}, 10},
        {{0x00, 0x00, 0x00, 0x00}, 10},
    };
    for (const auto& r : rows) {
        // The bytes are widened to int because a stream would print them as characters. The first
        // and third are enough to tell the known codes apart.
        EXPECT_EQ(lookup_device_by_idcode(r.idcode).device_type, r.type)
            << std::hex << int{r.idcode[0]} << " " << int{r.idcode[2]};
    }
}

} // namespace
