// The user-set hook on a camera held in memory, seen through a client's
// parsed document: saving and loading carry a software value through the
// user set's camera file after the camera's own command, "Default" resets it,
// the power-up user set's file is applied at start, and failures of the
// camera or of the file reach the client.
#include "polarization_camera.h"
#include "served_client.h"

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_service/soft_prop_serialization/serializer_object.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace software_prop_test;
namespace software_prop = gds_service::software_prop;
namespace serialization = gds_service::soft_prop_serialization;

// Both the starting value and the result of a reset; the tests pick other numbers so that a reset
// can be told from a value left alone.
constexpr std::int64_t setting_default = 0;
// The software value the tests' own property keeps; the serializer is used
// on the thread that serves the client, which here is the test's.
std::int64_t software_setting = setting_default;

// Registers one entry with three callbacks: one takes a loaded value, one supplies the value to
// save and one resets it. They capture value by reference, so it has to outlive every use of the
// serializer.
void register_setting(serialization::serializer_object& serializer, std::int64_t& value)
{
    serializer.add_entry(
        "TestSetting", [&value](const serialization::ser_entry_value& loaded) { value = loaded.as_int64(); },
        [&value] { return std::optional(serialization::ser_entry_value::from_int64(value)); },
        [&value](std::string_view) { value = setting_default; });
}

// The defaults plus a property that only registers a saved value.
const software_prop::software_prop_factories& factories_with_setting()
{
    static const software_prop::software_prop_factories all = [] {
        auto factories = software_prop::default_software_prop_factories();
        // Replaces the factory of this slot. The new one is run for its side effect on the
        // device's serializer and returns null, so the slot adds a saved value but no property
        // object.
        factories[static_cast<std::size_t>(software_prop::software_prop_slot::GainAuto)] =
            [](gds_service::device_with_software_props_base&, gds_service::device_document_builder&,
               serialization::serializer_object& serializer) -> std::unique_ptr<software_prop::software_prop_base> {
            register_setting(serializer, software_setting);
            return nullptr;
        };
        return factories;
    }();
    return all;
}

// Produces the bytes a user set's file should hold for a given value. It uses its own serializer
// and its own copy of the value, so software_setting stays as it is; the entry name must match the
// device's for the blobs to be equal.
std::vector<std::byte> blob_with_setting(std::int64_t value)
{
    serialization::serializer_object serializer;
    register_setting(serializer, value);
    return serializer.serialize_to_blob();
}

bool touched_files(polarization_camera& camera)
{
    const auto writes = camera.writes();
    // Counts every recorded write from the file selector register up to, but not including, the
    // end of the register map. Writes to the user-set registers are expected in these tests and
    // must not count.
    return std::ranges::any_of(writes, [&](const auto& write) {
        return write.first >= memory_registers.file_selector() && write.first < memory_registers.end();
    });
}

// The served document's nodes, each printed whole under its Name (or its
// kind and position), with the addresses of registers left out: each form's
// software registers lie in a window of their own.
std::map<std::string, std::string> nodes_without_addresses(const pugi::xml_document& xml)
{
    // Works on a copy, because removing the addresses would otherwise damage the client's
    // document, which the test still reads later.
    pugi::xml_document copy;
    copy.append_copy(xml.document_element());
    // The nodes are collected first and removed in a second loop, so the tree does not change
    // while the query result is being walked.
    std::vector<pugi::xml_node> addresses;
    for (const pugi::xpath_node found : copy.select_nodes("//Address"))
        addresses.push_back(found.node());
    for (pugi::xml_node address : addresses)
        address.parent().remove_child(address);
    std::map<std::string, std::string> nodes;
    std::size_t position = 0;
    for (const pugi::xml_node node : copy.document_element().children()) {
        std::ostringstream printed;
        // Raw format prints without indentation or line breaks, so two nodes compare equal by
        // content and not by layout.
        node.print(printed, "", pugi::format_raw);
        const std::string name = node.attribute("Name").value();
        // Nodes without a Name get a key such as Group#4, from the element's kind and its place
        // among all children. The position counts named nodes as well, so an unnamed node that
        // moved gets another key and is reported.
        nodes.emplace(name.empty() ? fmt::format("{}#{}", node.name(), position) : name, printed.str());
        ++position;
    }
    return nodes;
}

