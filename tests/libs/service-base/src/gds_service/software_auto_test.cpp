// The software GainAuto and ExposureAuto over an in-memory camera: the
// features they add to the served document, their registers, the limits and
// granularity they copy from the camera, and the write-back of posted values.
#include "gds_service/client_ownership_token_base.h"
#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"
#include "gds_service/property_block_holds.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <array>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using gds_service::device_event_delivery;
using gds_service::device_property_fields;
using gds_service::device_with_software_props_base;

// Runs the software automatics over a camera whose registers are a block of memory and whose
// feature document is XML text put together per test. The fixture opens the camera, reads the
// document it serves, attaches a writing client and then works on registers by the addresses found
// in that document. Computed values arrive as a producer would send them: posted to a result field
// of the property block, then taken by a write pass that writes the camera, refreshes the cached
// value and raises an event. Tests wait for the pass before they look at registers, block or
// events.
constexpr std::uint64_t gain_address = 0x200;
// These addresses are offsets into memory_camera's memory_ and are written out again in the
// Address elements of camera_xml and lens_xml; the two places have to be changed together.
constexpr std::uint64_t exposure_address = 0x204;
constexpr std::uint64_t iris_address = 0x208;
constexpr std::uint64_t focus_address = 0x210;

// The pieces in which test cameras differ. The defaults describe a camera that gets both
// automatics: a Float Gain listed in AnalogControl, no GainAuto of its own, and an exposure
// increment of 10.
struct camera_parts {
    std::string exposure_inc = "<Inc>10</Inc>";
    std::string extra_nodes;
    std::string gain_kind = "Float";
    std::string analog_category = "AnalogControl";
    std::string own_gain_auto;
};

// Takes a pointer to member so that a table row can name the one piece it changes and keep the
// defaults for the rest.
template <class Member>
camera_parts parts_with(Member camera_parts::*member, std::string value)
{
    camera_parts parts;
    parts.*member = std::move(value);
    return parts;
}

// Builds the camera's own document. The Device port comes last on purpose: the served document
// gets its new nodes behind it, which lets a test tell added nodes from the camera's.
std::string camera_xml(const camera_parts& parts = {})
{
    // The Float form brings two invalidators of its own, so a test can see that the automatic's is
    // appended and does not replace them. Other kinds give an Integer without a register.
    const std::string gain = parts.gain_kind == "Float"
                                 ? R"(<Float Name="Gain" NameSpace="Standard"><pInvalidator>PayloadSizeReg</pInvalidator><pInvalidator>ExposureReg</pInvalidator><pValue>GainReg</pValue><Min>0</Min><Max>24</Max><Unit>dB</Unit></Float>
  <FloatReg Name="GainReg"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></FloatReg>)"
                                 : R"(<Integer Name="Gain" NameSpace="Standard"><Value>0</Value></Integer>)";
    return R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Fake" VendorName="Tests" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>PayloadSize</pFeature><pFeature>)" +
           parts.analog_category + R"(</pFeature><pFeature>AcquisitionControl</pFeature></Category>
  <Category Name=")" + parts.analog_category +
           R"(" NameSpace="Standard"><pFeature>BlackLevel</pFeature><pFeature>Gain</pFeature></Category>
  <Category Name="AcquisitionControl" NameSpace="Standard"><pFeature>ExposureTime</pFeature></Category>
  <Integer Name="PayloadSize" NameSpace="Standard"><pValue>PayloadSizeReg</pValue></Integer>
  <IntReg Name="PayloadSizeReg"><Address>0x100</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="BlackLevel" NameSpace="Standard"><Value>0</Value></Integer>
  )" + gain + R"(
  <Float Name="ExposureTime" NameSpace="Standard"><pValue>ExposureReg</pValue><Min>10</Min><Max>1000000</Max>)" +
           parts.exposure_inc + R"(<Unit>us</Unit></Float>
  <FloatReg Name="ExposureReg"><Address>0x204</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></FloatReg>
  )" + parts.own_gain_auto + parts.extra_nodes + R"(
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";
}

// Copies the text without a terminating zero; the length goes with the vector.
std::vector<std::byte> bytes_of(std::string_view text)
{
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}

std::unique_ptr<gds_service::device_property_block> make_block()
{
    auto block = gds_service::device_property_block::create("orv-gentl-u3v", "auto-test");
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value; a failure is
    // recorded and the caller gets a null block.
    EXPECT_TRUE(block.has_value());
    return block ? std::move(*block) : nullptr;
}

// A camera whose registers are plain memory, with a property block.
class memory_camera final : public device_with_software_props_base {
public:
    explicit memory_camera(std::string xml) : device_with_software_props_base("memory camera", make_block()), xml_(std::move(xml))
    {
        // Start values that the tests refer to: gain 3, exposure 5000, iris 50 and focus 400. All
        // lie within the ranges of the XML.
        set_float(gain_address, 3.0F);
        set_float(exposure_address, 5000.0F);
        set_u32(iris_address, 50);
        set_u32(focus_address, 400);
        // The callback takes memory_mutex_, so the test thread must not hold that lock while it
        // waits for events to be delivered.
        device_event_listeners().add(1, [this](const device_event_delivery::shared_event& entry) {
            std::lock_guard lock(memory_mutex_);
            events_.push_back(entry->event_id);
        });
    }
    ~memory_camera() override
    {
        // The callback uses events_ and memory_mutex_, which are destroyed before the base class.
        // The thread is therefore stopped and the listener removed here, while both still exist.
        stop_notify_thread();
        device_event_listeners().remove(1);
    }

    gds_ipc_interface::device_info get_device_info() const override { return {}; }
    std::string_view get_log_id() const override { return "|memory camera|"; }
    gds_service::device_property_block& block() { return *property_block(); }

    // Changes the register as the camera itself would, past write(): the change does not count in
    // writes_to.
    void set_u32(std::uint64_t address, std::uint32_t value)
    {
        std::lock_guard lock(memory_mutex_);
        std::memcpy(memory_.data() + address, &value, 4);
    }
    void set_float(std::uint64_t address, float value)
    {
        std::lock_guard lock(memory_mutex_);
        std::memcpy(memory_.data() + address, &value, 4);
    }
    std::uint32_t get_u32(std::uint64_t address)
    {
        std::lock_guard lock(memory_mutex_);
        std::uint32_t value = 0;
        std::memcpy(&value, memory_.data() + address, 4);
        return value;
    }
    float get_float(std::uint64_t address)
    {
        std::lock_guard lock(memory_mutex_);
        float value = 0;
        std::memcpy(&value, memory_.data() + address, 4);
        return value;
    }
    // Counts successful calls of write() that began exactly at this address, whatever their
    // length.
    int writes_to(std::uint64_t address)
    {
        std::lock_guard lock(memory_mutex_);
        return static_cast<int>(std::count(written_.begin(), written_.end(), address));
    }
    /// The events raised so far, once they reached the listeners.
    std::vector<std::uint64_t> events()
    {
        // Waits before locking: the listener needs the same mutex to store an event, so waiting
        // with the lock held could block for good.
        wait_device_events_delivered();
        std::lock_guard lock(memory_mutex_);
        return events_;
    }

