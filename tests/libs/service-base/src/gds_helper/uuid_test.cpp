// UUID texts, unique object names and the facts about the running process.
#include "gds_helper/process_info.h"
#include "gds_helper/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <unistd.h>

namespace {

// Matches generated UUID texts, alone and at the end of object names, against this pattern, and
// compares facts about the process with what the system itself reports. The pattern accepts lower
// case only and fixes the version digit at 4 and the variant digit at 8, 9, a or b.
const std::regex uuid_text("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(uuid, text_is_36_characters_of_a_random_version_4_uuid)
{
    EXPECT_TRUE(std::regex_match(gds_helper::generate_uuid_string(), uuid_text));
    gds_helper::uuid fixed{};
    fixed[0] = 0x12;
    fixed[15] = 0xEF;
    // Bytes appear in array order, two digits each, and the version digit stays 0: formatting does
    // not force version bits onto a given value.
    EXPECT_EQ(gds_helper::uuid_to_string(fixed), "12000000-0000-0000-0000-0000000000ef");
}

TEST(uuid, unique_object_name_is_first_second_uuid_and_never_repeats)
{
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) {
        const auto name = gds_helper::make_unique_object_name("x", "y");
        // Stops the test on a wrong size, because substr(4) below throws on a text shorter than
        // four characters.
        ASSERT_EQ(name.size(), 4u + 36u);
        EXPECT_EQ(name.substr(0, 4), "x_y_");
        EXPECT_TRUE(std::regex_match(name.substr(4), uuid_text));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 100u);
}

TEST(process_info, module_pid_and_page_size)
{
    const auto module = gds_helper::get_module_path();
    EXPECT_TRUE(module.is_absolute() || !module.empty());
    EXPECT_TRUE(std::filesystem::exists(module)) << module;
    EXPECT_EQ(gds_helper::get_process_id(), ::getpid());
    EXPECT_EQ(gds_helper::get_page_size(), ::sysconf(_SC_PAGESIZE));
}

} // namespace
