// The software-feature host over an in-memory camera: assembly of the served
// documents (windows, names, hashes, URLs, schema repair), the all-or-nothing
// load, the overlay, PayloadSize through the runtime document, the software
// properties' creation and write pass, and the notify thread's coalescing.
#include "gds_service/device_with_software_props_base.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_helper/sha1.h"
#include "gds_service/camera_register_gprop.h"
#include "gds_service/device_property_block.h"
#include "gds_service/genicam_description_error.h"
#include "gds_helper/thread_notify_func.h"
#include <fmt/format.h>
#include "genicam_gen/register_map_builder.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iregister.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <latch>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using gds_service::device_with_software_props_base;
using versions = device_with_software_props_base::document_header_versions;
namespace software_prop = gds_service::software_prop;

constexpr std::uint64_t first_base = device_with_software_props_base::first_document_base;
constexpr std::uint64_t window = device_with_software_props_base::document_window_size;
constexpr std::uint64_t payload_size_address = 0x100;

std::vector<std::byte> bytes_of(std::string_view text)
{
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}

std::string camera_xml(std::string_view schema = R"(SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0")")
{
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Fake" VendorName="Tests" StandardNameSpace="None" )") +
           std::string(schema) + R"( MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>PayloadSize</pFeature></Category>
  <Integer Name="PayloadSize" NameSpace="Standard"><pValue>PayloadSizeReg</pValue></Integer>
  <IntReg Name="PayloadSizeReg"><Address>0x100</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";
}

// Counts what the host does with a software property.
struct property_counters {
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> initialised{0};
    std::atomic<int> passes{0};
};

class counting_property final : public software_prop::software_prop_base {
public:
    counting_property(device_with_software_props_base& device, property_counters& counters)
        : software_prop_base(device), counters_(counters)
    {
        ++counters_.created;
    }
    ~counting_property() override { ++counters_.destroyed; }
    void init_from_runtime_genicam_document(GenICam::IGenICamDoc&) override { ++counters_.initialised; }
    void write_auto_values() override { ++counters_.passes; }

private:
    property_counters& counters_;
};

// Two software registers of a property, and their addresses once assembled:
// one over a plain variable (reaches only memory), one served by functions
// (may reach the camera, so it runs as a sequence).
struct valued_registers {
    std::uint32_t limit = 0;
    std::uint64_t limit_address = 0;
    std::uint64_t mode_address = 0;
    // Served by functions its property declares to touch only memory.
    std::uint64_t gain_address = 0;
    // Called while the property takes its start values; set before the load.
    std::function<void()> on_init;
};

class valued_property final : public software_prop::software_prop_base {
public:
    valued_property(device_with_software_props_base& device, gds_service::device_document_builder& builder,
                    valued_registers& registers)
        : software_prop_base(device), registers_(registers)
    {
        const auto& limit = builder.add_uint32_value_register("LimitRegister", std::atomic_ref(registers.limit), {});
        registers.limit_address = static_cast<std::uint64_t>(limit.Address.front());
        genicam_gen::IntReg mode;
        mode.Name = "ModeRegister";
        mode.AccessMode = GenICam::Access_t::RW;
        genicam_gen::set_default_length(mode, 4);
        auto& added = builder.generator().add(std::move(mode));
        builder.generator().register_map().add_func_rw<std::uint32_t>(
            added,
            [this](std::uint32_t& value) {
                value = mode_;
                return std::error_code{};
            },
            [this](std::uint32_t value) {
                mode_ = value;
                return std::error_code{};
            });
        registers.mode_address = static_cast<std::uint64_t>(added.Address.front());
        auto& map = builder.generator().register_map();
        registers.gain_address = map.allocate(4);
        map.add_func_rw_at<float>(
            registers.gain_address, 4,
            [this](float& value) {
                value = gain_;
                return std::error_code{};
            },
            [this](float value) {
                gain_ = value;
                return std::error_code{};
            },
            genicam_gen::entry_reach::only_memory);
    }

    void init_from_runtime_genicam_document(GenICam::IGenICamDoc&) override
    {
        if (registers_.on_init)
            registers_.on_init();
        registers_.limit = 1;
    }

private:
    valued_registers& registers_;
    std::uint32_t mode_ = 0;
    float gain_ = 0;
};

software_prop::software_prop_factories valued_factories(valued_registers& registers)
{
    software_prop::software_prop_factories factories;
    factories[static_cast<std::size_t>(software_prop::software_prop_slot::GainAuto)] =
        [&registers](device_with_software_props_base& device, gds_service::device_document_builder& builder,
                     gds_service::soft_prop_serialization::serializer_object&) {
            return std::make_unique<valued_property>(device, builder, registers);
        };
    return factories;
}