    expected<std::uint64_t> read(std::uint64_t address, std::span<std::byte> buffer, std::uint32_t,
                                 std::uint64_t) override
    {
        std::lock_guard lock(memory_mutex_);
        // The first test keeps the subtraction from wrapping, and subtracting instead of adding
        // keeps a huge address from overflowing. Reading 4 bytes at 0xFFE leaves 0x1000 - 0xFFE =
        // 2, so it is refused.
        if (address > memory_.size() || buffer.size() > memory_.size() - address)
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        std::memcpy(buffer.data(), memory_.data() + address, buffer.size());
        return buffer.size();
    }
    expected<std::uint64_t> write(std::uint64_t address, std::span<const std::byte> data, std::uint32_t,
                                  std::uint64_t) override
    {
        std::lock_guard lock(memory_mutex_);
        if (address > memory_.size() || data.size() > memory_.size() - address)
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        std::memcpy(memory_.data() + address, data.data(), data.size());
        // Recorded after the bounds check, so a refused write does not count as one that reached
        // the camera.
        written_.push_back(address);
        return data.size();
    }

    /// Asks for a write pass and waits (bounded) until one has ended.
    bool run_write_pass()
    {
        // The counter is read before the request; read afterwards, a quick pass could already be
        // counted and the loop would wait for another one.
        const int before = passes_.load();
        request_write_auto_values();
        // The limit turns a pass that does not come into a failed assertion instead of a hanging
        // test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (passes_.load() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return passes_.load() != before;
    }

protected:
    std::error_code set_actual_device_mode(gds_service::access_mode) override { return {}; }
    // Hands the XML to the base class, which adds the automatics and serves the result; tests see
    // that text and not xml_.
    std::error_code init_genicam_url_info_list() override { return assemble_device_document(bytes_of(xml_), {1, 1, 1, 0, 0}); }
    // This hook is how run_write_pass learns that a pass has ended, so a pass with nothing to
    // write has to reach it as well.
    void on_auto_values_written() override { ++passes_; }

private:
    std::string xml_;
    // Counted up by the write pass and polled by the test thread without a lock, hence atomic.
    std::atomic<int> passes_{0};
    std::mutex memory_mutex_;
    std::vector<std::byte> memory_ = std::vector<std::byte>(0x1000);
    std::vector<std::uint64_t> written_;
    std::vector<std::uint64_t> events_;
};

// Fetches the document as a client does: it asks for the list of documents, then reads the first
// one's bytes at its register address. The first such read also has the document assembled. On
// failure the text is empty.
std::string served_text(memory_camera& camera)
{
    auto list = camera.get_url_info_list();
    EXPECT_TRUE(list.has_value());
    if (!list || list->empty())
        return {};
    const auto& info = list->front();
    auto served = camera.read_mem(info.register_address, info.file_size, 0, 0);
    EXPECT_TRUE(served.has_value());
    return served ? std::string(reinterpret_cast<const char*>(served->data()), served->size()) : std::string{};
}

// Returns the texts in document order, so comparing the vectors checks the order of the children
// and not just their presence.
std::vector<std::string> children_named(pugi::xml_node node, const char* element)
{
    std::vector<std::string> names;
    for (auto child : node.children(element))
        names.emplace_back(child.text().get());
    return names;
}

// Finds the first node with this Name at any depth. If there is none the node is empty, which
// counts as false in the checks for absent features.
pugi::xml_node node_named(const pugi::xml_document& document, std::string_view name)
{
    return document.find_node([name](pugi::xml_node node) { return name == node.attribute("Name").value(); });
}

std::uint64_t address_of(const pugi::xml_document& document, std::string_view name)
{
    // Base 0 lets stoull take both decimal and 0x notation. For a name that is not in the document
    // the text is empty and stoull throws, which fails the test at once.
    return std::stoull(node_named(document, name).child("Address").text().get(), nullptr, 0);
}

// A camera with an Integer Iris and Focus in Lens and what the automatics
// read beside them.
std::string lens_xml(std::string_view extra_nodes = {})
{
    // The sensor is 1920 by 1080 with offsets 40 and 60; the focus region tests compute with these
    // four numbers. Iris spans 0 to 100 and Focus 0 to 1000, which the automatics take over as
    // limits.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Fake" VendorName="Tests" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>Lens</pFeature><pFeature>ImageFormatControl</pFeature></Category>
  <Category Name="Lens" NameSpace="Standard"><pFeature>Iris</pFeature><pFeature>Focus</pFeature><pFeature>Zoom</pFeature></Category>
  <Category Name="ImageFormatControl" NameSpace="Standard"><pFeature>SensorWidth</pFeature><pFeature>SensorHeight</pFeature><pFeature>OffsetX</pFeature><pFeature>OffsetY</pFeature></Category>
  <Integer Name="Iris" NameSpace="Standard"><pValue>IrisReg</pValue><Min>0</Min><Max>100</Max></Integer>
  <IntReg Name="IrisReg"><Address>0x208</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="Focus" NameSpace="Standard"><pValue>FocusReg</pValue><Min>0</Min><Max>1000</Max></Integer>
  <IntReg Name="FocusReg"><Address>0x210</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="Zoom" NameSpace="Standard"><Value>1</Value></Integer>
  <Integer Name="SensorWidth" NameSpace="Standard"><Value>1920</Value></Integer>
  <Integer Name="SensorHeight" NameSpace="Standard"><Value>1080</Value></Integer>
  <Integer Name="OffsetX" NameSpace="Standard"><Value>40</Value></Integer>
  <Integer Name="OffsetY" NameSpace="Standard"><Value>60</Value></Integer>
  )" + std::string(extra_nodes) +
           R"(
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";
}

// The camera with a client attached, so that write passes run.
class software_auto_test : public ::testing::Test {
protected:
    void SetUp() override { logging_ = set_up_quiet_logging(2); }