class user_set_hook_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging_ = set_up_quiet_logging(0);
        // The setting is a global that would carry its value from one test into the next. It is
        // reset before a test opens a camera, since opening one may already load a value from a
        // file.
        software_setting = setting_default;
    }

    // Selects by entry name through the client's document, as an application would. Like execute,
    // it returns an error code that is true on failure, hence the ASSERT_FALSE around successful
    // calls.
    std::error_code select(served_client& client, std::string_view user_set)
    {
        auto& selector = client.node<GenICam::IEnumeration>("UserSetSelector");
        return selector.set_val(selector.get_entry_by_name(user_set), 0);
    }
    std::error_code execute(served_client& client, std::string_view command)
    {
        return client.node<GenICam::ICommand>(command).execute(0);
    }

    std::shared_ptr<gds_helper::log::log_control> logging_;
};

// A camera lists its description twice (plain and zipped); a client may pick
// either URL, and each form serves the same features with the same
// forwarding: saving through the second saves the software values too.
TEST_F(user_set_hook_test, every_served_form_of_the_description_forwards_alike)
{
    polarization_camera camera(polarization_camera_xml(memory_registers), factories_with_setting());
    // Set before the first client is opened, so that the URL list already has an entry with index
    // 1 for the second one.
    camera.forms = 2;
    auto first = open_served_client(camera, 0);
    auto second = open_served_client(camera, 1);
    ASSERT_NE(first.document, nullptr) << first.log;
    ASSERT_NE(second.document, nullptr) << second.log;
    const auto first_nodes = nodes_without_addresses(first.xml);
    const auto second_nodes = nodes_without_addresses(second.xml);
    // The loop only proves that each node of the first form is in the second. The size comparison
    // after it rules out extra nodes in the second form.
    for (const auto& [name, node] : first_nodes) {
        const auto other = second_nodes.find(name);
        ASSERT_NE(other, second_nodes.end()) << name << " is missing from the second form";
        EXPECT_EQ(other->second, node) << name;
    }
    EXPECT_EQ(second_nodes.size(), first_nodes.size());
    EXPECT_STREQ(second.element("UserSetSave").child("pValue").text().get(), "UserSetSave_ForwardRegister");

    software_setting = 5;
    ASSERT_FALSE(select(second, "UserSet1"));
    ASSERT_FALSE(execute(second, "UserSetSave"));
    const auto expected = blob_with_setting(5);
    // The size is asserted first, because the next line reads exactly that many bytes from the
    // file buffer.
    ASSERT_EQ(camera.get(memory_registers.file_size(0)), expected.size());
    EXPECT_EQ(camera.bytes(memory_registers.file_buffer(0), expected.size()), expected);
    // Changed to a value other than the saved 5, so that the load has something to restore.
    software_setting = 1;
    ASSERT_FALSE(execute(second, "UserSetLoad"));
    EXPECT_EQ(software_setting, 5);
}

