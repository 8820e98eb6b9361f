// The interface module behind the IF exports: device-list changes and the
// 0x3001 event, DEVICE_INFO answers, opening and closing devices, the flag
// checks of IFOpenDevice, the DeviceSelector features, a GigE interface's
// rows, and the interface state under concurrent updates, reads and opens.
#include "gentl_producer/DeviceInfo.h"
#include "gentl_producer/GenApiEvent.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/HandleMap.h"
#include "gentl_producer/HandleType.h"
#include "gentl_producer/IDevice.h"
#include "gentl_producer/IEvent.h"
#include "gentl_producer/InterfaceImpl.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/gentl_api.h"
#include "genicam_parser/access_flags.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/istring.h"

#include "gentl_port_adapter.h"
#include "library_fixture.h"
#include "module_description.h"
#include "support/log_capture.h"
#include "test_interface.h"
#include "test_system_factory.h"
#include "thread_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

using gentl_test::last_error_text;
using namespace std::chrono_literals;

class interface_module : public gentl_test::library_fixture {
protected:
    void open_interface()
    {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(system, "if0", &handle), GC_ERR_SUCCESS);
        auto found = lookup_interface(handle);
        ASSERT_TRUE(found.has_value());
        iface = std::dynamic_pointer_cast<gentl_test::test_interface>(found->shared());
        ASSERT_NE(iface, nullptr);
    }

    void load_description()
    {
        gentl_test::load_module_description(handle, "InterfacePort", document_text, adapter, document);
    }

    template <typename T>
    T& node(const char* name)
    {
        return gentl_test::find_node<T>(*document, name);
    }

    std::string device_id_at(uint32_t index)
    {
        char id[32] = {};
        size_t size = sizeof id;
        if (IFGetDeviceID(handle, index, id, &size) != GC_ERR_SUCCESS)
            return "<failed>";
        return id;
    }

    TL_HANDLE system = nullptr;
    IF_HANDLE handle = nullptr;
    std::shared_ptr<gentl_test::test_interface> iface;
    std::unique_ptr<gentl_test::gentl_port_adapter> adapter;
    /// The register's address as the document gives it (0 when absent).
    uint64_t register_address(const char* name) const
    {
        pugi::xml_document xml;
        if (!xml.load_string(document_text.c_str()))
            return 0;
        const auto address =
            xml.select_node(fmt::format("//*[@Name='{}']/Address", name).c_str()).node().text().as_string();
        return std::stoull(address, nullptr, 0);
    }

    std::string document_text;
    std::unique_ptr<GenICam::IGenICamDoc> document;
};

std::vector<std::byte> take_record_data(IEvent& event, uint64_t& event_id)
{
    std::array<unsigned char, GenApiEvent::record_bytes> record{};
    size_t size = record.size();
    if (event.GetData(record.data(), &size, 0).failed())
        return {};
    uint64_t data_size = 0;
    std::memcpy(&event_id, record.data(), sizeof event_id);
    std::memcpy(&data_size, record.data() + GenApiEvent::size_offset, sizeof data_size);
    const auto* data = reinterpret_cast<const std::byte*>(record.data() + GenApiEvent::data_offset);
    return {data, data + data_size};
}