    void open(const camera_parts& parts = {}) { open_xml(camera_xml(parts)); }
    void open_xml(std::string xml)
    {
        camera_ = std::make_unique<memory_camera>(std::move(xml));
        // Read before anything else, as this has the document assembled; document_ is then the
        // source of the register addresses for the helpers below.
        text_ = served_text(*camera_);
        ASSERT_TRUE(document_.load_string(text_.c_str()));
        ASSERT_TRUE(camera_->get_payload_size().has_value());
        // An error_code is false when there is no error, so ASSERT_FALSE means success here and in
        // the write helpers. Without an attached client no write pass would run.
        ASSERT_FALSE(camera_->set_mode(client_, gds_service::access_mode::write));
    }
    void TearDown() override
    {
        // Tests that loop over cameras call this themselves before they open the next one. In
        // their first round there is no camera yet, and the last camera is left to the regular
        // teardown.
        if (camera_) {
            EXPECT_FALSE(camera_->set_mode(client_, gds_service::access_mode::none));
        }
    }

    std::uint32_t read_u32(std::string_view name)
    {
        // Goes through read_mem at the served address, so it yields what a client would see, which
        // may be computed and need not equal a stored field.
        auto bytes = camera_->read_mem(address_of(document_, name), 4, 0, 0);
        EXPECT_TRUE(bytes.has_value());
        std::uint32_t value = 0;
        if (bytes)
            std::memcpy(&value, bytes->data(), 4);
        return value;
    }
    template <class T>
    T read_value(std::string_view name)
    {
        // T must match the register's length, for instance int64_t for the focus limits, because
        // sizeof(T) is the number of bytes read.
        auto bytes = camera_->read_mem(address_of(document_, name), sizeof(T), 0, 0);
        EXPECT_TRUE(bytes.has_value()) << name;
        T value{};
        if (bytes)
            std::memcpy(&value, bytes->data(), sizeof(T));
        return value;
    }
    template <class T>
    std::error_code write_value(std::string_view name, T value)
    {
        // As many bytes as T has are written, so the literal's type matters; callers name T
        // explicitly to match the register.
        std::vector<std::byte> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        auto written = camera_->write_mem(address_of(document_, name), bytes, 0, 0);
        return written ? std::error_code{} : written.error();
    }
    float read_float(std::string_view name)
    {
        auto bytes = camera_->read_mem(address_of(document_, name), 4, 0, 0);
        EXPECT_TRUE(bytes.has_value());
        float value = 0;
        if (bytes)
            std::memcpy(&value, bytes->data(), 4);
        return value;
    }

    std::shared_ptr<gds_helper::log::log_control> logging_;
    std::shared_ptr<gds_service::client_ownership_token_base> client_ =
        std::make_shared<gds_service::client_ownership_token_base>(gds_service::client_ownership_token_base{"client"});
    // Declared after client_, so the camera is destroyed first and the client's token outlives it.
    std::unique_ptr<memory_camera> camera_;
    std::string text_;
    pugi::xml_document document_;
};

TEST_F(software_auto_test, the_served_document_gets_both_automatics_wired_to_the_camera_features)
{
    open();
    const pugi::xml_node root = document_.child("RegisterDescription");
    std::vector<std::string> added;
    std::vector<std::uint64_t> addresses;
    // Turns true at the Device port, the last node of camera_xml, so whatever comes after it was
    // added by the service.
    bool past_port = false;
    for (auto node : root.children()) {
        const std::string name = node.attribute("Name").value();
        past_port = past_port || name == "Device";
        if (!past_port)
            continue;
        if (name != "Device")
            added.push_back(name);
        // Features have no Address of their own, so this collects the added registers alone.
        if (node.child("Address"))
            addresses.push_back(std::stoull(node.child("Address").text().get(), nullptr, 0));
    }
    EXPECT_EQ(added, (std::vector<std::string>{
                         "GainAutoRegister", "GainAuto", "GainAutoUpperLimitRegister", "GainAutoUpperLimit",
                         "GainAutoLowerLimitRegister", "GainAutoLowerLimit", "ExposureAutoRegister", "ExposureAuto",
                         "ExposureAutoUpperLimitAutoRegister", "ExposureAutoUpperLimitAuto",
                         "ExposureAutoUpperLimitRegister", "ExposureAutoUpperLimit", "ExposureAutoLowerLimitRegister",
                         "ExposureAutoLowerLimit", "ExposureAutoReferenceRegister", "ExposureAutoReference",
                         "ExposureAutoHighlightReductionRegister", "ExposureAutoHighlightReduction"}));
    ASSERT_EQ(addresses.size(), 9U);
    // Ascending order together with no equal neighbours proves that the nine addresses are
    // distinct.
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());

    // The new features go directly before the one they control: BlackLevel keeps its place in
    // front, and Gain still ends the list.
    EXPECT_EQ(children_named(node_named(document_, "AnalogControl"), "pFeature"),
              (std::vector<std::string>{"BlackLevel", "GainAutoUpperLimit", "GainAutoLowerLimit", "GainAuto", "Gain"}));
    EXPECT_EQ(children_named(node_named(document_, "AcquisitionControl"), "pFeature"),
              (std::vector<std::string>{"ExposureAutoHighlightReduction", "ExposureAutoUpperLimitAuto",
                                        "ExposureAutoUpperLimit", "ExposureAutoLowerLimit", "ExposureAutoReference",
                                        "ExposureAuto", "ExposureTime"}));
    const auto gain = node_named(document_, "Gain");
    EXPECT_STREQ(gain.child("pIsLocked").text().get(), "GainAutoRegister");
    // The camera's own invalidators stay; the automatic's comes last.
    EXPECT_EQ(children_named(gain, "pInvalidator"),
              (std::vector<std::string>{"PayloadSizeReg", "ExposureReg", "GainAuto"}));
    // EventID holds hex digits without a prefix, so 8210 here is the event 0x8210 that the write
    // pass tests expect.
    EXPECT_STREQ(gain.child("EventID").text().get(), "8210");
    const auto exposure = node_named(document_, "ExposureTime");
    EXPECT_STREQ(exposure.child("pIsLocked").text().get(), "ExposureAutoRegister");
    EXPECT_EQ(children_named(exposure, "pInvalidator"), (std::vector<std::string>{"ExposureAuto"}));
    EXPECT_STREQ(exposure.child("EventID").text().get(), "8212");
    // Copied from the Max of the camera's own Gain.
    EXPECT_STREQ(node_named(document_, "GainAutoUpperLimit").child("Max").text().get(), "24");
    EXPECT_FALSE(node_named(document_, "GainAuto").child("Visibility"));

    // Opened after the camera, so that it holds what the parser says about the finished text. A
    // warning counts as a failure, since it would point to a reference the service has wired
    // wrongly.
    log_capture capture;
    auto parsed = GenICam::create_genicam_doc(text_, 0);
    ASSERT_NE(parsed, nullptr) << capture.text();
    EXPECT_EQ(capture.text().find("warning|"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("error|"), std::string::npos) << capture.text();
}