TEST_F(user_set_hook_test, save_and_load_carry_the_software_values_through_the_user_sets_file)
{
    polarization_camera camera(polarization_camera_xml(memory_registers), factories_with_setting());
    auto client = open_served_client(camera);
    ASSERT_NE(client.document, nullptr) << client.log;
    EXPECT_STREQ(client.element("UserSetSave").child("pValue").text().get(), "UserSetSave_ForwardRegister");
    // The expression that tests for the factory default has to read the selector through the
    // forwarding register as well, not only the nodes a client writes.
    EXPECT_STREQ(client.element("IsFactoryDefaultSelected").child("pVariable").text().get(),
                 "UserSetSelector_ForwardRegister");

    software_setting = 7;
    ASSERT_FALSE(select(client, "UserSet1"));
    EXPECT_EQ(camera.get(memory_registers.user_set_selector()), 1u);
    ASSERT_FALSE(execute(client, "UserSetSave"));
    // The camera saved its own set first, then received the blob in DriverFile1.
    const auto writes = camera.writes();
    // Finds the camera's own save command among the recorded writes. The search for the file
    // buffer then starts at that point, which proves the order: a blob written only before the
    // command would not be found.
    const auto save = std::ranges::find(writes, std::pair<std::uint64_t, std::uint32_t>{
                                                    memory_registers.user_set_save(), 1});
    ASSERT_NE(save, writes.end());
    EXPECT_TRUE(std::any_of(save, writes.end(), [](const auto& write) {
        return write.first == memory_registers.file_buffer(0);
    }));
    const auto expected = blob_with_setting(7);
    ASSERT_EQ(camera.get(memory_registers.file_size(0)), expected.size());
    EXPECT_EQ(camera.bytes(memory_registers.file_buffer(0), expected.size()), expected);
    // UserSet1 belongs to file 0, so the file of UserSet2 must still be empty.
    EXPECT_EQ(camera.get(memory_registers.file_size(1)), 0u);

    // 3 is neither the saved 7 nor the default 0, so the result of the load shows where the value
    // came from.
    software_setting = 3;
    ASSERT_FALSE(execute(client, "UserSetLoad"));
    EXPECT_EQ(camera.get(memory_registers.user_set_load()), 1u);
    EXPECT_EQ(software_setting, 7);

    ASSERT_FALSE(select(client, "Default"));
    // A failed read becomes 0 through value_or and fails the comparison, so no separate check for
    // an error is needed.
    EXPECT_EQ(client.node<GenICam::IInteger>("IsFactoryDefaultSelected").get_val(0).value_or(0), 1);
    // The setting is 7 from the load before, so reaching the default here needs a reset.
    ASSERT_FALSE(execute(client, "UserSetLoad"));
    EXPECT_EQ(software_setting, setting_default);
}

TEST_F(user_set_hook_test, a_failed_file_write_or_a_refused_camera_save_fails_the_clients_save)
{
    polarization_camera camera(polarization_camera_xml(memory_registers), factories_with_setting());
    auto client = open_served_client(camera);
    ASSERT_NE(client.document, nullptr) << client.log;
    ASSERT_FALSE(select(client, "UserSet2"));

    // A non-zero file status makes the file operation fail, while the camera's own save command
    // still works.
    camera.set(memory_registers.file_status(), 1);
    EXPECT_TRUE(execute(client, "UserSetSave")) << "the software values were not saved";
    EXPECT_EQ(camera.get(memory_registers.user_set_save()), 1u) << "the camera saved its own set";

    polarization_camera refusing(polarization_camera_xml(memory_registers), factories_with_setting());
    auto refused = open_served_client(refusing);
    ASSERT_NE(refused.document, nullptr) << refused.log;
    ASSERT_FALSE(select(refused, "UserSet2"));
    // Now the camera's command itself is refused. As it comes before the file access, the save has
    // to stop there and leave the files untouched.
    refusing.refuse_writes_to(memory_registers.user_set_save());
    EXPECT_TRUE(execute(refused, "UserSetSave"));
    EXPECT_FALSE(touched_files(refusing));
    refusing.refuse_writes_to(memory_registers.user_set_load());
    software_setting = 5;
    EXPECT_TRUE(execute(refused, "UserSetLoad"));
    // A refused load must not apply or reset anything, so the 5 set just before stays.
    EXPECT_EQ(software_setting, 5);
}