std::vector<std::byte> bytes_of_value(std::uint32_t value)
{
    std::vector<std::byte> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::optional<std::uint32_t> value_of(const std::expected<std::vector<std::byte>, std::error_code>& read)
{
    if (!read || read->size() != 4)
        return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, read->data(), 4);
    return value;
}

// A camera whose registers are plain memory and whose manifest is a list of files.
class memory_camera final : public device_with_software_props_base {
public:
    explicit memory_camera(const software_prop::software_prop_factories& factories =
                               software_prop::default_software_prop_factories())
        : device_with_software_props_base("memory camera", nullptr, factories)
    {
        set_payload_size(0x12345);
    }
    ~memory_camera() override { stop_notify_thread(); }

    gds_ipc_interface::device_info get_device_info() const override { return {}; }
    std::string_view get_log_id() const override { return "|memory camera|"; }

    void set_payload_size(std::uint32_t value)
    {
        std::lock_guard lock(memory_mutex_);
        std::memcpy(memory_.data() + payload_size_address, &value, 4);
    }

    expected<std::uint64_t> read(std::uint64_t address, std::span<std::byte> buffer, std::uint32_t,
                                 std::uint64_t) override
    {
        if (on_camera_read)
            on_camera_read(address);
        std::lock_guard lock(memory_mutex_);
        ++camera_accesses;
        if (address > memory_.size() || buffer.size() > memory_.size() - address)
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        std::memcpy(buffer.data(), memory_.data() + address, buffer.size());
        return buffer.size();
    }
    expected<std::uint64_t> write(std::uint64_t address, std::span<const std::byte> data, std::uint32_t,
                                  std::uint64_t) override
    {
        std::lock_guard lock(memory_mutex_);
        ++camera_accesses;
        if (address > memory_.size() || data.size() > memory_.size() - address)
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        std::memcpy(memory_.data() + address, data.data(), data.size());
        return data.size();
    }

    std::uint64_t max_read_transfer() const override { return transfer; }
    std::uint64_t max_write_transfer() const override { return transfer; }

    std::vector<std::string> files;
    versions file_versions{1, 1, 1, 0, 0};
    // The bytes one transfer carries (0: any access is one transfer); set before use.
    std::uint64_t transfer = 0;
    // Called at each read of the camera, before it is served; set before use.
    std::function<void(std::uint64_t address)> on_camera_read;
    std::atomic<int> loads{0};
    std::atomic<int> camera_accesses{0};
    // Whether the documents get the camera register features; set before use.
    bool with_camera_registers = false;

protected:
    std::error_code set_actual_device_mode(gds_service::access_mode) override { return {}; }
    void add_device_specific_features(gds_service::device_document_builder& builder) override
    {
        if (with_camera_registers)
            camera_registers_.add_to(builder);
    }
    std::error_code init_genicam_url_info_list() override
    {
        ++loads;
        for (const auto& file : files)
            if (const std::error_code error = assemble_device_document(bytes_of(file), file_versions))
                return error;
        return {};
    }

private:
    std::mutex memory_mutex_;
    std::vector<std::byte> memory_ = std::vector<std::byte>(0x10000);
    gds_service::camera_register_gprop camera_registers_{*this};
};

// A memory camera whose one software property has the valued registers,
// its description set and not loaded yet.
struct valued_camera {
    valued_registers registers;
    software_prop::software_prop_factories factories = valued_factories(registers);
    memory_camera camera{factories};
    valued_camera() { camera.files = {camera_xml()}; }
};