TEST_F(software_auto_test, the_upper_limit_is_invalidated_by_the_frame_rate_only_when_the_camera_has_one)
{
    const struct {
        std::string nodes;
        std::vector<std::string> invalidators;
    } rows[] = {
        {"", {"ExposureAutoUpperLimitAutoRegister"}},
        {R"(<Float Name="AcquisitionFrameRate"><Value>30</Value></Float>)",
         {"AcquisitionFrameRate", "ExposureAutoUpperLimitAutoRegister"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.nodes);
        // Detaches the client from the previous camera before open replaces it.
        TearDown();
        open(parts_with(&camera_parts::extra_nodes, row.nodes));
        // The whole list is compared, so a camera without AcquisitionFrameRate must not get a
        // reference to that node, and one that has it lists it first.
        EXPECT_EQ(children_named(node_named(document_, "ExposureAutoUpperLimit"), "pInvalidator"), row.invalidators);
        log_capture capture;
        EXPECT_NE(GenICam::create_genicam_doc(text_, 0), nullptr);
        EXPECT_EQ(capture.text().find("error|"), std::string::npos) << capture.text();
        EXPECT_EQ(capture.text().find("warning|"), std::string::npos) << capture.text();
    }
}

TEST_F(software_auto_test, modes_start_continuous_and_limits_come_from_the_camera)
{
    open();
    // 1 is the value of the entry Continuous, as the check at the end of this test shows by name.
    EXPECT_EQ(read_u32("GainAutoRegister"), 1U);
    EXPECT_EQ(read_u32("ExposureAutoRegister"), 1U);
    EXPECT_EQ(read_u32("ExposureAutoUpperLimitAutoRegister"), 1U);
    EXPECT_EQ(read_u32("ExposureAutoReferenceRegister"), 128U);
    EXPECT_EQ(read_u32("ExposureAutoHighlightReductionRegister"), 0U);
    auto& block = camera_->block();
    EXPECT_EQ(block.field(&device_property_fields::gain_auto_lower_limit).load(), 0.0F);
    // 0 and 24 are Min and Max of the camera's Gain, while 3.0 below is its current register
    // value. The block gets both without a producer or a write pass.
    EXPECT_EQ(block.field(&device_property_fields::gain_auto_upper_limit).load(), 24.0F);
    EXPECT_EQ(block.field(&device_property_fields::gain).load(), 3.0F);
    EXPECT_EQ(block.field(&device_property_fields::exposure_auto_lower_limit).load(), 10.0F);
    EXPECT_EQ(block.field(&device_property_fields::exposure_auto_upper_limit).load(), 1000000.0F);
    EXPECT_EQ(block.field(&device_property_fields::exposure_time).load(), 5000.0F);
    EXPECT_EQ(block.field(&device_property_fields::exposure_time_increment).load(), 10.0F);
    camera_->with_runtime_document([](GenICam::IGenICamDoc& document) {
        for (const char* name : {"GainAuto", "ExposureAuto"}) {
            // find_node returns a general node, so the cast picks the enumeration interface; a
            // wrong kind gives null and stops the check.
            auto* mode = dynamic_cast<GenICam::IEnumeration*>(
                document.find_node(name, GenICam::interface_kind::IEnumeration));
            ASSERT_NE(mode, nullptr) << name;
            auto entry = mode->get_selected_entry(0);
            ASSERT_TRUE(entry.has_value()) << name;
            EXPECT_EQ((*entry)->get_name(), "Continuous") << name;
        }
    });
}

TEST_F(software_auto_test, a_posted_gain_is_written_past_the_lock_cached_and_announced_once)
{
    open();
    auto& block = camera_->block();
    // Posting only fills the result field; nothing reaches the camera until a write pass takes the
    // value out.
    gds_service::device_property_block::post_result(block.field(&device_property_fields::gain_result), 5.0F);
    ASSERT_TRUE(camera_->run_write_pass());
    // GainAuto is on here, so a client's write to Gain would be refused as locked; the write pass
    // has its own way past that.
    EXPECT_EQ(camera_->get_float(gain_address), 5.0F);
    EXPECT_EQ(block.field(&device_property_fields::gain).load(), 5.0F);
    // -1 marks the field as empty again. Left at 5.0, the value would be written once more by the
    // next pass.
    EXPECT_EQ(block.field(&device_property_fields::gain_result).load(), -1.0F);
    EXPECT_EQ(camera_->events(), (std::vector<std::uint64_t>{0x8210}));

    // The same value again: written, but the camera's value did not change.
    gds_service::device_property_block::post_result(block.field(&device_property_fields::gain_result), 5.0F);
    ASSERT_TRUE(camera_->run_write_pass());
    // Both posts were written, yet there is one event: the event reports a changed value, not a
    // write.
    EXPECT_EQ(camera_->writes_to(gain_address), 2);
    EXPECT_EQ(camera_->events().size(), 1U);

    // Only negative values mean "none": 0.0 is a gain.
    gds_service::device_property_block::post_result(block.field(&device_property_fields::gain_result), 0.0F);
    ASSERT_TRUE(camera_->run_write_pass());
    EXPECT_EQ(camera_->get_float(gain_address), 0.0F);
    EXPECT_EQ(camera_->events(), (std::vector<std::uint64_t>{0x8210, 0x8210}));
}

TEST_F(software_auto_test, values_that_are_no_admissible_post_never_reach_the_camera)
{
    open();
    auto& block = camera_->block();
    // Two kinds of refusal: a negative number means that nothing was posted and stays silent,
    // while NaN, infinity and 24.5, which is above Gain's maximum of 24, are logged.
    const struct {
        float value;
        bool logged;
    } rows[] = {{-1.0F, false},
                {-3.5F, false},
                {std::numeric_limits<float>::quiet_NaN(), true},
                {std::numeric_limits<float>::infinity(), true},
                {24.5F, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        log_capture capture;
        gds_service::device_property_block::post_result(block.field(&device_property_fields::gain_result), row.value);
        // The factor carries the rows over to exposure: 24.5 becomes 245000000, far above the
        // maximum of 1000000, while negative values, NaN and infinity keep their nature.
        gds_service::device_property_block::post_result(block.field(&device_property_fields::exposure_time_result),
                                                        row.value * 1.0e7F);
        ASSERT_TRUE(camera_->run_write_pass());
        EXPECT_EQ(camera_->writes_to(gain_address), 0);
        EXPECT_EQ(camera_->writes_to(exposure_address), 0);
        // A refused value is taken out of the field too, so it does not come back, and is not
        // logged again, in the next pass.
        EXPECT_EQ(block.field(&device_property_fields::gain_result).load(), -1.0F);
        EXPECT_EQ(capture.text().find("posted for 'Gain'") != std::string::npos, row.logged) << capture.text();
    }
    EXPECT_TRUE(camera_->events().empty());
}

TEST_F(software_auto_test, the_later_of_two_posts_is_the_one_written)
{
    open();
    auto& block = camera_->block();
    gds_service::device_property_block::post_result(block.field(&device_property_fields::exposure_time_result), 100.0F);
    // The field holds a single value, so 120 replaces 100 before the pass looks: one write and one
    // event, not two.
    gds_service::device_property_block::post_result(block.field(&device_property_fields::exposure_time_result), 120.0F);
    ASSERT_TRUE(camera_->run_write_pass());
    EXPECT_EQ(camera_->writes_to(exposure_address), 1);
    EXPECT_EQ(camera_->get_float(exposure_address), 120.0F);
    EXPECT_EQ(block.field(&device_property_fields::exposure_time).load(), 120.0F);
    EXPECT_EQ(camera_->events(), (std::vector<std::uint64_t>{0x8212}));
}

TEST_F(software_auto_test, turning_an_automatic_on_copies_the_camera_value_and_off_does_not)
{
    open();
    auto& block = camera_->block();
    // The camera changes on its own, so the block still holds the 3.0 it got when the camera was
    // opened.
    camera_->set_float(gain_address, 7.0F);
    ASSERT_FALSE(write_value<std::uint32_t>("GainAutoRegister", 0));
    EXPECT_EQ(read_u32("GainAutoRegister"), 0U);
    // Switching off leaves the cached gain stale on purpose; the value is fetched again when the
    // automatic is switched on.
    EXPECT_EQ(block.field(&device_property_fields::gain).load(), 3.0F);
    // A mode of 2 is stored as it is and also counts as on, so the cached gain becomes 7.0.
    ASSERT_FALSE(write_value<std::uint32_t>("GainAutoRegister", 2));
    EXPECT_EQ(read_u32("GainAutoRegister"), 2U);
    EXPECT_EQ(block.field(&device_property_fields::gain).load(), 7.0F);
}

TEST_F(software_auto_test, the_camera_feature_is_locked_for_clients_while_its_automatic_runs)
{
    open();
    // Writes through the parsed ExposureTime feature and not through its register, because the
    // lock is a property of the feature. The ASSERT leaves the inner lambda only, which is why the
    // result is declared outside it.
    const auto write_exposure = [&](double value) {
        std::error_code result;
        camera_->with_runtime_document([&](GenICam::IGenICamDoc& document) {
            auto* node = dynamic_cast<GenICam::IFloat*>(
                document.find_node("ExposureTime", GenICam::interface_kind::IFloat));
            ASSERT_NE(node, nullptr);
            result = node->set_val(value, 0);
        });
        return result;
    };
    EXPECT_EQ(write_exposure(200.0), GenICam::make_error_code(GenICam::errors::node_locked));
    // The refusal comes before the register is touched, so the start value 5000 is still there.
    EXPECT_EQ(camera_->get_float(exposure_address), 5000.0F);
    // pIsLocked points at this register: with 0 in it the same write goes through.
    ASSERT_FALSE(write_value<std::uint32_t>("ExposureAutoRegister", 0));
    EXPECT_FALSE(write_exposure(200.0));
    EXPECT_EQ(camera_->get_float(exposure_address), 200.0F);
}

TEST_F(software_auto_test, the_upper_exposure_limit_follows_the_frame_time_while_asked_to)
{
    struct case_row {
        const char* exposure_inc;
        std::uint32_t follows;
        double frame_time;
        float expected;
        bool write_refused;
    };
    // 33333 is rounded down to a multiple of the increment 10, giving 33330, and stays 33333
    // without an increment. A frame time of 0 yields the stored limit of 1000000, a NaN is passed
    // on as NaN, and without following the frame time is ignored.
    const case_row rows[] = {
        {"<Inc>10</Inc>", 1, 33333.0, 33330.0F, true},
        {"", 1, 33333.0, 33333.0F, true},
        {"<Inc>10</Inc>", 1, 0.0, 1000000.0F, true},
        {"<Inc>10</Inc>", 1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), true},
        {"<Inc>10</Inc>", 0, 33333.0, 1000000.0F, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.exposure_inc) + " follows " + std::to_string(row.follows));
        TearDown();
        open(parts_with(&camera_parts::exposure_inc, row.exposure_inc));
        auto& block = camera_->block();
        // Stored directly in the block, where the register read below picks both values up; the
        // limit is computed at read time.
        block.field(&device_property_fields::exposure_auto_upper_limit_auto).store(row.follows);
        block.field(&device_property_fields::exposure_auto_frame_period_us).store(row.frame_time);
        const float read = read_float("ExposureAutoUpperLimit" "Register");
        // NaN is unequal to itself, so EXPECT_EQ could not succeed for that row.
        if (std::isnan(row.expected))
            EXPECT_TRUE(std::isnan(read));
        else
            EXPECT_EQ(read, row.expected);
        const std::error_code written = write_value<float>("ExposureAutoUpperLimitRegister", 5000.0F);
        EXPECT_EQ(static_cast<bool>(written), row.write_refused) << written.message();
        // While the limit follows the frame time a client's write fails and the stored limit stays
        // at 1000000. That is also the value that returns once following is switched off.
        EXPECT_EQ(block.field(&device_property_fields::exposure_auto_upper_limit).load(),
                  row.write_refused ? 1000000.0F : 5000.0F);
    }
}

