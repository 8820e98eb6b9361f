// The white-balance automatic and the colour transformation on a colour camera
// held in memory: the nodes the served document gains (and that it loads
// without a warning), register access through a client's document landing in
// the property block, the matrix defaults, the write pass with its events.
#include "../block_client_view.h"
#include "colour_camera.h"

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_service/device_document_builder.h"
#include "gds_service/soft_prop_serialization/serializer_object.h"
#include "gds_service/software_prop/software_balance_ratio_auto.h"
#include "gds_service/software_prop/software_color_transformation.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/icategory.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using namespace software_prop_test;
namespace software_prop = gds_service::software_prop;
using software_prop::software_BalanceRatioAuto;
using software_prop::software_ColorTransformation;

// The defaults plus the colour transformation where the analog controls
// place it, gated by the camera's own availability node. The host keeps a
// reference to its factories, so they live as long as the program.
const software_prop::software_prop_factories& colour_factories()
{
    // Built on the first call and returned by reference after that, so every camera in these tests
    // shares one table. The lambda patches the defaults before the result becomes const.
    static const software_prop::software_prop_factories all = [] {
    auto factories = software_prop::default_software_prop_factories();
    // The table is indexed by slot, so this assignment replaces whatever the defaults held for
    // that slot. Cameras built with this table get the colour transformation there instead.
    factories[static_cast<std::size_t>(software_prop::software_prop_slot::PolPixelFormatAdjust)] =
        [](gds_service::device_with_software_props_base& device, gds_service::device_document_builder& builder,
           gds_service::soft_prop_serialization::serializer_object& serializer)
        -> std::unique_ptr<software_prop::software_prop_base> {
        // The category is looked up first and added under Root only when the document lacks it.
        // Without a category there is nowhere to list the nodes, so the factory returns null and
        // the camera gets no colour transformation.
        auto* category = builder.find_or_add_category("ColorTransformationControl", "Root");
        if (category == nullptr)
            return nullptr;
        // 0x81 is the model code that picks the default matrix when the camera names none; the
        // matrix test below expects the values of table code 1 for it.
        return software_ColorTransformation::create(device, 0x81, builder, serializer, *category,
                                                    genicam_gen::link_elem{"ColourAvailable"});
    };
    return factories;
    }();
    return all;
}

