// The system module behind the TL exports: change detection of the interface
// list, the interface-list-changed module event, opening failures that leave
// nothing behind, the selector features over a changing list, and the GigE
// rows of a GigE transport.
#include "gentl_producer/GenApiEvent.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/HandleMap.h"
#include "gentl_producer/HandleType.h"
#include "gentl_producer/IEvent.h"
#include "gentl_producer/IInterface.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/SystemImpl.h"
#include "gentl_producer/gentl_api.h"
#include "genicam_parser/access_flags.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/istring.h"

#include "gentl_port_adapter.h"
#include "library_fixture.h"
#include "module_description.h"
#include "support/log_capture.h"
#include "test_system.h"
#include "test_system_factory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

using gentl_test::last_error_text;

// Drives a transport-layer system through the exported C calls, through its C++ object and through
// the nodes of its parsed description, and checks that they agree. The fixture opens a test_system
// made by the factory; tests rewrite its interface list with set_interface_ids and then have the
// system take it over with TLUpdateInterfaceList or the InterfaceUpdateList command. Factory
// options must be set before open_system, and load_description needs a handle before any node is
// read. The last test skips the factory and puts its own GigE system straight into the handle map.
class system_module : public gentl_test::library_fixture {
protected:
    /// Opens a system of the test factory (after the options are set).
    void open_system()
    {
        // ASSERT_* returns without a value on failure, so helpers that use it have to stay void.
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&handle), GC_ERR_SUCCESS);
        auto found = lookup_system(handle);
        ASSERT_TRUE(found.has_value());
        // The cast gives the tests set_interface_ids and the other test-only calls; it yields null
        // if the factory made some other kind of system, which the next check catches.
        system = std::dynamic_pointer_cast<gentl_test::test_system>(found->shared());
        ASSERT_NE(system, nullptr);
    }

    /// The TL description loaded by our parser, its port bound to GCReadPort.
    void load_description()
    {
        std::string text;
        gentl_test::load_module_description(handle, "TLPort", text, adapter, document);
    }

    template <typename T>
    T& node(const char* name)
    {
        // Dereferences the document, so load_description must have run first.
        return gentl_test::find_node<T>(*document, name);
    }

    TL_HANDLE handle = nullptr;
    std::shared_ptr<gentl_test::test_system> system;
    std::unique_ptr<gentl_test::gentl_port_adapter> adapter;
    // Declared after the adapter on purpose to keep: members are destroyed in reverse order, so
    // the document goes while the adapter that serves its port still exists.
    std::unique_ptr<GenICam::IGenICamDoc> document;
};

/// The event id and the data bytes of the next module-event record, if one waits.
struct module_record {
    uint64_t event_id = 0;
    std::vector<unsigned char> data;
};

// Reads with a timeout of 0, so an empty queue gives nullopt at once instead of blocking. Any
// other GetData failure gives nullopt as well, so an empty result alone does not tell the two
// apart.
std::optional<module_record> take_record(IEvent& event)
{
    std::array<unsigned char, GenApiEvent::record_bytes> record{};
    size_t size = record.size();
    if (event.GetData(record.data(), &size, 0).failed())
        return std::nullopt;
    module_record taken;
    uint64_t data_size = 0;
    // The fields are copied out with memcpy because the record is a plain byte array with no
    // promised alignment for a uint64_t.
    std::memcpy(&taken.event_id, record.data(), sizeof taken.event_id);
    std::memcpy(&data_size, record.data() + GenApiEvent::size_offset, sizeof data_size);
    const unsigned char* data = record.data() + GenApiEvent::data_offset;
    // The length field decides how many bytes count as data; the rest of the fixed-size record is
    // padding to this helper. For event 0x4001 it leaves two bytes.
    taken.data.assign(data, data + data_size);
    return taken;
}