TEST_F(software_auto_test, a_constant_increment_above_one_is_handed_to_the_producer)
{
    // An increment of 1 reaches the block as 0, that is as no increment, while 2.5 is passed on
    // unchanged.
    for (const auto& [inc, in_block] : {std::pair{"<Inc>1</Inc>", 0.0F}, std::pair{"<Inc>2.5</Inc>", 2.5F}}) {
        SCOPED_TRACE(inc);
        TearDown();
        open(parts_with(&camera_parts::exposure_inc, inc));
        EXPECT_EQ(camera_->block().field(&device_property_fields::exposure_time_increment).load(), in_block);
    }
}

TEST_F(software_auto_test, the_exposure_granularity_comes_from_the_camera)
{
    const std::string fps = R"(<Float Name="FPS"><Value>30</Value></Float>)";
    const std::string height = R"(<Integer Name="Height"><Value>1080</Value></Integer>)";
    const std::string blanking = R"(<Integer Name="MinVerticalBlanking"><Value>20</Value></Integer>)";
    // The camera's own ExposureGranularity of 20 wins over the other features. Without it, rate,
    // height and blanking are needed together: one row lasts 1000000 / (30 * (1080 + 20)) = 30.3
    // microseconds, which matches the expected 30. If one of them is absent the result is 1.
    const struct {
        std::string nodes;
        std::uint32_t granularity;
    } rows[] = {
        {R"(<Integer Name="ExposureGranularity"><Value>20</Value></Integer>)" + fps + height + blanking, 20},
        {fps + height + blanking, 30},
        {fps + height, 1},
        {"", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.nodes);
        TearDown();
        open(parts_with(&camera_parts::extra_nodes, row.nodes));
        EXPECT_EQ(camera_->block().field(&device_property_fields::exposure_granularity).load(), row.granularity);
    }
}