// Copies the bytes with their explicit length, so the result needs no terminating zero and does
// not depend on the buffer afterwards.
std::string text_of(const std::vector<std::byte>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The Address of a register as the served document states it.
std::uint64_t served_address(colour_camera& camera, std::string_view name)
{
    // Every failure on the way, from an empty URL list to a name that is not found, ends in 0.
    // Callers therefore have to check for 0 before they use the address.
    auto list = camera.get_url_info_list();
    if (!list || list->empty())
        return 0;
    auto served = camera.read_mem(list->front().register_address, list->front().file_size, 0, 0);
    if (!served)
        return 0;
    pugi::xml_document xml;
    if (!xml.load_buffer(served->data(), served->size()))
        return 0;
    // The first element with that Name wins. Base 0 lets stoull read the number by its prefix, so
    // "0x10" gives 16 and "16" gives 16 too.
    for (auto element : xml.document_element().children())
        if (std::string_view(element.attribute("Name").value()) == name)
            return std::stoull(element.child("Address").text().get(), nullptr, 0);
    return 0;
}

// The document's Device node is bound to the raw pointer held in port, so nodes may be used only
// while the view keeps the port alive. Both are owned through pointers, so moving a view, as
// write_pass_test does, leaves the bound port at its address.
struct client_view {
    std::unique_ptr<GenICam::IGenICamDoc> document;
    std::unique_ptr<client_port> port;
    std::string log;

    // Throws both when the node is absent and when it lacks the interface T, because dynamic_cast
    // yields null in either case. The exception ends the running test as a failure, so callers can
    // use the reference unchecked.
    template <class T>
    T& node(std::string_view name)
    {
        auto* found = dynamic_cast<T*>(document->find_node(name));
        if (found == nullptr)
            throw std::runtime_error("missing node " + std::string(name));
        return *found;
    }
};

// Plays the client's part: it takes the first listed URL, reads the document from device memory,
// parses it and binds a port to the camera. A null document is the one sign of failure, whatever
// the step, so each test asserts on it first.
client_view open_client(colour_camera& camera)
{
    client_view view;
    auto list = camera.get_url_info_list();
    if (!list || list->empty())
        return view;
    auto served = camera.read_mem(list->front().register_address, list->front().file_size, 0, 0);
    if (!served)
        return view;
    // The capture starts right before the parse and its text is taken right after, so log holds
    // what was logged during parsing and not the messages of the earlier reads or the later bind.
    log_capture capture;
    view.document = GenICam::create_genicam_doc(text_of(*served), 0);
    view.log = capture.text();
    if (view.document) {
        view.port = std::make_unique<client_port>(camera);
        // A document without a Device port, or one whose bind returns an error, could be parsed
        // but not used for register access. It is dropped so that callers see the same null as for
        // a failed parse.
        auto* port = dynamic_cast<GenICam::IPort*>(view.document->find_node("Device", GenICam::interface_kind::IPort));
        if (port == nullptr || port->bind(view.port.get(), 0))
            view.document.reset();
    }
    return view;
}

// Keeps the order in which the category lists its features, which the tests compare as well. A
// missing node and a node that is no category both give an empty list.
std::vector<std::string> category_features(GenICam::IGenICamDoc& document, std::string_view name)
{
    std::vector<std::string> names;
    auto* category = dynamic_cast<GenICam::ICategory*>(document.find_node(name));
    if (category == nullptr)
        return names;
    for (auto* feature : category->get_features())
        names.emplace_back(feature->get_name());
    return names;
}

// Holds the log control for as long as a test runs; write_pass_test builds on this fixture and
// calls its SetUp first.
class software_properties_test : public ::testing::Test {
protected:
    void SetUp() override { logging_ = set_up_quiet_logging(2); }
    std::shared_ptr<gds_helper::log::log_control> logging_;
};

TEST_F(software_properties_test, a_colour_camera_gains_the_features_and_its_document_loads_cleanly)
{
    colour_camera camera(colour_camera_xml(), colour_factories());
    auto client = open_client(camera);
    ASSERT_NE(client.document, nullptr) << client.log;
    // The captured text marks severity by a prefix such as "warning|", so a search for the prefix
    // finds any message of that level whatever its wording.
    EXPECT_EQ(client.log.find("warning|"), std::string::npos) << client.log;
    EXPECT_EQ(client.log.find("error|"), std::string::npos) << client.log;

    auto& balance = client.node<GenICam::IEnumeration>("BalanceWhiteAuto");
    EXPECT_EQ(balance.get_display_name(), "Balance White Auto");
    EXPECT_EQ(balance.get_tooltip(), "Controls the mode for automatic white balancing between the color channels. "
                                     "The white balancing ratios are automatically adjusted.");
    std::vector<std::pair<std::string, std::int64_t>> entries;
    for (auto* entry : balance.get_entries())
        entries.emplace_back(std::string(entry->get_name()), entry->get_value());
    // The numbers matter beyond the names: they are what a client writes to the mode register, and
    // the modes test later writes 3, the first value past this list.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::int64_t>>{{"Off", 0}, {"Continuous", 1}, {"Once", 2}}));
    EXPECT_EQ(balance.get_entry_by_name("Once")->get_description(),
              "White balancing is automatically adjusted once by the device. Once it has converged, it "
              "automatically returns to the Off state.");
    EXPECT_EQ(category_features(*client.document, "AnalogControl"),
              (std::vector<std::string>{"BalanceWhiteAuto", "BalanceRatioSelector", "BalanceRatio"}));
    // The category comes from the standard's reference, which already lists the selector.
    EXPECT_EQ(category_features(*client.document, "ColorTransformationControl"),
              (std::vector<std::string>{"ColorTransformationSelector", "ColorTransformationEnable", "ColorTransformationValueSelector",
                                        "ColorTransformationValue"}));

    auto& value = client.node<GenICam::IFloat>("ColorTransformationValue");
    EXPECT_EQ(value.get_tooltip(),
              "Represents the value of the selected Gain factor or Offset inside the Transformation matrix.");
    // The node's limits are the same -1 to 3 that the register enforces on raw writes in the
    // matrix test below.
    EXPECT_EQ(value.get_min(0).value(), -1.0);
    EXPECT_EQ(value.get_max(0).value(), 3.0);
    EXPECT_EQ(value.get_display_precision(), 3);
    auto& selector = client.node<GenICam::IEnumeration>("ColorTransformationValueSelector");
    // Nine entries cover the 3x3 matrix row by row, so entry 1 is row 0, column 1, which is
    // Gain01.
    ASSERT_EQ(selector.get_entries().size(), 9U);
    EXPECT_EQ(selector.get_entries()[1]->get_name(), "Gain01");
    EXPECT_EQ(selector.get_entries()[1]->get_display_name(), "Gain 01");
    EXPECT_EQ(selector.get_entries()[1]->get_tooltip(), "Gain 0,1 of the transformation matrix.");
    EXPECT_EQ(client.node<GenICam::IEnumeration>("ColorTransformationSelector").get_selected_entry(0).value()->get_name(),
              "RGBtoRGB");

    // Continuous from the start: BalanceRatio is locked for the client.
    EXPECT_EQ(balance.get_selected_entry(0).value()->get_name(), "Continuous");
    // The mode is checked on both sides: the flag in the property block that the software works
    // from, and the lock the client sees on BalanceRatio.
    EXPECT_EQ(gds_service_test::block_client_view(*camera.property_block()).fields().balance_white_auto_continuous, 1U);
    EXPECT_TRUE(client.node<GenICam::IFloat>("BalanceRatio").is_locked());
}

TEST_F(software_properties_test, cameras_with_the_feature_or_without_its_parts_get_nothing)
{
    // Each row changes the camera's description in one point and states which of the two features
    // must still appear. One feature stays on in every row, which shows that they are left out
    // independently.
    struct case_row {
        std::string_view what;
        std::string xml;
        bool balance_white_auto;
        bool colour_transformation;
    };
    std::string without_ratio = colour_camera_xml();
    // The search text includes the closing quote, so BalanceRatioSelector does not match. It is 19
    // characters long: 6 for Name=", 12 for BalanceRatio and 1 for the quote. If the text were
    // absent, replace would throw instead of leaving the row without effect.
    without_ratio.replace(without_ratio.find("Name=\"BalanceRatio\""), 19, "Name=\"OtherRatio\"");
    const case_row rows[] = {
        {"own BalanceWhiteAuto",
         colour_camera_xml(R"(  <Enumeration Name="BalanceWhiteAuto"><EnumEntry Name="Off"><Value>0</Value></EnumEntry><Value>0</Value></Enumeration>
)"),
         false, true},
        {"no BalanceRatio", without_ratio, false, true},
        {"own ColorTransformationValue",
         colour_camera_xml(R"(  <Float Name="ColorTransformationValue"><Value>1</Value></Float>
)"),
         true, false},
        {"own ColorTransformationEnable",
         colour_camera_xml(R"(  <Boolean Name="ColorTransformationEnable"><Value>false</Value></Boolean>
)"),
         true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        colour_camera camera(row.xml, colour_factories());
        auto client = open_client(camera);
        ASSERT_NE(client.document, nullptr) << client.log;
        // The test looks for the software's own register nodes, because a node called
        // BalanceWhiteAuto or ColorTransformationValue exists in some rows as the camera's own and
        // would prove nothing.
        EXPECT_EQ(client.document->find_node("BalanceRatioAutoRegister") != nullptr, row.balance_white_auto);
        EXPECT_EQ(client.document->find_node("ColorTransformationValueRegister") != nullptr,
                  row.colour_transformation);
    }
}

TEST_F(software_properties_test, colour_matrix_writes_land_in_the_block_and_refuse_what_the_pipeline_cannot_use)
{
    colour_camera camera(colour_camera_xml(), colour_factories());
    auto client = open_client(camera);
    ASSERT_NE(client.document, nullptr) << client.log;
    gds_service_test::block_client_view block_view(*camera.property_block());
    auto& fields = block_view.fields();

    auto& selector = client.node<GenICam::IEnumeration>("ColorTransformationValueSelector");
    // set_val returns an error code that converts to true on failure, so ASSERT_FALSE means that
    // the write went through.
    ASSERT_FALSE(selector.set_val(selector.get_entry_by_name("Gain12"), 0));
    auto& value = client.node<GenICam::IFloat>("ColorTransformationValue");
    ASSERT_FALSE(value.set_val(2.5, 0));
    // Gain12 is row 1, column 2, so its index is 1 * 3 + 2 = 5. The value 2.5 has an exact float
    // form, which allows a plain equality check after the trip from double to float.
    EXPECT_EQ(fields.color_transformation_matrix[5], 2.5F);
    EXPECT_EQ(value.get_val(0).value(), 2.5);
    ASSERT_FALSE(client.node<GenICam::IBoolean>("ColorTransformationEnable").set_val(true, 0));
    EXPECT_EQ(fields.color_transformation_enable, 1U);

    // Raw register writes bypass the node's limits; the register checks itself.
    const auto element_address = served_address(camera, "ColorTransformationValueRegister") + 5 * 4;
    // served_address gives 0 for an unknown register, and the sum would then be exactly 20.
    // Requiring more than 20 catches that before anything is written to a meaningless address.
    ASSERT_GT(element_address, 5U * 4);
    struct raw_row {
        float written;
        bool accepted;
    };
    // Both limits are inclusive. NaN has a row of its own because every ordered comparison with it
    // is false, so a check that only asks "below the minimum or above the maximum" would let it
    // through.
    const raw_row rows[] = {{-1.0F, true},
                            {3.0F, true},
                            {3.5F, false},
                            {-1.01F, false},
                            {std::numeric_limits<float>::quiet_NaN(), false},
                            {std::numeric_limits<float>::infinity(), false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.written);
        // 0.25 is a value that no row writes. After a refused write it must still be there, and
        // after an accepted one it must be gone, so neither outcome can come from the previous
        // row.
        fields.color_transformation_matrix[5] = 0.25F;
        std::array<std::byte, 4> bytes{};
        std::memcpy(bytes.data(), &row.written, 4);
        auto written = camera.write_mem(element_address, bytes, 0, 0);
        EXPECT_EQ(written.has_value(), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(fields.color_transformation_matrix[5], row.written);
        } else {
            EXPECT_EQ(written.error(), GenICam::make_error_code(GenICam::errors::invalid_parameter));
            EXPECT_EQ(fields.color_transformation_matrix[5], 0.25F);
        }
    }
}

TEST_F(software_properties_test, the_matrix_starts_from_the_cameras_defaults_else_its_model_else_identity)
{
    // Builds nine Float nodes, CCMDefaultRR to CCMDefaultBB, in matrix order with the values 0.5,
    // 1.5 and so on up to 8.5. As all differ, a swapped row or column would show.
    const std::string defaults = [] {
        std::string nodes;
        const char* names[] = {"RR", "RG", "RB", "GR", "GG", "GB", "BR", "BG", "BB"};
        for (int i = 0; i < 9; ++i)
            nodes += "  <Float Name=\"CCMDefault" + std::string(names[i]) + "\"><Value>" + std::to_string(0.5 + i) +
                     "</Value></Float>\n";
        return nodes;
    }();
    // Cuts the text at the start of the last Float node, which leaves eight defaults and no
    // CCMDefaultBB.
    std::string missing_last = defaults.substr(0, defaults.rfind("  <Float"));
    // Model code 0x81 is the table's code 1.
    const gds_service::color_matrix model_one{1.15F, -0.14F, -0.01F, -0.2F, 1.12F, 0.08F, 0.2F, -0.55F, 1.35F};
    const gds_service::color_matrix from_features{0.5F, 1.5F, 2.5F, 3.5F, 4.5F, 5.5F, 6.5F, 7.5F, 8.5F};
    struct case_row {
        std::string_view what;
        std::string extra;
        gds_service::color_matrix expected;
    };
    // The rows follow the order of precedence: defaults named by the camera come first, then the
    // table for the model code. The last row shows that an incomplete set ends in the identity
    // matrix.
    const case_row rows[] = {
        {"camera defaults", defaults, from_features},
        {"model table", "", model_one},
        // Once the camera names defaults, a broken set is not replaced by the table.
        {"incomplete camera defaults", missing_last, gds_service::identity_color_matrix},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        colour_camera camera(colour_camera_xml(row.extra), colour_factories());
        // No client is opened here; asking for the URL list is the only device call made before
        // the property block is read.
        ASSERT_TRUE(camera.get_url_info_list().has_value());
        gds_service_test::block_client_view block_view(*camera.property_block());
        auto& fields = block_view.fields();
        for (std::size_t i = 0; i < 9; ++i)
            EXPECT_FLOAT_EQ(fields.color_transformation_matrix[i], row.expected[i]) << i;
        EXPECT_EQ(fields.color_transformation_enable, 0U);
        // A reset of the saved settings returns to the defaults taken at init.
        gds_service_test::block_client_view(*camera.property_block()).fields().color_transformation_matrix[0] = 2.0F;
        // The 2.0 written just before differs from the first element of every expected matrix
        // (0.5, 1.15 and 1.0), so only a real reset can bring the expected value back. The older
        // fields reference sees both changes, since the two views show the same block.
        camera.serializer().reset_to_defaults("UserSet1");
        EXPECT_FLOAT_EQ(fields.color_transformation_matrix[0], row.expected[0]);
    }
}

TEST(default_color_matrix_test, model_codes)
{
    auto document = GenICam::create_genicam_doc(colour_camera_xml(), 0);
    ASSERT_NE(document, nullptr);
    // This check comes first for a reason: the next line compares two optionals, which would also
    // be equal if both were empty.
    EXPECT_TRUE(gds_service::get_default_color_matrix(*document, 1).has_value());
    EXPECT_EQ(gds_service::get_default_color_matrix(*document, 0x81), gds_service::get_default_color_matrix(*document, 1));
    // Three outcomes are kept apart: a matrix from the table, the identity for code 4, and no
    // value for codes 0 and 19. Callers must not take an empty result for the identity.
    EXPECT_EQ(gds_service::get_default_color_matrix(*document, 4), gds_service::identity_color_matrix);
    EXPECT_FALSE(gds_service::get_default_color_matrix(*document, 0).has_value());
    EXPECT_FALSE(gds_service::get_default_color_matrix(*document, 19).has_value());
}

// Runs one write pass on the host's notify thread; bounded.
bool run_write_pass(colour_camera& camera)
{
    // The counter is read before the request. Read afterwards, it could already include the
    // requested pass, and the loop would then wait for another one until the deadline.
    const int before = camera.passes.load();
    camera.request_write_auto_values();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (camera.passes.load() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return camera.passes.load() > before;
}

// Adds to the base fixture a camera with an open client, a listener that records event ids, and an
// owner holding write access. Tests post values into the property block, run one pass, and then
// look at the camera, the block and the recorded events.
class write_pass_test : public software_properties_test {
protected:
    void SetUp() override
    {
        software_properties_test::SetUp();
        camera_ = std::make_unique<colour_camera>(colour_camera_xml(), colour_factories());
        client_ = open_client(*camera_);
        ASSERT_NE(client_.document, nullptr) << client_.log;
        // The list is guarded by a mutex because events may be delivered on a thread other than
        // the test's. The key 1 is what TearDown uses to remove the listener again.
        camera_->device_event_listeners().add(1, [this](const gds_service::device_event_delivery::shared_event& entry) {
            std::lock_guard lock(events_mutex_);
            events_.push_back(entry->event_id);
        });
        // The token is kept in a member because TearDown gives the access back with the same one.
        owner_ = std::make_shared<gds_service::client_ownership_token_base>(
            gds_service::client_ownership_token_base{"client"});
        ASSERT_FALSE(camera_->set_mode(owner_, gds_service::access_mode::write));
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp failed, so the camera may be missing. The
        // listener has to go here: it captures this, and the event list and its mutex are
        // destroyed before camera_.
        if (camera_) {
            static_cast<void>(camera_->set_mode(owner_, gds_service::access_mode::none));
            camera_->device_event_listeners().remove(1);
        }
    }
    /// The events raised since the last call, once they reached the listener.
    std::vector<std::uint64_t> events()
    {
        // Waiting comes before locking. With the mutex held, the listener could not store its
        // event and the wait would not end.
        camera_->wait_device_events_delivered();
        std::lock_guard lock(events_mutex_);
        return std::exchange(events_, {});
    }

    // Declared before client_ and therefore destroyed after it, as the client's port is built on
    // this camera.
    std::unique_ptr<colour_camera> camera_;
    client_view client_;
    std::shared_ptr<gds_service::client_ownership_token_base> owner_;
    std::mutex events_mutex_;
    std::vector<std::uint64_t> events_;
};

TEST_F(write_pass_test, a_posted_ratio_is_written_once_and_the_clients_channel_is_kept)
{
    gds_service_test::block_client_view block_view(*camera_->property_block());
    auto& fields = block_view.fields();
    camera_->set_selector(1); // the client works on Green
    // A negative entry means that nothing is pending for that channel. Red and Blue are posted
    // here while Green is left alone.
    fields.balance_ratio_result = {2.0F, -1.0F, 1.5F};
    ASSERT_TRUE(run_write_pass(*camera_));
    EXPECT_EQ(camera_->ratio(0), 2.0F);
    EXPECT_EQ(camera_->ratio(1), 1.0F); // nothing pending for green
    EXPECT_EQ(camera_->ratio(2), 1.5F);
    // Writing Red and Blue goes through the camera's channel selector, so the pass has to put back
    // the channel the client had chosen.
    EXPECT_EQ(camera_->selector(), 1U);
    EXPECT_EQ(fields.balance_ratio, (std::array<float, 3>{2.0F, 1.0F, 1.5F}));
    EXPECT_EQ(fields.balance_ratio_result, (std::array<float, 3>{-1.0F, -1.0F, -1.0F}));
    // One event covers the whole pass, although two channels changed.
    EXPECT_EQ(events(), (std::vector<std::uint64_t>{software_BalanceRatioAuto::balance_ratio_event_id}));

    // Consumed: a second pass writes nothing and raises nothing.
    camera_->set_ratio(0, 3.0F);
    // The camera's Red ratio was moved to 3.0 by hand, so a pass that wrote the old 2.0 again
    // would be noticed.
    ASSERT_TRUE(run_write_pass(*camera_));
    EXPECT_EQ(camera_->ratio(0), 3.0F);
    EXPECT_TRUE(events().empty());

    // A read-back equal to the current ratio raises nothing; one outside the
    // camera's limits is taken and never written.
    fields.balance_ratio_result = {2.0F, 9.0F, -1.0F};
    // Brings the camera back from 3.0 to the 2.0 that the block already holds, so the posted 2.0
    // changes nothing when it is read back.
    camera_->set_ratio(0, 2.0F);
    ASSERT_TRUE(run_write_pass(*camera_));
    EXPECT_EQ(camera_->ratio(1), 1.0F);
    // The refused 9.0 is consumed like any other result; left pending, it would come up again in
    // every later pass.
    EXPECT_EQ(fields.balance_ratio_result[1], -1.0F);
    EXPECT_TRUE(events().empty());
}

TEST_F(write_pass_test, modes_and_the_end_of_a_once_run)
{
    gds_service_test::block_client_view block_view(*camera_->property_block());
    auto& fields = block_view.fields();
    auto& mode = client_.node<GenICam::IEnumeration>("BalanceWhiteAuto");
    const auto set_mode = [&](std::string_view name) { return mode.set_val(mode.get_entry_by_name(name), 0); };
    const auto shown = [&] { return std::string(mode.get_selected_entry(0).value()->get_name()); };

    // Once while Continuous leaves both set; Continuous shows.
    ASSERT_FALSE(set_mode("Once"));
    EXPECT_EQ(fields.balance_white_auto_once, 1U);
    EXPECT_EQ(shown(), "Continuous");
    ASSERT_FALSE(set_mode("Off"));
    EXPECT_EQ(fields.balance_white_auto_continuous, 0U);
    EXPECT_EQ(fields.balance_white_auto_once, 0U);
    EXPECT_FALSE(client_.node<GenICam::IFloat>("BalanceRatio").is_locked());

    // Writing Once refreshes the current ratios from the camera and keeps the client's channel.
    camera_->set_ratio(2, 1.25F);
    camera_->set_selector(0);
    ASSERT_FALSE(set_mode("Once"));
    EXPECT_EQ(fields.balance_ratio[2], 1.25F);
    EXPECT_EQ(camera_->selector(), 0U);
    EXPECT_EQ(shown(), "Once");

    // Done while Once: cleared, 0x8302 once; done again while Off: cleared, no event.
    fields.balance_once_converged = 1;
    ASSERT_TRUE(run_write_pass(*camera_));
    EXPECT_EQ(fields.balance_once_converged, 0U);
    EXPECT_EQ(fields.balance_white_auto_once, 0U);
    EXPECT_EQ(events(), (std::vector<std::uint64_t>{software_BalanceRatioAuto::balance_white_auto_event_id}));
    EXPECT_EQ(shown(), "Off");
    // The same report with the mode already Off must be cleared too, but without an event, since
    // the mode the client sees does not change.
    fields.balance_once_converged = 1;
    ASSERT_TRUE(run_write_pass(*camera_));
    EXPECT_EQ(fields.balance_once_converged, 0U);
    EXPECT_TRUE(events().empty());

    // A value of 3 or more clears both flags.
    std::array<std::byte, 4> three{std::byte{3}, {}, {}, {}};
    const auto mode_address = served_address(*camera_, "BalanceRatioAutoRegister");
    ASSERT_NE(mode_address, 0U);
    // Both flags are 0 after the Once run, so one is set here to make the clearing visible.
    fields.balance_white_auto_continuous = 1;
    ASSERT_TRUE(camera_->write_mem(mode_address, three, 0, 0).has_value());
    EXPECT_EQ(fields.balance_white_auto_continuous, 0U);
    EXPECT_EQ(fields.balance_white_auto_once, 0U);
}

} // namespace