TEST_F(interface_module, an_update_replaces_the_list_only_when_a_record_or_the_order_differs)
{
    open_interface();
    EXPECT_EQ(device_id_at(0), "dev0") << "listed when the interface opened";
    struct row {
        const char* name;
        std::vector<std::string> ids;
        bool changed;
    };
    const row rows[] = {
        {"same records, same order", {"dev0", "dev1"}, false},
        {"same records, reordered", {"dev1", "dev0"}, true},
        {"a record with other fields", {"dev1", "dev00"}, true},
        {"unchanged again", {"dev1", "dev00"}, false},
        {"empty", {}, true},
    };
    for (const row& r : rows) {
        iface->set_device_ids(r.ids);
        bool8_t changed = 7;
        ASSERT_EQ(IFUpdateDeviceList(handle, &changed, 0), GC_ERR_SUCCESS) << r.name;
        EXPECT_EQ(changed, r.changed ? 1 : 0) << r.name;
        uint32_t count = 99;
        ASSERT_EQ(IFGetNumDevices(handle, &count), GC_ERR_SUCCESS);
        ASSERT_EQ(count, r.ids.size()) << r.name;
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(device_id_at(i), r.ids[i]) << r.name;
    }
    char id[8];
    size_t size = sizeof id;
    EXPECT_EQ(IFGetDeviceID(handle, 0, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(last_error_text(), "iIndex >= numDevices");
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(IFOpenDevice(handle, "dev0", DEVICE_ACCESS_CONTROL, &device), GC_ERR_INVALID_ID);
    EXPECT_EQ(last_error_text(), "Unknown sDeviceID");
    EXPECT_EQ(IFGetNumDevices(handle, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "piNumDevices == nullptr");
}

TEST_F(interface_module, a_list_change_fires_0x3001_which_event_device_list_changed_reads_back)
{
    open_interface();
    load_description();
    iface->fire_device_list_changed(); // nobody registered: nothing happens
    EVENT_HANDLE event_handle = nullptr;
    ASSERT_EQ(iface->RegisterEvent(EVENT_MODULE, &event_handle).code, 0);
    EVENT_HANDLE other = nullptr;
    EXPECT_EQ(iface->RegisterEvent(EVENT_ERROR, &other).code, GC_ERR_NOT_IMPLEMENTED);
    auto event = lookup_event(event_handle);
    ASSERT_TRUE(event.has_value());

    iface->set_device_ids({"dev1"});
    uint64_t event_id = 0;
    const std::vector<std::byte> data = take_record_data(**event, event_id);
    EXPECT_EQ(event_id, 0x3001u);
    ASSERT_EQ(data, (std::vector<std::byte>{std::byte{0x01}, std::byte{0x30}}));
    ASSERT_TRUE(document->deliver_event(event_id, data));
    EXPECT_EQ(node<GenICam::IInteger>("EventDeviceListChanged").get_val(0).value_or(-1), 0x3001);

    ASSERT_EQ(IFUpdateDeviceList(handle, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_TRUE(take_record_data(**event, event_id).empty()) << "the update itself announces nothing";
}

TEST_F(interface_module, device_info_answers_from_the_record_or_the_open_device)
{
    open_interface();
    struct text_row {
        DEVICE_INFO_CMD command;
        const char* value;
    };
    for (const text_row& r : {text_row{DEVICE_INFO_ID, "dev0"}, text_row{DEVICE_INFO_VENDOR, "Test Vendor"},
                              text_row{DEVICE_INFO_MODEL, "Model dev0"}, text_row{DEVICE_INFO_TLTYPE, "U3V"},
                              text_row{DEVICE_INFO_DISPLAYNAME, "Camera dev0"},
                              text_row{DEVICE_INFO_USER_DEFINED_NAME, "left camera"},
                              text_row{DEVICE_INFO_SERIAL_NUMBER, "SN-dev0"}, text_row{DEVICE_INFO_VERSION, "1.4"}}) {
        INFO_DATATYPE type = 0;
        char text[64] = {};
        size_t size = sizeof text;
        ASSERT_EQ(IFGetDeviceInfo(handle, "dev0", r.command, &type, text, &size), GC_ERR_SUCCESS) << r.command;
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_STREQ(text, r.value);
    }
    INFO_DATATYPE type = 0;
    uint64_t frequency = 0;
    size_t size = sizeof frequency;
    ASSERT_EQ(IFGetDeviceInfo(handle, "dev1", DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(frequency, 1000000000u);
    char text[64];
    for (DEVICE_INFO_CMD command : {10, 1000}) {
        size = sizeof text;
        EXPECT_EQ(IFGetDeviceInfo(handle, "dev1", command, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
    }
    size = sizeof text;
    EXPECT_EQ(IFGetDeviceInfo(handle, "dev1", DEVICE_INFO_USER_DEFINED_NAME, &type, text, &size),
              GC_ERR_NOT_IMPLEMENTED)
        << "no user-defined name";
    EXPECT_EQ(IFGetDeviceInfo(handle, nullptr, DEVICE_INFO_ID, &type, text, &size), GC_ERR_INVALID_ID);
    EXPECT_EQ(last_error_text(), "sDeviceID == nullptr");

    DeviceInfo bare = gentl_test::test_interface::record_for("x");
    bare.serial_number.clear();
    bare.version.clear();
    EXPECT_EQ(query_device_info(bare, DEVICE_INFO_SERIAL_NUMBER, &type, text, &size).message,
              "Device without serial number");
    EXPECT_EQ(query_device_info(bare, DEVICE_INFO_VERSION, &type, text, &size).code, GC_ERR_NOT_AVAILABLE);

    auto access_status = [&](const char* id) {
        int32_t status = -1;
        size_t status_size = sizeof status;
        EXPECT_EQ(IFGetDeviceInfo(handle, id, DEVICE_INFO_ACCESS_STATUS, &type, &status, &status_size),
                  GC_ERR_SUCCESS);
        return status;
    };
    EXPECT_EQ(access_status("dev0"), DEVICE_ACCESS_STATUS_READWRITE);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(IFOpenDevice(handle, "dev0", DEVICE_ACCESS_READONLY, &device), GC_ERR_SUCCESS);
    EXPECT_EQ(access_status("dev0"), DEVICE_ACCESS_STATUS_OPEN_READONLY) << "the open device answers";
    EXPECT_EQ(access_status("dev1"), DEVICE_ACCESS_STATUS_READWRITE);
}

TEST_F(interface_module, open_flags_zero_and_one_are_refused_before_anything_else)
{
    DEV_HANDLE device = nullptr;
    struct row {
        const char* name;
        IF_HANDLE handle;
        DEVICE_ACCESS_FLAGS flags;
        GC_ERROR code;
    };
    for (const row& r : {row{"unknown, before init", nullptr, DEVICE_ACCESS_UNKNOWN, GC_ERR_INVALID_PARAMETER},
                         row{"none, before init", nullptr, DEVICE_ACCESS_NONE, GC_ERR_INVALID_PARAMETER},
                         row{"control, before init", nullptr, DEVICE_ACCESS_CONTROL, GC_ERR_NOT_INITIALIZED}})
        EXPECT_EQ(IFOpenDevice(r.handle, "dev0", r.flags, &device), r.code) << r.name;

    open_interface();
    struct text_row {
        IF_HANDLE handle;
        DEVICE_ACCESS_FLAGS flags;
        GC_ERROR code;
        const char* text;
    };
    for (const text_row& r :
         {text_row{nullptr, DEVICE_ACCESS_UNKNOWN, GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_UNKNOWN"},
          text_row{nullptr, DEVICE_ACCESS_NONE, GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_NONE"},
          text_row{nullptr, DEVICE_ACCESS_CONTROL, GC_ERR_INVALID_HANDLE, "hIface == nullptr"},
          text_row{system, DEVICE_ACCESS_CONTROL, GC_ERR_INVALID_HANDLE, "Unknown hIface"},
          text_row{handle, 5, GC_ERR_INVALID_PARAMETER, "unknown open flags"}}) {
        EXPECT_EQ(IFOpenDevice(r.handle, "dev0", r.flags, &device), r.code) << r.text;
        EXPECT_EQ(last_error_text(), r.text);
    }
    for (DEVICE_ACCESS_FLAGS flags : {DEVICE_ACCESS_READONLY, DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_EXCLUSIVE}) {
        ASSERT_EQ(IFOpenDevice(handle, "dev0", flags, &device), GC_ERR_SUCCESS) << flags;
        auto opened = lookup_device(device);
        ASSERT_TRUE(opened.has_value());
        ASSERT_EQ(iface->CloseDevice(**opened).code, 0);
    }
}

TEST_F(interface_module, devices_open_once_and_if_close_removes_every_handle)
{
    open_interface();
    DEV_HANDLE first = nullptr;
    DEV_HANDLE second = nullptr;
    ASSERT_EQ(IFOpenDevice(handle, "dev0", DEVICE_ACCESS_CONTROL, &first), GC_ERR_SUCCESS);
    DEV_HANDLE again = nullptr;
    EXPECT_EQ(IFOpenDevice(handle, "dev0", DEVICE_ACCESS_CONTROL, &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error_text(), "Device already opened");
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(IFOpenDevice(handle, nullptr, DEVICE_ACCESS_CONTROL, &again), GC_ERR_INVALID_ID);
    EXPECT_EQ(last_error_text(), "sDeviceID == nullptr");
    EXPECT_EQ(IFOpenDevice(handle, "dev1", DEVICE_ACCESS_CONTROL, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "phDevice == nullptr");
    ASSERT_EQ(IFOpenDevice(handle, "dev1", DEVICE_ACCESS_CONTROL, &second), GC_ERR_SUCCESS);
    EXPECT_EQ(HandleMapCount(), 4u);

    TL_HANDLE parent = nullptr;
    ASSERT_EQ(IFGetParentTL(handle, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, system);
    EXPECT_EQ(IFGetParentTL(handle, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "phSystem == nullptr");
    INFO_DATATYPE type = 0;
    char text[32] = {};
    size_t size = sizeof text;
    ASSERT_EQ(IFGetInfo(handle, INTERFACE_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Test interface if0");
    uint32_t count = 0;
    EXPECT_EQ(IFGetNumDevices(first, &count), GC_ERR_INVALID_HANDLE) << "a device handle is no IF handle";
    EXPECT_EQ(last_error_text(), "Unknown hIface");

    iface.reset();
    ASSERT_EQ(IFClose(handle), GC_ERR_SUCCESS);
    EXPECT_EQ(HandleMapCount(), 1u) << "only the system is left";
    for (DEV_HANDLE device : {first, second}) {
        const auto lookup = lookup_device(device);
        ASSERT_FALSE(lookup.has_value());
        EXPECT_EQ(lookup.error().message, "Unknown hDevice");
    }
    EXPECT_EQ(IFGetNumDevices(handle, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hIface");
    ASSERT_EQ(TLOpenInterface(system, "if0", &handle), GC_ERR_SUCCESS) << "the id opens again";
    ASSERT_EQ(IFOpenDevice(handle, "dev0", DEVICE_ACCESS_CONTROL, &first), GC_ERR_SUCCESS);
}

TEST_F(interface_module, a_dropped_device_stays_open)
{
    open_interface();
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(IFOpenDevice(handle, "dev1", DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    iface->set_device_ids({"dev0"});
    ASSERT_EQ(IFUpdateDeviceList(handle, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_TRUE(lookup_device(device).has_value());
    INFO_DATATYPE type = 0;
    char text[16];
    size_t size = sizeof text;
    EXPECT_EQ(IFGetDeviceInfo(handle, "dev1", DEVICE_INFO_ID, &type, text, &size), GC_ERR_INVALID_ID);
    EXPECT_EQ(last_error_text(), "Unknown sDeviceID");
    auto opened = lookup_device(device);
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(iface->CloseDevice(**opened).code, 0);
    EXPECT_EQ(iface->CloseDevice(**opened).code, 0) << "closing what is not open succeeds";
}

TEST_F(interface_module, the_device_selector_features)
{
    gentl_test::factory_options options;
    options.device_ids = {};
    gentl_test::set_factory_options(options);
    open_interface();
    load_description();
    const uint32_t fresh = GenICam::access_flags::bypass_cache;
    auto& available = node<GenICam::IInteger>("DeviceSelectorAvailableRegister");
    auto& selector = node<GenICam::IInteger>("DeviceSelector");
    auto& device_id = node<GenICam::IString>("DeviceID");
    EXPECT_EQ(available.get_val(fresh).value_or(-1), 0);
    EXPECT_EQ(node<GenICam::IInteger>("DeviceSelectorMaxRegister").get_val(fresh).value_or(-1), 0);
    EXPECT_FALSE(device_id.get_val(fresh).has_value());
    EXPECT_FALSE(document->find_node("DeviceID")->is_available());
    char buffer[256];
    size_t size = sizeof buffer;
    EXPECT_EQ(GCReadPort(handle, register_address("DeviceIDRegister"), buffer, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(last_error_text(), "DeviceSelector >= iNumDevices");

    auto& interface_type = node<GenICam::IEnumeration>("InterfaceType");
    ASSERT_EQ(interface_type.get_entries().size(), 1u);
    EXPECT_EQ(interface_type.get_entries()[0]->get_name(), "USB3Vision");
    EXPECT_EQ(node<GenICam::IInteger>("InterfaceTLVersionMajor").get_val(0).value_or(-1), 1);
    EXPECT_EQ(node<GenICam::IInteger>("InterfaceTLVersionMinor").get_val(0).value_or(-1), 5);
    EXPECT_EQ(node<GenICam::IString>("InterfaceID").get_val(0).value_or("?"), "if0");
    for (const char* gige : {"GevInterfaceMACAddress", "GevInterfaceSubnetSelector", "GevDeviceIPAddress"})
        EXPECT_EQ(document->find_node(gige), nullptr) << gige;

    iface->set_device_ids({"dev0", "dev1", "dev2"});
    ASSERT_FALSE(node<GenICam::ICommand>("DeviceUpdateList").execute(0));
    EXPECT_EQ(available.get_val(fresh).value_or(-1), 1);
    EXPECT_EQ(selector.get_max(fresh).value_or(-1), 2);
    EXPECT_EQ(device_id.get_val(fresh).value_or("?"), "dev0");
    EXPECT_EQ(node<GenICam::IString>("DeviceUserID").get_val(fresh).value_or("?"), "left camera");
    EXPECT_EQ(node<GenICam::IString>("DeviceVersion").get_val(fresh).value_or("?"), "1.4");
    EXPECT_EQ(node<GenICam::IEnumeration>("DeviceAccessStatus").get_int_value(fresh).value_or(-1),
              DEVICE_ACCESS_STATUS_READWRITE);
    EXPECT_EQ(node<GenICam::IInteger>("DeviceTLVersionMinor").get_val(fresh).value_or(-1), 2);

    ASSERT_FALSE(selector.set_val(1, 0));
    EXPECT_EQ(device_id.get_val(fresh).value_or("?"), "dev1");
    EXPECT_EQ(node<GenICam::IString>("DeviceSerialNumber").get_val(fresh).value_or("?"), "SN-dev1");
    EXPECT_EQ(node<GenICam::IInteger>("DeviceUserID_AvailableRegister").get_val(fresh).value_or(-1), 0)
        << "dev1 has no user-defined name";

    // A write past the end is stored; the selected-device features then fail.
    auto& selector_register = node<GenICam::IInteger>("DeviceSelectorRegister");
    ASSERT_FALSE(selector_register.set_val(7, 0));
    EXPECT_EQ(selector_register.get_val(fresh).value_or(-1), 7);
    EXPECT_FALSE(device_id.get_val(fresh).has_value());
    size = sizeof buffer;
    EXPECT_EQ(GCReadPort(handle, register_address("DeviceIDRegister"), buffer, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(last_error_text(), "DeviceSelector >= iNumDevices");
    EXPECT_FALSE(node<GenICam::IString>("DeviceVersion").get_val(fresh).has_value());
    EXPECT_EQ(iface->get_selected_device_info().device, std::nullopt);
    EXPECT_EQ(iface->get_selected_device_info().count, 3u);
}

// A GigE Vision interface of another layer, with its subnets and gateways.
class gige_interface final : public InterfaceImpl {
public:
    gige_interface(ISystem& parent, InterfaceInfo info) : InterfaceImpl(parent, std::move(info)) {}
    Expected<std::vector<DeviceInfo>> enum_devices(uint64_t) override
    {
        std::vector<DeviceInfo> list;
        for (const char* id : {"cam0", "cam1", "cam2"})
            list.push_back(gentl_test::test_interface::record_for(id));
        return list;
    }
    Expected<std::shared_ptr<IDevice>> open_device(const DeviceInfo&, DEVICE_ACCESS_FLAGS) override
    {
        return std::unexpected(Error{GC_ERR_NOT_IMPLEMENTED, std::string{}});
    }
};

TEST_F(interface_module, a_gige_interface_shows_its_addresses_and_names_a_selector_past_the_end)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    auto parent = lookup_system(system);
    ASSERT_TRUE(parent.has_value());
    InterfaceInfo info;
    info.id = "eth0";
    info.tl_type = "GEV";
    info.mac_address = 0x0011223344556677;
    info.subnets = {{0xC0A80100, 0xFFFFFF00}, {0x0A000000, 0xFF000000}};
    info.gateways = {0xC0A80101};
    auto gige = std::make_shared<gige_interface>(**parent, info);
    ASSERT_EQ(gige->UpdateDeviceList(nullptr, 0).code, 0);
    handle = handle_map().add("eth0", gige, HandleType::Interface);
    load_description();

    EXPECT_EQ(node<GenICam::IEnumeration>("InterfaceType").get_entries()[0]->get_name(), "GigEVision");
    EXPECT_EQ(node<GenICam::IInteger>("GevInterfaceMACAddress").get_val(0).value_or(-1), 0x0011223344556677);
    ASSERT_FALSE(node<GenICam::IInteger>("GevInterfaceSubnetSelector").set_val(1, 0));
    EXPECT_EQ(node<GenICam::IInteger>("GevInterfaceSubnetIPAddress").get_val(0).value_or(-1), 0x0A000000);
    EXPECT_EQ(node<GenICam::IInteger>("GevInterfaceSubnetMask").get_val(0).value_or(-1), 0xFF000000);
    EXPECT_EQ(node<GenICam::IInteger>("GevInterfaceGateway").get_val(0).value_or(-1), 0xC0A80101);
    EXPECT_EQ(node<GenICam::IInteger>("GevDeviceIPAddress").get_val(0).value_or(-1), 0xC0A80110);
    EXPECT_EQ(node<GenICam::IInteger>("GevDeviceMACAddress").get_val(0).value_or(-1), 0x00AABBCCDDEE);

    ASSERT_FALSE(node<GenICam::IInteger>("DeviceSelectorRegister").set_val(7, 0));
    EXPECT_FALSE(node<GenICam::IInteger>("GevDeviceIPAddress").get_val(GenICam::access_flags::bypass_cache));
    EXPECT_EQ(last_error_text(), "GevDeviceIPAddress (7) >= num items (3)");
    handle_map().remove(handle);
}

TEST_F(interface_module, updates_reads_and_opens_at_the_same_time)
{
    open_interface();
    load_description();
    const uint64_t id_address = register_address("DeviceIDRegister");
    ASSERT_NE(id_address, 0u);

    std::atomic<int> opened{0};
    std::atomic<int> refused{0};
    std::atomic<int> unexpected{0};
    {
        std::vector<std::jthread> threads;
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                iface->set_device_ids(i % 2 == 0 ? std::vector<std::string>{"dev1", "dev0"}
                                                 : std::vector<std::string>{"dev0"});
                if (IFUpdateDeviceList(handle, nullptr, 0) != GC_ERR_SUCCESS)
                    ++unexpected;
            }
        });
        for (int reader = 0; reader < 2; ++reader)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    char id[256];
                    size_t size = sizeof id;
                    const GC_ERROR result = GCReadPort(handle, id_address, id, &size);
                    // -1017: the selector is past a shorter list; -1007: the
                    // selected device left the list between selection and query.
                    if (result != GC_ERR_SUCCESS && result != GC_ERR_INVALID_INDEX && result != GC_ERR_INVALID_ID)
                        ++unexpected;
                    if (result == GC_ERR_SUCCESS && std::string(id) != "dev0" && std::string(id) != "dev1")
                        ++unexpected;
                }
            });
        for (int opener = 0; opener < 3; ++opener)
            threads.emplace_back([&] {
                DEV_HANDLE device = nullptr;
                const GC_ERROR result = IFOpenDevice(handle, "dev0", DEVICE_ACCESS_CONTROL, &device);
                if (result == GC_ERR_SUCCESS)
                    ++opened;
                else if (result == GC_ERR_RESOURCE_IN_USE)
                    ++refused;
                else
                    ++unexpected;
            });
    }
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(opened, 1) << "one id opens once";
    EXPECT_EQ(refused, 2);
}

// An interface whose every open fails: the first runs `first_open` (which
// throws, or holds until the test lets it go), each later one fails at once
// with a text naming its number, so an answer tells which open gave it.
class failing_open_interface final : public InterfaceImpl {
public:
    failing_open_interface(ISystem& parent, std::function<void()> first_open)
        : InterfaceImpl(parent, interface_record()), first_open_(std::move(first_open))
    {
    }
    Expected<std::vector<DeviceInfo>> enum_devices(uint64_t) override
    {
        return std::vector<DeviceInfo>{gentl_test::test_interface::record_for("dev0")};
    }
    Expected<std::shared_ptr<IDevice>> open_device(const DeviceInfo&, DEVICE_ACCESS_FLAGS) override
    {
        const int number = ++opens;
        if (number == 1)
            first_open_();
        return std::unexpected(Error{GC_ERR_IO, fmt::format("open #{} failed", number)});
    }

    std::atomic<int> opens{0};

private:
    static InterfaceInfo interface_record()
    {
        InterfaceInfo info;
        info.id = "failing";
        info.tl_type = "U3V";
        return info;
    }
    std::function<void()> first_open_;
};

class interface_open_failures : public interface_module {
protected:
    void open_failing_interface(std::function<void()> first_open)
    {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
        auto parent = lookup_system(system);
        ASSERT_TRUE(parent.has_value());
        failing = std::make_shared<failing_open_interface>(**parent, std::move(first_open));
        ASSERT_EQ(failing->UpdateDeviceList(nullptr, 0).code, 0);
        handle = handle_map().add("failing", failing, HandleType::Interface);
    }
    void TearDown() override
    {
        if (handle != nullptr)
            handle_map().remove(handle);
        interface_module::TearDown();
    }

    struct answer {
        GC_ERROR code = GC_ERR_SUCCESS;
        std::string text;
    };
    answer open_dev0(DEVICE_ACCESS_FLAGS flags)
    {
        DEV_HANDLE device = nullptr;
        const GC_ERROR code = IFOpenDevice(handle, "dev0", flags, &device);
        return {code, last_error_text()};
    }
    /// An open that waits for ever cannot be unwound (the library's close
    /// waits for it too): the program ends at once with the reason, rather
    /// than at the test's time limit.
    static void end_if_not_returned(const std::atomic<bool>& returned, const char* what)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!returned.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        if (returned.load())
            return;
        std::fprintf(stderr, "FAILED: %s had not returned after 30 s\n", what);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }

    std::shared_ptr<failing_open_interface> failing;
};

TEST_F(interface_open_failures, an_open_that_throws_leaves_the_camera_open_to_the_next_open)
{
    struct row {
        const char* name;
        std::function<void()> thrown;
        GC_ERROR code;
    };
    for (const row& r : {row{"no memory", [] { throw std::bad_alloc(); }, GC_ERR_OUT_OF_MEMORY},
                         row{"no thread could be made",
                             [] {
                                 throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                                         "thread");
                             },
                             GC_ERR_ERROR}}) {
        SCOPED_TRACE(r.name);
        open_failing_interface(r.thrown);
        EXPECT_EQ(open_dev0(DEVICE_ACCESS_CONTROL).code, r.code);
        std::atomic<bool> returned{false};
        answer next;
        {
            std::jthread opener([&] {
                next = open_dev0(DEVICE_ACCESS_CONTROL);
                returned = true;
            });
            end_if_not_returned(returned, "the open after an open that threw");
        }
        EXPECT_EQ(next.code, GC_ERR_IO);
        EXPECT_EQ(next.text, "open #2 failed") << "the next open tries itself";
        handle_map().remove(handle);
        handle = nullptr;
        failing.reset();
        ASSERT_EQ(TLClose(system), GC_ERR_SUCCESS);
        ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    }
}

TEST_F(interface_open_failures, waiters_on_a_failing_open_take_its_failure_unless_they_asked_other_access)
{
    std::atomic<bool> first_entered{false};
    std::atomic<bool> let_go{false};
    open_failing_interface([&] {
        first_entered = true;
        first_entered.notify_all();
        let_go.wait(false);
    });
    answer first;
    bool all_waiting = true;
    struct waiter {
        DEVICE_ACCESS_FLAGS flags = DEVICE_ACCESS_CONTROL;
        std::atomic<pid_t> thread_id{0};
        answer got;
    };
    std::array<waiter, 4> waiters;
    waiters.back().flags = DEVICE_ACCESS_READONLY;
    {
        std::jthread first_opener([&] { first = open_dev0(DEVICE_ACCESS_CONTROL); });
        first_entered.wait(false);
        std::vector<std::jthread> threads;
        for (waiter& w : waiters)
            threads.emplace_back([&w, this] {
                w.thread_id = ::gettid();
                w.got = open_dev0(w.flags);
            });
        // The first open is held inside the derived open, so a waiter that
        // sleeps sleeps in the wait for it.
        for (waiter& w : waiters)
            all_waiting = all_waiting && gentl_test::wait_until_sleeping(w.thread_id, 30s);
        let_go = true;
        let_go.notify_all();
    }
    ASSERT_TRUE(all_waiting) << "a waiter never blocked";
    EXPECT_EQ(first.code, GC_ERR_IO);
    EXPECT_EQ(first.text, "open #1 failed");
    for (std::size_t i = 0; i + 1 < waiters.size(); ++i) {
        EXPECT_EQ(waiters[i].got.code, GC_ERR_IO) << "waiter " << i;
        EXPECT_EQ(waiters[i].got.text, "open #1 failed") << "waiter " << i << " answers the open it waited for";
    }
    EXPECT_EQ(waiters.back().got.code, GC_ERR_IO);
    EXPECT_EQ(waiters.back().got.text, "open #2 failed") << "a read-only open may succeed where a control open failed";
    EXPECT_EQ(failing->opens, 2);
}

} // namespace