TEST_F(software_auto_test, cameras_that_have_or_cannot_take_a_gain_automatic_get_none)
{
    // Each row breaks one condition: Gain is not a Float, the AnalogControl category is absent, or
    // the camera already has a GainAuto.
    const camera_parts rows[] = {
        parts_with(&camera_parts::gain_kind, "Integer"),
        parts_with(&camera_parts::analog_category, "OtherControl"),
        parts_with(&camera_parts::own_gain_auto, R"(<Enumeration Name="GainAuto"><EnumEntry Name="Off"><Value>0</Value></EnumEntry><Value>0</Value></Enumeration>)"),
    };
    for (const auto& row : rows) {
        TearDown();
        open(row);
        // The register and the limit are checked instead of GainAuto itself, because the last
        // row's camera has a GainAuto of its own that stays.
        EXPECT_FALSE(node_named(document_, "GainAutoRegister"));
        EXPECT_FALSE(node_named(document_, "GainAutoUpperLimit"));
        // The two automatics are decided separately, so the camera still gets the one for
        // exposure.
        EXPECT_TRUE(node_named(document_, "ExposureAutoRegister"));
    }
}

// ---- IrisAuto and FocusAuto on a lens camera.

TEST_F(software_auto_test, a_lens_camera_gets_iris_and_focus_automatics_wired_to_its_features)
{
    open_xml(lens_xml());
    // The automatics' features stand before the feature they control, except for the region, whose
    // category is added at the end, behind Zoom.
    EXPECT_EQ(children_named(node_named(document_, "Lens"), "pFeature"),
              (std::vector<std::string>{"IrisAuto", "Iris", "FocusAuto", "FocusAutoLowerLimit", "FocusAutoUpperLimit",
                                        "Focus", "Zoom", "AutoFocusROI"}));
    EXPECT_EQ(children_named(node_named(document_, "AutoFocusROI"), "pFeature"),
              (std::vector<std::string>{"AutoFocusROIEnable", "AutoFocusROILeft", "AutoFocusROITop",
                                        "AutoFocusROIWidth", "AutoFocusROIHeight"}));
    // The reference and the register's Name must agree letter for letter, or the feature would
    // point at a node that does not exist.
    EXPECT_STREQ(node_named(document_, "AutoFocusROILeft").child("pValue").text().get(), "AutoFocusROILefteEgister");
    EXPECT_TRUE(node_named(document_, "AutoFocusROILefteEgister"));
    const auto focus = node_named(document_, "Focus");
    EXPECT_STREQ(focus.child("pIsLocked").text().get(), "FocusAutoRegister");
    EXPECT_STREQ(focus.child("EventID").text().get(), "8213");
    EXPECT_EQ(children_named(focus, "pInvalidator"), (std::vector<std::string>{"FocusAuto"}));
    EXPECT_STREQ(node_named(document_, "FocusAuto").child("EventID").text().get(), "8214");
    EXPECT_STREQ(node_named(document_, "Iris").child("EventID").text().get(), "8211");
    EXPECT_STREQ(node_named(document_, "IrisAuto").attribute("NameSpace").value(), "Custom");

    log_capture capture;
    EXPECT_NE(GenICam::create_genicam_doc(text_, 0), nullptr);
    EXPECT_EQ(capture.text().find("warning|"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("error|"), std::string::npos) << capture.text();

    // The region's bounds follow the sensor and the region's own edges.
    ASSERT_FALSE(write_value<std::uint32_t>("AutoFocusROILefteEgister", 100));
    camera_->with_runtime_document([](GenICam::IGenICamDoc& document) {
        // With the left edge at 100 the width may reach 1920 - 100 = 1820. The left edge itself
        // may go up to 1904, which leaves 16 of the 1920 columns.
        for (const auto& [name, expected] : {std::pair{"AutoFocusROIWidthMax", 1820}, std::pair{"AutoFocusROILeftMax", 1904}}) {
            auto* knife = dynamic_cast<GenICam::IInteger*>(document.find_node(name, GenICam::interface_kind::IInteger));
            ASSERT_NE(knife, nullptr) << name;
            // A failed read becomes -1, which neither row expects, so it shows up as a mismatch.
            EXPECT_EQ(knife->get_val(0).value_or(-1), expected) << name;
        }
    });
}

TEST_F(software_auto_test, iris_auto_runs_continuously_within_the_cameras_bounds)
{
    // IrisAutoMin raises the lower bound from Iris's 0 to 20. PWMIris has the value 0 and is still
    // reported as 1 below: the feature's presence counts, not its value.
    open_xml(lens_xml(R"(<Integer Name="IrisAutoMin"><Value>20</Value></Integer><Integer Name="PWMIris"><Value>0</Value></Integer>)"));
    auto& block = camera_->block();
    EXPECT_EQ(read_u32("IrisAutoRegister"), 1U);
    EXPECT_EQ(block.field(&device_property_fields::iris_min).load(), 20);
    EXPECT_EQ(block.field(&device_property_fields::iris_max).load(), 100);
    EXPECT_EQ(block.field(&device_property_fields::iris).load(), 50);
    EXPECT_EQ(block.field(&device_property_fields::has_pwm_iris).load(), 1U);

    gds_service::device_property_block::post_result(block.field(&device_property_fields::iris_result), 42);
    ASSERT_TRUE(camera_->run_write_pass());
    EXPECT_EQ(camera_->get_u32(iris_address), 42U);
    EXPECT_EQ(block.field(&device_property_fields::iris).load(), 42);
    EXPECT_EQ(camera_->events(), (std::vector<std::uint64_t>{0x8211}));

    // Any value is kept as the mode; turning it on refreshes the position.
    camera_->set_u32(iris_address, 33);
    ASSERT_FALSE(write_value<std::uint32_t>("IrisAutoRegister", 0));
    // Switching off does not fetch the position, so the 42 from the write pass remains although
    // the camera is at 33.
    EXPECT_EQ(block.field(&device_property_fields::iris).load(), 42);
    ASSERT_FALSE(write_value<std::uint32_t>("IrisAutoRegister", 5));
    EXPECT_EQ(read_u32("IrisAutoRegister"), 5U);
    EXPECT_EQ(block.field(&device_property_fields::iris).load(), 33);
}

TEST_F(software_auto_test, iris_bounds_without_the_optional_features_are_the_iris_range)
{
    open_xml(lens_xml());
    // Without IrisAutoMin the bound is the Min of the Iris feature itself.
    EXPECT_EQ(camera_->block().field(&device_property_fields::iris_min).load(), 0);
    EXPECT_EQ(camera_->block().field(&device_property_fields::has_pwm_iris).load(), 0U);
}

TEST_F(software_auto_test, a_focus_search_runs_from_request_to_its_end)
{
    open_xml(lens_xml());
    auto& block = camera_->block();
    // Focus starts switched off, unlike the other automatics: it is a single search that has to be
    // asked for.
    EXPECT_EQ(read_u32("FocusAutoRegister"), 0U);
    EXPECT_EQ(read_value<std::int64_t>("FocusAutoLowerLimitRegister"), 0);
    EXPECT_EQ(read_value<std::int64_t>("FocusAutoUpperLimitRegister"), 1000);

    // Writing 1 sets the request flag and in the same step copies the current position 400 and the
    // limits to the block, so that the producer finds them together with the request.
    ASSERT_FALSE(write_value<std::uint32_t>("FocusAutoRegister", 1));
    EXPECT_EQ(block.field(&device_property_fields::focus_auto_requested).load(), 1U);
    EXPECT_EQ(block.field(&device_property_fields::focus).load(), 400);
    EXPECT_EQ(block.field(&device_property_fields::focus_upper_limit).load(), 1000);
    // The register reads 1 while a request waits or a search runs, and the two flags are checked
    // one after the other here. A client polling it therefore sees no gap when the producer clears
    // the request and starts.
    EXPECT_EQ(read_u32("FocusAutoRegister"), 1U);

    // The producer takes the request and searches.
    block.field(&device_property_fields::focus_auto_requested).store(0);
    block.field(&device_property_fields::focus_run_in_progress).store(1);
    EXPECT_EQ(read_u32("FocusAutoRegister"), 1U);
    gds_service::device_property_block::post_result(block.field(&device_property_fields::focus_result), 300);
    ASSERT_TRUE(camera_->run_write_pass());
    EXPECT_EQ(camera_->get_u32(focus_address), 300U);
    // A written position alone does not end the search; without the end flag it goes on.
    EXPECT_EQ(read_u32("FocusAutoRegister"), 1U);

    // The last position comes with the end flag.
    block.field(&device_property_fields::focus_run_ended).store(1);
    gds_service::device_property_block::post_result(block.field(&device_property_fields::focus_result), 310);
    ASSERT_TRUE(camera_->run_write_pass());
    EXPECT_EQ(camera_->get_u32(focus_address), 310U);
    // One 0x8213 for each of the two positions, then a single 0x8214 for the end of the search,
    // after the last position has been written.
    EXPECT_EQ(camera_->events(), (std::vector<std::uint64_t>{0x8213, 0x8213, 0x8214}));
    EXPECT_EQ(read_u32("FocusAutoRegister"), 0U);
    // The pass clears both flags itself; a leftover end flag would finish the next search at its
    // first position.
    EXPECT_EQ(block.field(&device_property_fields::focus_run_ended).load(), 0U);
    EXPECT_EQ(block.field(&device_property_fields::focus_run_in_progress).load(), 0U);
}

TEST_F(software_auto_test, a_search_whose_last_position_is_not_written_keeps_reading_once)
{
    open_xml(lens_xml());
    auto& block = camera_->block();
    ASSERT_FALSE(write_value<std::uint32_t>("FocusAutoRegister", 1));
    block.field(&device_property_fields::focus_auto_requested).store(0);
    block.field(&device_property_fields::focus_run_in_progress).store(1);
    block.field(&device_property_fields::focus_run_ended).store(1);
    // The post is refused as 5000 lies above Focus's maximum of 1000, so the camera stays at 400.
    gds_service::device_property_block::post_result(block.field(&device_property_fields::focus_result),
                                                    5000); // above Focus's maximum
    ASSERT_TRUE(camera_->run_write_pass());
    EXPECT_EQ(camera_->get_u32(focus_address), 400U);
    // The end is tied to a written last position: the flag stays set, the mode still reads 1, and
    // no end event is raised.
    EXPECT_EQ(block.field(&device_property_fields::focus_run_ended).load(), 1U);
    EXPECT_EQ(read_u32("FocusAutoRegister"), 1U);
    EXPECT_TRUE(camera_->events().empty());

    // Writing Off ends it at once; a position posted after that is taken and
    // never written: only a running automatic moves the camera this way.
    ASSERT_FALSE(write_value<std::uint32_t>("FocusAutoRegister", 0));
    EXPECT_EQ(read_u32("FocusAutoRegister"), 0U);
    // Cleared by hand so that the post below stands alone, without an end flag left over from the
    // search.
    block.field(&device_property_fields::focus_run_ended).store(0);
    gds_service::device_property_block::post_result(block.field(&device_property_fields::focus_result), 20);
    ASSERT_TRUE(camera_->run_write_pass());
    EXPECT_EQ(camera_->get_u32(focus_address), 400U);
    // Back at -1, so the pass did take the 20 out, which is admissible in itself, and dropped it.
    // A later search will not find it.
    EXPECT_EQ(block.field(&device_property_fields::focus_result).load(), -1);
}

TEST_F(software_auto_test, a_focus_request_snapshots_the_region_in_image_coordinates)
{
    struct case_row {
        std::uint8_t enable;
        std::uint32_t left, top, width, height;
        std::uint32_t valid;
        std::array<std::int64_t, 4> region;
    };
    // The sensor offsets 40 and 60 are subtracted: left 100 - 40 = 60, and top 50 - 60 = -10,
    // which is held at 0 while the height stays 100. In the second row 40 - 40 = 0 and 61 - 60 =
    // 1. The last row is disabled and expects zeros.
    const case_row rows[] = {
        {1, 100, 50, 200, 100, 1, {60, 0, 200, 100}},
        {1, 40, 61, 16, 16, 1, {0, 1, 16, 16}},
        {0, 100, 50, 200, 100, 0, {0, 0, 0, 0}},
    };
    // One camera serves all rows, so the last row also shows that a disabled region clears what
    // the row before had stored.
    open_xml(lens_xml());
    auto& block = camera_->block();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.left);
        ASSERT_FALSE(write_value<std::uint8_t>("AutoFocusROIEnableRegister", row.enable));
        ASSERT_FALSE(write_value<std::uint32_t>("AutoFocusROILefteEgister", row.left));
        ASSERT_FALSE(write_value<std::uint32_t>("AutoFocusROITopRegister", row.top));
        ASSERT_FALSE(write_value<std::uint32_t>("AutoFocusROIWidthRegister", row.width));
        ASSERT_FALSE(write_value<std::uint32_t>("AutoFocusROIHeightRegister", row.height));
        // The region is taken at this write, so the five region registers have to be written
        // before it. Writing 1 again while a request is still pending takes a new snapshot.
        ASSERT_FALSE(write_value<std::uint32_t>("FocusAutoRegister", 1));
        EXPECT_EQ(block.field(&device_property_fields::focus_region_valid).load(), row.valid);
        EXPECT_EQ(block.snapshot().focus_region, row.region);
    }
}

