// The register port of a camera's description: chunk and event ports do not
// count, the most used of the others wins, and "Device" stands in when there
// is none.
#include "genicam_gen/camera_port.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>

namespace {

// The body holds just the children of the root element, since the test adds the
// RegisterDescription tags around it. The name ends up in the generated test name, so it must be
// unique and made of letters, digits and underscores.
struct port_case {
    const char* name;
    const char* body;
    const char* expected;
};

class camera_port : public ::testing::TestWithParam<port_case> {};

TEST_P(camera_port, is_the_one_the_registers_use)
{
    const auto& row = GetParam();
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string((std::string("<RegisterDescription>") + row.body + "</RegisterDescription>").c_str()));
    EXPECT_EQ(genicam_gen::camera_register_port_name(document), row.expected);
}

// In the chunk and event row, Chunks has two uses and Regs one, so a plain count would pick
// Chunks; its ChunkID child rules it out. In the group row, Main wins by two uses to one although
// Spare is declared first and one use of Main sits inside the Group. In the tie, both ports have
// zero uses and document order decides.
const port_case port_cases[] = {
    {"no_port", "<IntReg Name=\"R\"><pPort>Device</pPort></IntReg>", "Device"},
    {"one_port_of_its_own_name", "<IntReg Name=\"R\"><pPort>CamPort</pPort></IntReg><Port Name=\"CamPort\"/>",
     "CamPort"},
    {"chunk_and_event_ports_do_not_count",
     "<IntReg Name=\"A\"><pPort>Chunks</pPort></IntReg><IntReg Name=\"B\"><pPort>Chunks</pPort></IntReg>"
     "<IntReg Name=\"C\"><pPort>Events</pPort></IntReg><IntReg Name=\"D\"><pPort>Regs</pPort></IntReg>"
     "<Port Name=\"Chunks\"><ChunkID>12</ChunkID></Port><Port Name=\"Events\"><EventID>9</EventID></Port>"
     "<Port Name=\"Regs\"/>",
     "Regs"},
    {"the_most_used_wins_and_ports_inside_groups_count",
     "<Port Name=\"Spare\"/><Group Comment=\"g\"><Port Name=\"Main\"/>"
     "<IntReg Name=\"A\"><pPort>Main</pPort></IntReg></Group><IntReg Name=\"B\"><pPort>Main</pPort></IntReg>"
     "<IntReg Name=\"C\"><pPort>Spare</pPort></IntReg>",
     "Main"},
    {"a_tie_goes_to_the_first_port", "<Port Name=\"First\"/><Port Name=\"Second\"/>", "First"},
};

INSTANTIATE_TEST_SUITE_P(genicam_gen, camera_port, ::testing::ValuesIn(port_cases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

} // namespace