std::string text_of(const std::vector<std::byte>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string sha1_text(std::string_view text)
{
    gds_helper::sha1 hasher;
    hasher.update(text.data(), text.size());
    return gds_helper::to_hex_string(hasher.finalize());
}

/// What a client's read of `length` bytes at `address` took from the camera,
/// in order, as "0x..." for each camera read, with "sequence" where a
/// sequence asked for during the camera read at `asked_at` ran (it is
/// queued at the gate before the client asks for its next transfer); and
/// the bytes the read gave.
struct read_with_sequence {
    std::vector<std::string> log;
    std::expected<std::vector<std::byte>, std::error_code> bytes;
};
read_with_sequence read_with_sequence_asked_at(memory_camera& camera, std::uint64_t address, std::uint64_t length,
                                               std::uint64_t asked_at)
{
    std::mutex log_mutex;
    read_with_sequence result;
    const auto note = [&](std::string what) {
        std::lock_guard lock(log_mutex);
        result.log.push_back(std::move(what));
    };
    std::jthread sequence;
    camera.on_camera_read = [&](std::uint64_t at) {
        note(fmt::format("{:#x}", at));
        if (at != asked_at)
            return;
        sequence = std::jthread([&] {
            auto held = camera.lock_camera_sequences();
            note("sequence");
        });
        while (camera.camera_gate_waiting() == 0)
            std::this_thread::yield();
    };
    result.bytes = camera.read_mem(address, length, 0, 0);
    if (sequence.joinable())
        sequence.join();
    camera.on_camera_read = nullptr;
    return result;
}

class device_document_host_test : public ::testing::Test {
protected:
    void SetUp() override { logging_ = set_up_quiet_logging(2); }
    std::shared_ptr<gds_helper::log::log_control> logging_;
};

TEST_F(device_document_host_test, served_documents_lie_in_their_windows_under_their_hash)
{
    memory_camera camera;
    camera.files = {camera_xml(), camera_xml()};
    auto list = camera.get_url_info_list();
    ASSERT_TRUE(list.has_value()) << list.error().message();
    ASSERT_EQ(list->size(), 2U);
    for (std::size_t index = 0; index < 2; ++index) {
        const auto& info = (*list)[index];
        const std::uint64_t base = first_base + index * window;
        EXPECT_GE(info.register_address, base);
        EXPECT_LT(info.register_address + info.file_size, base + window);
        auto served = camera.read_mem(info.register_address, info.file_size, 0, 0);
        ASSERT_TRUE(served.has_value());
        const std::string digest = sha1_text(text_of(*served));
        EXPECT_EQ(info.file_name, "srv-genicam-url_" + std::to_string(index) + "_" + digest + ".xml");
        ASSERT_EQ(info.sha1_hash.size(), 20U);
        EXPECT_EQ(info.url, fmt::format("local:{};{:X};{:X}?SchemaVersion=1.1.0", info.file_name,
                                        info.register_address, info.file_size));
        EXPECT_EQ(info.version, (std::array<std::uint32_t, 5>{1, 1, 1, 0, 0}));
    }
    EXPECT_EQ(camera.get_remote_device_original_genicam(0).value(), bytes_of(camera_xml()));
    EXPECT_EQ(camera.get_remote_device_original_genicam(2).error(), std::errc::invalid_argument);
    // Loaded once; later calls do not ask the camera's manifest again.
    ASSERT_TRUE(camera.get_url_info_list().has_value());
    EXPECT_EQ(camera.loads.load(), 1);
}

TEST_F(device_document_host_test, schema_versions_in_the_text_and_in_the_record)
{
    struct case_row {
        std::string_view schema;
        versions manifest;
        std::string_view served_minor;
        std::string_view url_suffix;
        std::array<std::uint32_t, 5> record;
    };
    const case_row rows[] = {
        {R"(SchemaMajorVersion="1" SchemaMinorVersion="0" SchemaSubMinorVersion="1")", {1, 0, 2, 3, 4},
         R"(SchemaMinorVersion="1")", "?SchemaVersion=1.0.0", {1, 0, 2, 3, 4}},
        {R"(SchemaMajorVersion="1" SchemaMinorVersion="0" SchemaSubMinorVersion="0")", {1, 1, 1, 0, 0},
         R"(SchemaMinorVersion="0")", "?SchemaVersion=1.1.0", {1, 1, 1, 0, 0}},
        {R"(SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0")", {0, 7, 9, 9, 9},
         R"(SchemaMinorVersion="1")", "?SchemaVersion=1.1.0", {1, 1, 1, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.schema);
        memory_camera camera;
        camera.files = {camera_xml(row.schema)};
        camera.file_versions = row.manifest;
        auto list = camera.get_url_info_list();
        ASSERT_TRUE(list.has_value());
        const auto& info = list->front();
        auto served = text_of(camera.read_mem(info.register_address, info.file_size, 0, 0).value());
        EXPECT_NE(served.find(row.served_minor), std::string::npos);
        EXPECT_TRUE(info.url.ends_with(row.url_suffix)) << info.url;
        EXPECT_EQ(info.version, row.record);
    }
}

TEST_F(device_document_host_test, a_failed_load_leaves_nothing_and_is_tried_again)
{
    property_counters counters;
    software_prop::software_prop_factories factories;
    factories[static_cast<std::size_t>(software_prop::software_prop_slot::GainAuto)] =
        [&](device_with_software_props_base& device, gds_service::device_document_builder&,
            gds_service::soft_prop_serialization::serializer_object&) {
            return std::make_unique<counting_property>(device, counters);
        };
    memory_camera camera(factories);
    camera.files = {camera_xml(), "<RegisterDescription><unclosed>"};
    // The failure says that the description does not parse, with the XML parser's reason.
    const std::error_code refused = camera.get_url_info_list().error();
    EXPECT_EQ(refused.category(), gds_service::genicam_description_category());
    EXPECT_EQ(refused.message(), "The camera's GenICam description does not parse: Start-end tags mismatch");
    // No half-built list answers later requests, and no PayloadSize of 0 stands in for the camera's.
    EXPECT_EQ(camera.get_url_info_list().error(), refused);
    EXPECT_EQ(camera.get_payload_size().error(), refused);
    EXPECT_EQ(camera.read_mem(first_base, 4, 0, 0).error(), refused);
    EXPECT_EQ(camera.software_property_count(), 0U);
    EXPECT_EQ(counters.created.load(), counters.destroyed.load());

    // Once the camera serves good files, the windows start at the first base again.
    camera.files = {camera_xml()};
    auto list = camera.get_url_info_list();
    ASSERT_TRUE(list.has_value());
    EXPECT_GE(list->front().register_address, first_base);
    EXPECT_LT(list->front().register_address, first_base + window);
    EXPECT_EQ(list->front().file_name.substr(0, 18), "srv-genicam-url_0_");
    EXPECT_EQ(camera.get_payload_size().value(), 0x12345U);
    EXPECT_EQ(camera.software_property_count(), 1U);
    EXPECT_EQ(counters.initialised.load(), 1);
}

TEST_F(device_document_host_test, properties_belong_to_the_first_document)
{
    property_counters counters;
    software_prop::software_prop_factories factories;
    for (auto slot : {software_prop::software_prop_slot::ExposureAuto, software_prop::software_prop_slot::hook_UserSet})
        factories[static_cast<std::size_t>(slot)] = [&](device_with_software_props_base& device,
                                                         gds_service::device_document_builder&,
                                                         gds_service::soft_prop_serialization::serializer_object&) {
            return std::make_unique<counting_property>(device, counters);
        };
    {
        memory_camera camera(factories);
        camera.files = {camera_xml(), camera_xml(), camera_xml()};
        ASSERT_TRUE(camera.get_url_info_list().has_value());
        EXPECT_EQ(counters.created.load(), 2);
        EXPECT_EQ(camera.software_property_count(), 2U);
        EXPECT_EQ(counters.destroyed.load(), 0);
    }
    EXPECT_EQ(counters.destroyed.load(), 2);
}

TEST_F(device_document_host_test, payload_size_is_read_from_the_camera_each_time)
{
    memory_camera camera;
    camera.files = {camera_xml()};
    EXPECT_EQ(camera.get_payload_size().value(), 0x12345U);
    camera.set_payload_size(640 * 480);
    EXPECT_EQ(camera.get_payload_size().value(), 640U * 480U);
}

TEST_F(device_document_host_test, a_camera_without_documents_has_payload_size_zero)
{
    memory_camera camera;
    EXPECT_TRUE(camera.get_url_info_list().value().empty());
    EXPECT_EQ(camera.get_payload_size().value(), 0U);
    EXPECT_EQ(camera.get_remote_device_original_genicam(0).error(), std::errc::invalid_argument);
}

TEST_F(device_document_host_test, the_overlay_answers_software_registers_and_passes_the_rest_on)
{
    memory_camera camera;
    camera.files = {camera_xml()};
    const auto info = camera.get_url_info_list().value().front();
    const int before = camera.camera_accesses.load();
    // A read starting inside the served text but running past it is the text's to judge.
    auto past_end = camera.read_mem(info.register_address + info.file_size - 4, 64, 0, 0);
    EXPECT_EQ(camera.camera_accesses.load(), before);
    EXPECT_EQ(camera.write_mem(info.register_address, bytes_of("xxxx"), 0, 0).has_value(), false);
    EXPECT_EQ(camera.camera_accesses.load(), before);
    auto camera_read = camera.read_mem(payload_size_address, 4, 0, 0);
    ASSERT_TRUE(camera_read.has_value());
    EXPECT_EQ(camera.camera_accesses.load(), before + 1);
    // Above the served text in the window nothing answers: the camera refuses it.
    EXPECT_FALSE(camera.read_mem(first_base + window - 8, 4, 0, 0).has_value());
}

TEST_F(device_document_host_test, a_clients_camera_access_goes_one_transfer_at_a_time)
{
    memory_camera camera;
    camera.files = {camera_xml()};
    camera.transfer = 0x100;
    ASSERT_TRUE(camera.get_url_info_list().has_value());
    std::vector<std::byte> pattern(0x1000 + 8);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::byte>(i * 7 + 1);
    const int before = camera.camera_accesses.load();
    EXPECT_EQ(camera.write_mem(0x2000, pattern, 0, 0).value(), pattern.size());
    EXPECT_EQ(camera.read_mem(0x2000, pattern.size(), 0, 0).value(), pattern);
    EXPECT_EQ(camera.camera_accesses.load(), before + 2 * 17);
    // A failing transfer fails the access; one that would wrap around the
    // address space goes whole, for the camera to refuse.
    EXPECT_EQ(camera.read_mem(0xFE00, 0x300, 0, 0).error(), std::errc::bad_address);
    EXPECT_EQ(camera.read_mem(std::numeric_limits<std::uint64_t>::max() - 0xFF, 0x200, 0, 0).error(),
              std::errc::bad_address);
}

// A sequence asked for while a client reads 16 transfers of the camera runs
// between two of them: the client's next transfer waits behind it.
TEST_F(device_document_host_test, a_sequence_runs_between_the_transfers_of_a_clients_long_read)
{
    memory_camera camera;
    camera.files = {camera_xml()};
    camera.transfer = 0x100;
    ASSERT_TRUE(camera.get_url_info_list().has_value());
    const auto [log, bytes] = read_with_sequence_asked_at(camera, 0, 0x1000, 0x100);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(log.size(), 17U);
    EXPECT_EQ(std::vector(log.begin(), log.begin() + 4), (std::vector<std::string>{"0x0", "0x100", "sequence", "0x200"}));
    EXPECT_EQ(log.back(), "0xf00");
}

// The camera register window (CameraRegisterAddressSpace) is a software
// register, but a read of it is a client's access of the camera's own
// registers: it goes one transfer at a time, with the client's flags, and a
// sequence runs between two transfers. Run as a sequence, any reader could
// hold the camera alone for the window's whole megabyte.
TEST_F(device_document_host_test, a_read_of_the_camera_register_window_goes_one_transfer_at_a_time)
{
    memory_camera camera;
    camera.files = {camera_xml()};
    camera.transfer = 0x100;
    camera.with_camera_registers = true;
    ASSERT_TRUE(camera.get_url_info_list().has_value());
    std::optional<std::uint64_t> space_address;
    ASSERT_TRUE(camera.with_runtime_document([&](GenICam::IGenICamDoc& document) {
        auto* space = dynamic_cast<GenICam::IRegister*>(document.find_node("CameraRegisterAddressSpace"));
        auto* address = dynamic_cast<GenICam::IInteger*>(document.find_node("CameraRegisterAddress"));
        if (space == nullptr || address == nullptr || address->set_val(0x2000, 0))
            return;
        if (const auto at = space->get_address(0))
            space_address = static_cast<std::uint64_t>(*at);
    }));
    ASSERT_TRUE(space_address.has_value());
    std::vector<std::byte> pattern(0x1000);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::byte>(i * 13 + 5);
    ASSERT_EQ(camera.write_mem(0x2000, pattern, 0, 0).value(), pattern.size());

    const auto [log, bytes] = read_with_sequence_asked_at(camera, *space_address, pattern.size(), 0x2100);
    EXPECT_EQ(bytes.value(), pattern);
    ASSERT_EQ(log.size(), 17U);
    EXPECT_EQ(std::vector(log.begin(), log.begin() + 4),
              (std::vector<std::string>{"0x2000", "0x2100", "sequence", "0x2200"}));
    // A write goes through the window the same way, and one past the window's end is refused whole.
    const std::vector<std::byte> four(4, std::byte{0x5a});
    EXPECT_EQ(camera.write_mem(*space_address + 0x10, four, 0, 0).value(), 4U);
    EXPECT_EQ(camera.read_mem(0x2010, 4, 0, 0).value(), four);
    EXPECT_FALSE(camera.read_mem(*space_address + 0x100000 - 2, 4, 0, 0).has_value());
}

// The served text never changes: reading it (as every open of the camera
// does) waits for no sequence. The reader ends while the sequence is held.
TEST_F(device_document_host_test, the_served_text_is_read_while_a_sequence_runs)
{
    memory_camera camera;
    camera.files = {camera_xml()};
    const auto info = camera.get_url_info_list().value().front();
    const std::string unlocked = text_of(camera.read_mem(info.register_address, info.file_size, 0, 0).value());
    auto held = camera.lock_camera_sequences();
    std::optional<std::string> text;
    std::jthread reader([&] {
        if (auto read = camera.read_mem(info.register_address, info.file_size, 0, 0))
            text = text_of(*read);
    });
    reader.join();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, unlocked);
    EXPECT_NE(text->find("RegisterDescription"), std::string::npos);
}