TEST_F(user_set_hook_test, user_sets_without_a_file_touch_no_file)
{
    struct row {
        std::string_view user_set;
        std::string_view logged;
    };
    // Neither user set has a file, for different reasons, so each row expects its own warning. The
    // save still succeeds for the client, because the camera's own part was carried out.
    const row rows[] = {
        {"Default", "warning||polarization camera| UserSetSelector == 'Default' is not writable."},
        {"UserSet3", "warning||polarization camera| Failed to identify DriverMemoryX slot from UserSetSelector "
                     "('UserSet3')."},
    };
    for (const auto& [user_set, logged] : rows) {
        SCOPED_TRACE(user_set);
        // A new camera for each row starts with an empty record of writes, so touched_files judges
        // this row alone.
        polarization_camera camera(polarization_camera_xml(memory_registers), factories_with_setting());
        auto client = open_served_client(camera);
        ASSERT_NE(client.document, nullptr) << client.log;
        ASSERT_FALSE(select(client, user_set));
        log_capture capture;
        EXPECT_FALSE(execute(client, "UserSetSave"));
        EXPECT_NE(capture.text().find(logged), std::string::npos) << capture.text();
        EXPECT_FALSE(touched_files(camera));
    }
}

TEST_F(user_set_hook_test, a_selector_value_the_camera_lacks_is_refused_and_kept)
{
    polarization_camera camera(polarization_camera_xml(memory_registers), factories_with_setting());
    auto client = open_served_client(camera);
    ASSERT_NE(client.document, nullptr) << client.log;
    ASSERT_FALSE(select(client, "UserSet2"));
    // An enumeration node only offers the entries it has, so the unknown value is written straight
    // to the forwarding register's address.
    const std::uint64_t forward = client.address("UserSetSelector_ForwardRegister");
    const std::uint32_t unknown = 9;
    auto written = camera.write_mem(forward, std::as_bytes(std::span(&unknown, 1)), 0, 0);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), GenICam::make_error_code(GenICam::errors::no_enum_entry));
    // Reads the selector back both through the forwarding register and from the camera's own one;
    // both must still show UserSet2 after the refusal.
    auto read = camera.read_mem(forward, 4, 0, 0);
    ASSERT_TRUE(read.has_value());
    std::uint32_t value = 0;
    std::memcpy(&value, read->data(), 4);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(camera.get(memory_registers.user_set_selector()), 2u);
}

TEST_F(user_set_hook_test, the_power_up_user_sets_file_is_applied_at_start)
{
    struct row {
        std::uint32_t power_up;
        std::int64_t applied;
    };
    // The file of UserSet2 is filled in every row, so the power-up selector alone decides. With 2
    // the stored 9 is applied; with 1 the file is empty and with 0 the factory set is chosen, so
    // the default stays.
    for (const auto& [power_up, applied] : {row{2, 9}, row{1, setting_default}, row{0, setting_default}}) {
        SCOPED_TRACE(power_up);
        software_setting = setting_default;
        polarization_camera camera(polarization_camera_xml(memory_registers), factories_with_setting());
        const auto blob = blob_with_setting(9);
        // These registers are filled before the client is opened, because the power-up file is
        // applied by the time the document has been served.
        camera.set(memory_registers.user_set_default(), power_up);
        camera.set(memory_registers.file_size(1), static_cast<std::uint32_t>(blob.size()));
        camera.put(memory_registers.file_buffer(1), blob);
        auto client = open_served_client(camera);
        ASSERT_NE(client.document, nullptr) << client.log;
        EXPECT_EQ(software_setting, applied);
    }
}

TEST_F(user_set_hook_test, without_file_access_default_still_resets_and_saves_succeed)
{
    // Leaves the file registers out of the camera's description, so software values have nowhere
    // to be stored.
    polarization_camera camera(polarization_camera_xml(memory_registers, {.file_access = false}),
                               factories_with_setting());
    auto client = open_served_client(camera);
    ASSERT_NE(client.document, nullptr) << client.log;
    ASSERT_FALSE(select(client, "UserSet1"));
    software_setting = 4;
    EXPECT_FALSE(execute(client, "UserSetSave"));
    // With no file to read, the load succeeds and leaves the 4 alone. Only selecting Default,
    // which needs no file, brings the value back to its default.
    EXPECT_FALSE(execute(client, "UserSetLoad"));
    EXPECT_EQ(software_setting, 4);
    ASSERT_FALSE(select(client, "Default"));
    EXPECT_FALSE(execute(client, "UserSetLoad"));
    EXPECT_EQ(software_setting, setting_default);
}

} // namespace