TEST_F(software_auto_test, the_cameras_auto_focus_minimum_applies_only_to_an_unset_lower_limit)
{
    open_xml(lens_xml(R"(<Integer Name="FocusAutoMin"><Value>25</Value></Integer><Integer Name="FocusAutoStepDivisor"><Value>8</Value></Integer><Integer Name="FocusAutoSweepHint"><Value>3</Value></Integer>)"));
    auto& block = camera_->block();
    // A lower limit of 0 counts as unset and gives way to the camera's 25. A limit of 10 is kept,
    // although it is smaller than 25.
    for (const auto& [lower, expected] : {std::pair{std::int64_t{0}, std::int64_t{25}}, std::pair{std::int64_t{10}, std::int64_t{10}}}) {
        SCOPED_TRACE(lower);
        ASSERT_FALSE(write_value<std::int64_t>("FocusAutoLowerLimitRegister", lower));
        ASSERT_FALSE(write_value<std::uint32_t>("FocusAutoRegister", 1));
        EXPECT_EQ(block.field(&device_property_fields::focus_lower_limit).load(), expected);
        EXPECT_EQ(block.field(&device_property_fields::focus_step_divisor).load(), 8);
        // The camera's hint has the value 3 but arrives as 1, while the divisor above keeps its 8.
        EXPECT_EQ(block.field(&device_property_fields::focus_sweep_hint).load(), 1U);
    }
}