// A client's write to a software register whose property walks the camera
// takes the sequence again on its own thread.
TEST_F(device_document_host_test, a_sequence_is_reentrant_on_its_own_thread)
{
    memory_camera camera;
    std::optional<device_with_software_props_base::camera_sequence_lock> outer;
    outer.emplace(camera);
    {
        auto inner = camera.lock_camera_sequences();
    }
    std::atomic<bool> other_got_it{false};
    std::jthread other([&] {
        auto held = camera.lock_camera_sequences();
        other_got_it = true;
    });
    while (camera.camera_gate_waiting() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(other_got_it.load());
    outer.reset();
    other.join();
    EXPECT_TRUE(other_got_it.load());
}

// Which lock a client's access takes comes from the register's entry: a
// plain variable's register is served while another client's camera
// transfer is under way (the gate held shared); a register served by a
// feature's function waits at the gate for that transfer.
TEST_F(device_document_host_test, a_software_register_of_plain_memory_is_served_during_a_camera_transfer)
{
    valued_camera valued;
    valued_registers& registers = valued.registers;
    memory_camera& camera = valued.camera;
    ASSERT_TRUE(camera.get_url_info_list().has_value());
    ASSERT_NE(registers.limit_address, 0U);
    using kind = device_with_software_props_base::register_kind;
    EXPECT_EQ(camera.kind_of_register(registers.limit_address), kind::software_memory);
    EXPECT_EQ(camera.kind_of_register(registers.mode_address), kind::software_sequence);
    EXPECT_EQ(camera.kind_of_register(registers.gain_address), kind::software_memory);
    EXPECT_EQ(camera.kind_of_register(payload_size_address), kind::camera);

    std::atomic<bool> memory_done{false};
    std::atomic<bool> memory_waited_at_gate{false};
    std::atomic<bool> function_done_during_transfer{false};
    std::optional<std::uint32_t> memory_read;
    std::optional<std::uint32_t> function_read;
    std::jthread memory_access;
    std::jthread function_access;
    camera.on_camera_read = [&](std::uint64_t address) {
        if (address != payload_size_address)
            return;
        // This client's transfer is under way, holding the gate.
        memory_access = std::jthread([&] {
            EXPECT_TRUE(camera.write_mem(registers.limit_address, bytes_of_value(41), 0, 0).has_value());
            EXPECT_TRUE(camera.write_mem(registers.gain_address, bytes_of_value(0x3FC00000), 0, 0).has_value());
            EXPECT_EQ(value_of(camera.read_mem(registers.gain_address, 4, 0, 0)), 0x3FC00000U);
            memory_read = value_of(camera.read_mem(registers.limit_address, 4, 0, 0));
            memory_done = true;
        });
        while (!memory_done.load() && camera.camera_gate_waiting() == 0)
            std::this_thread::yield();
        memory_waited_at_gate = !memory_done.load();
        function_access = std::jthread([&] {
            EXPECT_TRUE(camera.write_mem(registers.mode_address, bytes_of_value(5), 0, 0).has_value());
            function_read = value_of(camera.read_mem(registers.mode_address, 4, 0, 0));
        });
        while (camera.camera_gate_waiting() == 0)
            std::this_thread::yield();
        function_done_during_transfer = function_read.has_value();
    };
    ASSERT_TRUE(camera.read_mem(payload_size_address, 4, 0, 0).has_value());
    memory_access.join();
    function_access.join();
    EXPECT_FALSE(memory_waited_at_gate.load());
    EXPECT_EQ(memory_read, 41U);
    EXPECT_FALSE(function_done_during_transfer.load());
    EXPECT_EQ(function_read, 5U);
}

// A sequence holds the software values alone: a client's write (or read) of
// a plain variable's register asked for meanwhile waits for its end, so a
// sequence never reads a value that changes under it; the sequence's own
// thread still reaches the register.
TEST_F(device_document_host_test, a_plain_software_value_does_not_change_while_a_sequence_runs)
{
    valued_camera valued;
    valued_registers& registers = valued.registers;
    memory_camera& camera = valued.camera;
    ASSERT_TRUE(camera.get_url_info_list().has_value());
    ASSERT_TRUE(camera.write_mem(registers.limit_address, bytes_of_value(3), 0, 0).has_value());

    std::optional<device_with_software_props_base::camera_sequence_lock> sequence;
    sequence.emplace(camera);
    std::jthread writer([&] { (void)camera.write_mem(registers.limit_address, bytes_of_value(9), 0, 0); });
    while (camera.software_values_waiting() == 0 && camera.camera_gate_waiting() == 0)
        std::this_thread::yield();
    EXPECT_EQ(camera.software_values_waiting(), 1U);
    EXPECT_EQ(camera.camera_gate_waiting(), 0U);
    EXPECT_EQ(registers.limit, 3U);
    EXPECT_EQ(value_of(camera.read_mem(registers.limit_address, 4, 0, 0)), 3U);
    sequence.reset();
    writer.join();
    EXPECT_EQ(value_of(camera.read_mem(registers.limit_address, 4, 0, 0)), 9U);
}

// The documents are published before the properties take their start
// values (they read the camera through the served document): a client's
// write of a plain value asked for meanwhile lands after them, not in the
// middle.
TEST_F(device_document_host_test, a_plain_software_value_is_written_after_the_properties_take_their_start_values)
{
    valued_camera valued;
    valued_registers& registers = valued.registers;
    memory_camera& camera = valued.camera;
    std::jthread writer;
    std::atomic<bool> written{false};
    registers.on_init = [&] {
        writer = std::jthread([&] {
            (void)camera.write_mem(registers.limit_address, bytes_of_value(9), 0, 0);
            written = true;
        });
        while (!written.load() && camera.software_values_waiting() == 0)
            std::this_thread::yield();
        EXPECT_FALSE(written.load()) << "written while the properties took their start values";
    };
    ASSERT_TRUE(camera.get_url_info_list().has_value());
    writer.join();
    EXPECT_EQ(value_of(camera.read_mem(registers.limit_address, 4, 0, 0)), 9U);
}

// Sequences reading a plain value twice while clients write and read its
// register: never a change inside one sequence (and, under ThreadSanitizer,
// no access of the variable unordered with another).
TEST_F(device_document_host_test, sequences_and_plain_software_register_accesses_never_overlap)
{
    valued_camera valued;
    valued_registers& registers = valued.registers;
    memory_camera& camera = valued.camera;
    ASSERT_TRUE(camera.get_url_info_list().has_value());
    constexpr int rounds = 2000;
    std::atomic<int> changed_inside{0};
    std::atomic<int> failed{0};
    {
        std::jthread sequences([&] {
            for (int i = 0; i < rounds; ++i) {
                auto held = camera.lock_camera_sequences();
                const std::uint32_t first = registers.limit;
                std::this_thread::yield();
                if (registers.limit != first)
                    ++changed_inside;
            }
        });
        std::jthread writer([&] {
            for (std::uint32_t i = 0; i < rounds; ++i)
                if (!camera.write_mem(registers.limit_address, bytes_of_value(i), 0, 0))
                    ++failed;
        });
        std::jthread reader([&] {
            for (int i = 0; i < rounds; ++i)
                if (!value_of(camera.read_mem(registers.limit_address, 4, 0, 0)))
                    ++failed;
        });
    }
    EXPECT_EQ(changed_inside.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(value_of(camera.read_mem(registers.limit_address, 4, 0, 0)), std::uint32_t{rounds - 1});
}

TEST_F(device_document_host_test, every_conformance_description_is_served_and_loads_without_a_warning)
{
    for (std::string_view name : {"bayer_colour_camera", "chunk_event_camera", "deep_category_tree", "every_node_kind",
                                  "lens_control_camera", "mono_area_camera", "odd_length_registers",
                                  "sequencer_camera"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(ORV_GENICAM_TEST_DATA_DIR) + "/" + std::string(name) + ".xml",
                         std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        ASSERT_FALSE(content.str().empty());
        memory_camera camera;
        camera.files = {content.str()};
        auto list = camera.get_url_info_list();
        ASSERT_TRUE(list.has_value()) << list.error().message();
        const auto& info = list->front();
        auto served = camera.read_mem(info.register_address, info.file_size, 0, 0);
        ASSERT_TRUE(served.has_value());
        log_capture capture;
        auto document = GenICam::create_genicam_doc(text_of(*served), 0);
        ASSERT_NE(document, nullptr) << capture.text();
        EXPECT_EQ(capture.text().find("warning|"), std::string::npos) << capture.text();
        EXPECT_EQ(capture.text().find("error|"), std::string::npos) << capture.text();
    }
}

TEST_F(device_document_host_test, software_registers_share_a_camera_port_of_another_name)
{
    std::string xml = camera_xml();
    for (std::size_t at = xml.find("Device"); at != std::string::npos; at = xml.find("Device", at))
        xml.replace(at, 6, "CamPort");
    memory_camera camera;
    camera.files = {xml};
    auto list = camera.get_url_info_list();
    ASSERT_TRUE(list.has_value()) << list.error().message();
    const auto& info = list->front();
    auto served = camera.read_mem(info.register_address, info.file_size, 0, 0);
    ASSERT_TRUE(served.has_value());
    const std::string text = text_of(*served);
    EXPECT_EQ(text.find("<pPort>Device</pPort>"), std::string::npos);
    EXPECT_NE(text.find("<pPort>CamPort</pPort>"), std::string::npos);
    log_capture capture;
    auto document = GenICam::create_genicam_doc(text, 0);
    ASSERT_NE(document, nullptr) << capture.text();
    EXPECT_EQ(capture.text().find("error|"), std::string::npos) << capture.text();
    // The runtime document is bound through the camera's port.
    EXPECT_EQ(camera.get_payload_size().value(), 0x12345U);
}

TEST_F(device_document_host_test, the_write_pass_runs_on_request_while_a_client_is_attached)
{
    property_counters counters;
    software_prop::software_prop_factories factories;
    factories[static_cast<std::size_t>(software_prop::software_prop_slot::FocusAuto)] =
        [&](device_with_software_props_base& device, gds_service::device_document_builder&,
            gds_service::soft_prop_serialization::serializer_object&) {
            return std::make_unique<counting_property>(device, counters);
        };
    memory_camera camera(factories);
    camera.files = {camera_xml()};
    ASSERT_TRUE(camera.get_url_info_list().has_value());
    const auto client = std::make_shared<gds_service::client_ownership_token_base>(
        gds_service::client_ownership_token_base{"client"});
    // Asked for before any client: kept, and run once the thread starts.
    camera.request_write_auto_values();
    ASSERT_FALSE(camera.set_mode(client, gds_service::access_mode::write));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (counters.passes.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(counters.passes.load(), 1);
    ASSERT_FALSE(camera.set_mode(client, gds_service::access_mode::none));
}

// The notify thread on its own: coalescing, pausing and stopping.

// A notify thread whose pass counts itself and holds the first pass until
// released.
class thread_notify_held_pass : public ::testing::Test {
protected:
    std::mutex mutex;
    std::condition_variable changed;
    int passes = 0;
    bool release_first = false;
    gds_helper::thread_notify_func notify{[this] { pass(); }};

    void pass()
    {
        std::unique_lock lock(mutex);
        ++passes;
        changed.notify_all();
        if (passes == 1)
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return release_first; });
    }
    bool passes_reach(int wanted, std::chrono::milliseconds within)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, within, [&] { return passes >= wanted; });
    }
    /// Starts the thread and its first pass, which then holds.
    void hold_first_pass()
    {
        notify.start("notify-test");
        notify.request();
        ASSERT_TRUE(passes_reach(1, std::chrono::seconds(30)));
    }
    void release()
    {
        std::lock_guard lock(mutex);
        release_first = true;
        changed.notify_all();
    }
};