TEST_F(system_module, an_update_replaces_the_list_only_when_an_entry_or_the_order_differs)
{
    open_system();
    struct row {
        const char* name;
        std::vector<std::string> ids;
        bool changed;
    };
    // The rows run in order on one system, and each compares against the list the row before it
    // left. The first expects no change because the factory starts with if0 and if1; "one dropped"
    // goes from if1, if0 to if1, and repeating it reports no change.
    const row rows[] = {
        {"same entries, same order", {"if0", "if1"}, false},
        {"same entries, reordered", {"if1", "if0"}, true},
        {"one dropped", {"if1"}, true},
        {"unchanged again", {"if1"}, false},
        {"one added", {"if1", "if2"}, true},
        {"empty", {}, true},
    };
    for (const row& r : rows) {
        system->set_interface_ids(r.ids);
        // Neither 0 nor 1, so a call that forgets to write the flag fails the comparison below.
        bool8_t changed = 7;
        ASSERT_EQ(TLUpdateInterfaceList(handle, &changed, 0), GC_ERR_SUCCESS) << r.name;
        EXPECT_EQ(changed, r.changed ? 1 : 0) << r.name;
        uint32_t count = 99;
        ASSERT_EQ(TLGetNumInterfaces(handle, &count), GC_ERR_SUCCESS);
        EXPECT_EQ(count, r.ids.size()) << r.name;
        // The ids are read back by index, which proves that the new order was stored and not just
        // the new count. The loop does not run for the empty list.
        for (uint32_t i = 0; i < r.ids.size(); ++i) {
            char id[16] = {};
            size_t size = sizeof id;
            ASSERT_EQ(TLGetInterfaceID(handle, i, id, &size), GC_ERR_SUCCESS);
            EXPECT_EQ(id, r.ids[i]) << r.name;
        }
    }
    EXPECT_EQ(TLUpdateInterfaceList(handle, nullptr, 0), GC_ERR_SUCCESS) << "the changed flag is optional";
}