TEST_F(software_auto_test, cameras_without_an_integer_lens_feature_get_neither_automatic)
{
    // Turned below into a camera with Float lens features, while no_lens keeps the Integers but
    // has no category named Lens. Either change alone must suffice to keep the automatics away.
    std::string float_lens = lens_xml();
    for (const char* name : {"Iris", "Focus"}) {
        const std::string from = std::string("<Integer Name=\"") + name + "\" NameSpace=\"Standard\"><pValue>";
        const auto at = float_lens.find(from);
        ASSERT_NE(at, std::string::npos);
        const auto end = float_lens.find("</Integer>", at);
        // The closing tag is replaced first because it lies behind the opening one. The other way
        // round, the opening tag would shrink by two characters and end would point to the wrong
        // place.
        float_lens.replace(end, 10, "</Float>");
        float_lens.replace(at, 8, "<Float");
    }
    std::string no_lens = lens_xml();
    // Searches with the quotes included, so the category's Name changes while the reference in
    // Root stays. The loop ends because the replacement does not contain the searched text.
    for (std::string::size_type at; (at = no_lens.find("\"Lens\"")) != std::string::npos;)
        no_lens.replace(at, 6, "\"Optics\"");
    for (const auto& xml : {float_lens, no_lens}) {
        TearDown();
        open_xml(xml);
        // Includes helper nodes such as AutoFocusROILeftMax, so that no part of an automatic is
        // left behind without its feature.
        for (const char* name : {"IrisAuto", "IrisAutoRegister", "FocusAuto", "AutoFocusROI", "AutoFocusROILeftMax"})
            EXPECT_FALSE(node_named(document_, name)) << name;
    }
}

// A writer's block is exchanged with the camera's (at any client's call and
// on the write-pass thread) while the first reader of the served document
// has it assembled: the automatics set the camera's block up meanwhile, and
// both sides reach it only atomically (a plain write there was a data race).
TEST_F(software_auto_test, a_writers_block_is_exchanged_while_the_document_is_assembled)
{
    // Built by hand and not with open, which would have the document assembled before the
    // exchanging thread exists.
    camera_ = std::make_unique<memory_camera>(camera_xml({}));
    // Opens the writer's block; what the camera's block holds gets there through sync.
    auto hold = camera_->block_holds()->open(true);
    ASSERT_TRUE(hold.has_value());
    std::atomic<bool> assembled = false;
    // Calls sync without a pause for as long as the document is being assembled, so that exchanges
    // and the setting up of the block overlap.
    std::jthread exchange([&] {
        while (!assembled.load())
            camera_->block_holds()->sync();
    });
    text_ = served_text(*camera_);
    // Set after served_text has returned, so the exchanges span the whole assembly. The explicit
    // join then makes sure that the sync further down is the only one running.
    assembled = true;
    exchange.join();
    ASSERT_FALSE(text_.empty());
    ASSERT_FALSE(camera_->set_mode(client_, gds_service::access_mode::write));

    // What the assembly set up reaches the writer at the next exchange.
    camera_->block_holds()->sync();
    // Values that the assembly put into the camera's block: the mode 1, the Max of Gain and the
    // exposure register's start value. Finding them in the writer's block shows that the
    // concurrent exchanges did not lose them.
    EXPECT_EQ((*hold)->fields().gain_auto, 1U);
    EXPECT_EQ((*hold)->fields().gain_auto_upper_limit, 24.0F);
    EXPECT_EQ((*hold)->fields().exposure_time, 5000.0F);
}

} // namespace