TEST_F(thread_notify_held_pass, requests_during_a_pass_lead_to_exactly_one_more_pass)
{
    ASSERT_NO_FATAL_FAILURE(hold_first_pass());
    for (int i = 0; i < 10'000; ++i)
        notify.request();
    release();
    ASSERT_TRUE(passes_reach(2, std::chrono::seconds(30)));
    notify.stop();
    EXPECT_EQ(passes, 2);
}

// A pause (the last client leaving) never waits for the pass under way,
// which may wait for a camera that does not answer; what is asked for while
// paused runs once passes may start again.
TEST_F(thread_notify_held_pass, a_pause_returns_during_a_pass_and_defers_requests_to_the_next_start)
{
    ASSERT_NO_FATAL_FAILURE(hold_first_pass());
    notify.pause(); // returns with the first pass still held
    notify.request();
    release();
    EXPECT_FALSE(passes_reach(2, std::chrono::milliseconds(200))) << "a pass started while paused";

    notify.start("notify-test");
    EXPECT_TRUE(passes_reach(2, std::chrono::seconds(30)));
    notify.stop();
    EXPECT_EQ(passes, 2);
}

TEST(thread_notify_func_test, a_stop_while_waiting_runs_no_pass)
{
    std::atomic<int> passes{0};
    gds_helper::thread_notify_func notify([&] { ++passes; });
    notify.start("notify-test");
    notify.stop();
    EXPECT_EQ(passes.load(), 0);
    // A request made with no thread running waits for the next start.
    notify.request();
    EXPECT_EQ(passes.load(), 0);
    notify.start("notify-test");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (passes.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    notify.stop();
    EXPECT_EQ(passes.load(), 1);
}

} // namespace