TEST_F(system_module, a_list_change_fires_event_0x4001_with_its_two_bytes_and_an_update_fires_nothing)
{
    open_system();
    system->fire_interface_list_changed(); // nobody registered: nothing happens
    EVENT_HANDLE event_handle = nullptr;
    ASSERT_EQ(system->RegisterEvent(EVENT_MODULE, &event_handle).code, 0);
    auto event = lookup_event(event_handle);
    ASSERT_TRUE(event.has_value());

    // Changing the list queues the event by itself, before any update call. The order is reversed
    // rather than the content, so a mere reordering counts as a change here too.
    system->set_interface_ids({"if1", "if0"});
    const auto record = take_record(**event);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->event_id, 0x4001u);
    // The data is the event id again as two bytes, low byte first: 0x4001 becomes 0x01, 0x40.
    EXPECT_EQ(record->data, (std::vector<unsigned char>{0x01, 0x40}));

    bool8_t changed = 0;
    ASSERT_EQ(TLUpdateInterfaceList(handle, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    // The one record from the list change was already taken above, so a record found now could
    // only come from the update.
    EXPECT_FALSE(take_record(**event).has_value()) << "the update itself announces nothing";

    // The test gives up its own hold on the event and the system before closing, so neither is
    // kept alive by the test when the handle goes.
    event = std::unexpected(Error{});
    system.reset();
    ASSERT_EQ(TLClose(handle), GC_ERR_SUCCESS);
    EXPECT_FALSE(lookup_event(event_handle).has_value()) << "the system's event goes with it";
}

TEST_F(system_module, an_empty_list_answers_every_query)
{
    gentl_test::factory_options options;
    options.interface_count = 0;
    gentl_test::set_factory_options(options);
    open_system();
    uint32_t count = 9;
    ASSERT_EQ(TLGetNumInterfaces(handle, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
    char id[16];
    size_t size = sizeof id;
    EXPECT_EQ(TLGetInterfaceID(handle, 0, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(last_error_text(), "iIndex >= numIfaces");
    IF_HANDLE iface = nullptr;
    EXPECT_EQ(TLOpenInterface(handle, "if0", &iface), GC_ERR_INVALID_ID);
    EXPECT_EQ(last_error_text(), "Unknown sIfaceID");

    load_description();
    auto& selector = node<GenICam::IInteger>("InterfaceSelector");
    // With no interfaces the maximum is 0, not -1, so the selector keeps a valid range. The
    // fallback -1 makes a failed read differ from a true 0.
    EXPECT_EQ(selector.get_max(0).value_or(-1), 0);
    // A false result means success here, as with execute below. Selecting 0 is therefore accepted
    // on an empty list, and the error appears only when a selected feature is read.
    EXPECT_FALSE(selector.set_val(0, 0));
    // The two selected features fail with different texts: the display name complains about the
    // selector, the id passes on the index error of the list query.
    EXPECT_FALSE(node<GenICam::IString>("InterfaceDisplayName").get_val(0).has_value());
    EXPECT_EQ(last_error_text(), "Unexpected interface selector");
    EXPECT_FALSE(node<GenICam::IString>("InterfaceID").get_val(0).has_value());
    EXPECT_EQ(last_error_text(), "iIndex >= numIfaces");
}

TEST_F(system_module, argument_failures_of_the_list_queries)
{
    open_system();
    struct row {
        const char* name;
        Error result;
        GC_ERROR code;
        const char* text;
    };
    INFO_DATATYPE type = 0;
    char buffer[32];
    size_t size = sizeof buffer;
    IF_HANDLE iface = nullptr;
    // The calls run while the table is built, directly on the object, so each row keeps its own
    // Error with code and text. The rows after the null checks use the valid id if0, so only the
    // command or the null handle can be the cause of the failure.
    const row rows[] = {
        {"null count", system->GetNumInterfaces(nullptr), GC_ERR_INVALID_PARAMETER, "piNumIfaces == nullptr"},
        {"info of a null id", system->GetInterfaceInfo(nullptr, INTERFACE_INFO_ID, &type, buffer, &size),
         GC_ERR_INVALID_ID, "sIfaceID == nullptr"},
        {"info of an unknown id", system->GetInterfaceInfo("ifX", INTERFACE_INFO_ID, &type, buffer, &size),
         GC_ERR_INVALID_ID, "Unknown sIfaceID"},
        {"unknown info command", system->GetInterfaceInfo("if0", 3, &type, buffer, &size), GC_ERR_NOT_IMPLEMENTED,
         ""},
        {"open a null id", system->OpenInterface(nullptr, &iface), GC_ERR_INVALID_ID, "sIfaceID == nullptr"},
        {"open into a null handle", system->OpenInterface("if0", nullptr), GC_ERR_INVALID_PARAMETER,
         "phInterface == nullptr"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.result.code, r.code) << r.name;
        EXPECT_EQ(r.result.message, r.text) << r.name;
    }
    EXPECT_EQ(iface, nullptr);

    struct info_row {
        INTERFACE_INFO_CMD command;
        const char* value;
    };
    for (const info_row& r : {info_row{INTERFACE_INFO_ID, "if1"}, info_row{INTERFACE_INFO_DISPLAYNAME,
                                                                           "Test interface if1"},
                              info_row{INTERFACE_INFO_TLTYPE, "U3V"}}) {
        // The size is both input and output: the previous call left the length of its answer
        // there, so the full capacity has to be restored before each query.
        size = sizeof buffer;
        ASSERT_EQ(TLGetInterfaceInfo(handle, "if1", r.command, &type, buffer, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_STREQ(buffer, r.value);
    }
}

TEST_F(system_module, a_failed_first_device_update_leaves_no_interface_behind)
{
    gentl_test::factory_options options;
    // The interface itself can be made, but its first device list fails, so the error strikes in
    // the middle of TLOpenInterface.
    options.interface_device_list_failure = Error{GC_ERR_IO, "device list unavailable"};
    gentl_test::set_factory_options(options);
    open_system();
    IF_HANDLE iface = nullptr;
    EXPECT_EQ(TLOpenInterface(handle, "if0", &iface), GC_ERR_IO);
    EXPECT_EQ(last_error_text(), "device list unavailable");
    EXPECT_EQ(iface, nullptr);
    // A half-opened interface would show up as a second handle here, or as an entry in the
    // system's open interfaces below.
    EXPECT_EQ(HandleMapCount(), 1u) << "only the system";
    EXPECT_EQ(system->find_open_interface("if0"), nullptr);
}

TEST_F(system_module, open_interfaces_survive_list_updates_and_reopen_after_close)
{
    open_system();
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(handle, "if1", &iface), GC_ERR_SUCCESS);
    auto opened = lookup_interface(iface);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ((*opened)->GetID(), "if1");
    // The handle map and the system's list of open interfaces must refer to the same object, not
    // to two equal ones.
    EXPECT_EQ(system->find_open_interface("if1"), opened->shared());

    system->set_interface_ids({"if0"});
    ASSERT_EQ(TLUpdateInterfaceList(handle, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_TRUE(lookup_interface(iface).has_value()) << "a dropped entry leaves its open interface alone";
    IF_HANDLE again = nullptr;
    // The id is still open at this point, yet the answer is an invalid id and not a resource in
    // use: an id missing from the current list is refused first. Once if1 is listed again, the
    // same call reports that it is in use.
    EXPECT_EQ(TLOpenInterface(handle, "if1", &again), GC_ERR_INVALID_ID) << "but it cannot be opened anew";

    system->set_interface_ids({"if0", "if1"});
    ASSERT_EQ(TLUpdateInterfaceList(handle, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(TLOpenInterface(handle, "if1", &again), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(system->CloseInterface(**opened).code, 0);
    EXPECT_FALSE(lookup_interface(iface).has_value());
    // The handle is already gone, but opened still holds the object, so it can be passed to a
    // second close.
    EXPECT_EQ(system->CloseInterface(**opened).code, 0) << "closing what is not open succeeds";
    // Lets go of the closed interface before the same id is opened again.
    opened = std::unexpected(Error{});
    ASSERT_EQ(TLOpenInterface(handle, "if1", &again), GC_ERR_SUCCESS);
    EXPECT_NE(again, nullptr);
}

TEST_F(system_module, the_selector_features_follow_a_changing_list)
{
    open_system();
    load_description();
    auto& selector = node<GenICam::IInteger>("InterfaceSelector");
    auto& interface_id = node<GenICam::IString>("InterfaceID");
    ASSERT_FALSE(selector.set_val(1, 0));
    EXPECT_EQ(interface_id.get_val(0).value_or("?"), "if1");

    // The selector stays at 1 while the list shrinks to one entry, so it now lies outside the
    // range 0 to 0. The update does not move it back; the consumer has to select again.
    system->set_interface_ids({"ifA"});
    ASSERT_FALSE(node<GenICam::ICommand>("InterfaceUpdateList").execute(0)) << "refreshes the list";
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(handle, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    // A consumer learns of the change from event 0x4001; here the cache is bypassed.
    const uint32_t fresh = GenICam::access_flags::bypass_cache;
    EXPECT_EQ(selector.get_max(fresh).value_or(-1), 0);
    EXPECT_FALSE(interface_id.get_val(fresh).has_value()) << "the selector now points past the end";
    EXPECT_EQ(last_error_text(), "iIndex >= numIfaces");
    EXPECT_FALSE(node<GenICam::IString>("InterfaceDisplayName").get_val(fresh).has_value());
    EXPECT_EQ(last_error_text(), "Unexpected interface selector");
    // Moves the selector back into range; after that, reads with flags 0 give the new entry ifA
    // and not the if1 read earlier.
    ASSERT_FALSE(selector.set_val(0, 0));
    EXPECT_EQ(interface_id.get_val(0).value_or("?"), "ifA");
    EXPECT_EQ(node<GenICam::IString>("InterfaceDisplayName").get_val(0).value_or("?"), "Test interface ifA");

    auto& event_value = node<GenICam::IInteger>("EventInterfaceListChanged");
    EXPECT_EQ(std::string(event_value.get_name()), "EventInterfaceListChanged");
    // The value node is backed by a register and an event port; only their presence in the
    // description is checked, no event is delivered to them.
    EXPECT_NE(document->find_node("EventInterfaceListChangedRegister"), nullptr);
    EXPECT_NE(document->find_node("EventInterfaceListChangedPort"), nullptr);
}

// A GigE transport: the system of another layer, with addresses in its list.
class gige_system final : public SystemImpl {
public:
    explicit gige_system(const TransportLayerInfo& info) : SystemImpl(info) {}

    // Returns the same single entry on each call and ignores the timeout, so one update is enough
    // to fill the list.
    Expected<std::vector<InterfaceInfo>> EnumInterfacesImpl(uint64_t) override
    {
        InterfaceInfo entry;
        entry.id = "eth0";
        entry.display_name = "Ethernet";
        entry.tl_type = "GEV";
        // Wider than 32 bits, so a value cut to a 32-bit register would be noticed.
        entry.mac_address = 0x0011223344556677;
        entry.default_ip_address = 0xC0A80102;
        entry.default_subnet_mask = 0xFFFFFF00;
        entry.default_gateway = 0xC0A80101;
        return std::vector<InterfaceInfo>{entry};
    }
    Expected<std::shared_ptr<IInterface>> OpenInterfaceImpl(const InterfaceInfo&) override
    {
        // The test reads only the list and its addresses, so no interface ever has to be opened.
        return std::unexpected(Error{GC_ERR_NOT_IMPLEMENTED, std::string{}});
    }
};

TEST_F(system_module, a_gige_transport_shows_its_type_and_the_interface_addresses)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    // A copy, so the changes below do not touch the shared test record.
    TransportLayerInfo info = gentl_test::test_transport_layer_info();
    info.tl_type = "GEV";
    auto gige = std::make_shared<gige_system>(info);
    info.vendor_name = "changed after construction";
    // The address nodes read the stored list, so it has to be filled before they are queried.
    ASSERT_EQ(gige->UpdateInterfaceList(nullptr, 0).code, 0);
    // Takes the place of TLOpen: the fixture's handle now leads to this system, and
    // load_description works on it unchanged.
    handle = handle_map().add("system", gige, HandleType::System);
    load_description();

    auto& tl_type = node<GenICam::IEnumeration>("TLType");
    // The description offers just the type of this transport, and that single entry has the value
    // 0.
    ASSERT_EQ(tl_type.get_entries().size(), 1u);
    EXPECT_EQ(tl_type.get_entries()[0]->get_name(), "GigEVision");
    EXPECT_EQ(tl_type.get_int_value(0).value_or(-1), 0);
    EXPECT_EQ(node<GenICam::IString>("TLVendorName").get_val(0).value_or("?"), "Test Vendor")
        << "the system keeps its own copy of the description";
    struct row {
        const char* name;
        int64_t value;
    };
    // The values are held as int64_t because the addresses have their top bit set: 0xC0A80102 must
    // come back as 3232235778 and not as a negative 32-bit number.
    for (const row& r : {row{"GevInterfaceMACAddress", 0x0011223344556677}, row{"GevInterfaceDefaultIPAddress", 0xC0A80102},
                         row{"GevInterfaceDefaultSubnetMask", 0xFFFFFF00},
                         row{"GevInterfaceDefaultGateway", 0xC0A80101}})
        EXPECT_EQ(node<GenICam::IInteger>(r.name).get_val(0).value_or(-1), r.value) << r.name;
    // The handle was added by hand and not by TLOpen, so it is also taken out by hand.
    handle_map().remove(handle);
}

} // namespace
