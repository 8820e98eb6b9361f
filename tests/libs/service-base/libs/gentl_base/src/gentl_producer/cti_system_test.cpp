// The system module through the loaded producer file, as a consumer uses it:
// list and open interfaces, close, exclusive and shared opening, and the TL
// description read through GCReadPort into our GenICam parser.
#include "gentl_producer/gentl_api.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/istring.h"

#include "gentl_port_adapter.h"
#include "loaded_cti_fixture.h"
#include "support/log_capture.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace GenTL;

// Calls the producer's exported C functions through pointers that SetUp looks up by name, so
// nothing here is linked against the producer itself. Each test initialises the library, opens the
// system and works down from there to interfaces, devices and ports, passing on the handle it got
// from the step before. The number of registered handles serves as the check on ownership: it
// shows what an open added and what a close took away with it. Refusals are checked twice, by
// return code and by the stored error text, which has to be read before another failing call
// replaces it.
class cti_system : public gentl_test::loaded_cti_fixture {
protected:
    void SetUp() override
    {
        loaded_cti_fixture::SetUp();
        // A fatal assertion inside the base SetUp returns only from that function, so without this
        // check the lookups below would go on after a failed set-up.
        if (HasFatalFailure())
            return;
        init = resolve<PGCInitLib>("GCInitLib");
        init_shared = resolve<PGCInitLibShared>("GCInitLibShared");
        close_lib = resolve<PGCCloseLib>("GCCloseLib");
        last_error = resolve<PGCGetLastError>("GCGetLastError");
        open = resolve<PTLOpen>("TLOpen");
        close = resolve<PTLClose>("TLClose");
        get_info = resolve<PTLGetInfo>("TLGetInfo");
        num_interfaces = resolve<PTLGetNumInterfaces>("TLGetNumInterfaces");
        interface_id = resolve<PTLGetInterfaceID>("TLGetInterfaceID");
        interface_info = resolve<PTLGetInterfaceInfo>("TLGetInterfaceInfo");
        update_list = resolve<PTLUpdateInterfaceList>("TLUpdateInterfaceList");
        open_interface = resolve<PTLOpenInterface>("TLOpenInterface");
        read_port = resolve<PGCReadPort>("GCReadPort");
        write_port = resolve<PGCWritePort>("GCWritePort");
        port_url = resolve<PGCGetPortURL>("GCGetPortURL");
        // This signature is written out by hand. A lookup by name checks no types, so it has to be
        // kept in step with the export.
        handle_count = resolve<size_t (*)()>("HandleMapCount");
    }

    // Returns the ID as a string, or a marker text when the call fails. A failed call therefore
    // shows up as a readable mismatch in the caller's EXPECT_EQ instead of ending the test.
    std::string id_at(TL_HANDLE system, uint32_t index)
    {
        char id[64] = {};
        size_t size = sizeof id;
        if (interface_id(system, index, id, &size) != GC_ERR_SUCCESS)
            return "<failed>";
        return id;
    }

    // The pointers are null until SetUp has run. Inside the tests these members hide global
    // functions of the same name, so open and close here mean the TL calls and not those of the
    // operating system.
    PGCInitLib init = nullptr;
    PGCInitLibShared init_shared = nullptr;
    PGCCloseLib close_lib = nullptr;
    PGCGetLastError last_error = nullptr;
    PTLOpen open = nullptr;
    PTLClose close = nullptr;
    PTLGetInfo get_info = nullptr;
    PTLGetNumInterfaces num_interfaces = nullptr;
    PTLGetInterfaceID interface_id = nullptr;
    PTLGetInterfaceInfo interface_info = nullptr;
    PTLUpdateInterfaceList update_list = nullptr;
    PTLOpenInterface open_interface = nullptr;
    PGCReadPort read_port = nullptr;
    PGCWritePort write_port = nullptr;
    PGCGetPortURL port_url = nullptr;
    size_t (*handle_count)() = nullptr;
};

// Walks one system through its whole life: the list filled on opening, refused and accepted
// interface opens, and a close that has to invalidate every handle below it.
TEST_F(cti_system, lists_opens_and_closes_interfaces)
{
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS);

    uint32_t count = 0;
    ASSERT_EQ(num_interfaces(system, &count), GC_ERR_SUCCESS) << "listed by TLOpen already";
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(id_at(system, 0), "if0");
    EXPECT_EQ(id_at(system, 1), "if1");
    char id[16];
    size_t size = sizeof id;
    // With two interfaces the valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(interface_id(system, 2, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(last_error_text(), "iIndex >= numIfaces");

    INFO_DATATYPE type = 0;
    char text[64] = {};
    // The size argument carries the buffer's capacity in and the used length out, so it is set
    // afresh before each call. Here it also has to change from the 16 bytes of id to the 64 of
    // text.
    size = sizeof text;
    ASSERT_EQ(interface_info(system, "if1", INTERFACE_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_STREQ(text, "Test interface if1");

    // Starts at 1 so that the 0 expected below can only come from the call having written it.
    bool8_t changed = 1;
    ASSERT_EQ(update_list(system, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0) << "the same list in the same order";

    IF_HANDLE first = nullptr;
    ASSERT_EQ(open_interface(system, "if0", &first), GC_ERR_SUCCESS);
    EXPECT_NE(first, nullptr);
    IF_HANDLE again = nullptr;
    // An interface can be open once per system. The refused call leaves the out handle null, which
    // is checked two lines on.
    EXPECT_EQ(open_interface(system, "if0", &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error_text(), "Interface already opened");
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(open_interface(system, "if7", &again), GC_ERR_INVALID_ID);
    EXPECT_EQ(last_error_text(), "Unknown sIfaceID");
    IF_HANDLE second = nullptr;
    ASSERT_EQ(open_interface(system, "if1", &second), GC_ERR_SUCCESS);
    // Three handles: the system, if0 and if1. The two refused opens registered nothing.
    EXPECT_EQ(handle_count(), 3u);

    // Both interfaces are still open here on purpose, as the count of 0 below depends on the
    // system closing them itself.
    ASSERT_EQ(close(system), GC_ERR_SUCCESS);
    EXPECT_EQ(handle_count(), 0u) << "closing the system closes its interfaces";
    // The old handle value is passed in again after the close. It has to be refused as unknown,
    // not followed as a pointer to the closed module.
    EXPECT_EQ(num_interfaces(system, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "hTL is invalid");
    EXPECT_EQ(close(system), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "hTL is invalid");
    EXPECT_EQ(num_interfaces(first, &count), GC_ERR_INVALID_HANDLE) << "an interface handle is no TL handle";
}

// Checks the same cascade one level down: closing an interface closes its devices but leaves the
// system open.
TEST_F(cti_system, if_close_takes_the_interfaces_devices_with_it)
{
    auto open_device = resolve<PIFOpenDevice>("IFOpenDevice");
    auto if_close = resolve<PIFClose>("IFClose");
    auto num_devices = resolve<PIFGetNumDevices>("IFGetNumDevices");
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(open_device(nullptr, "dev0", DEVICE_ACCESS_NONE, &device), GC_ERR_INVALID_PARAMETER)
        << "refused before the initialisation check";

    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS);
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(open_interface(system, "if1", &iface), GC_ERR_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(num_devices(iface, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    DEV_HANDLE second = nullptr;
    ASSERT_EQ(open_device(iface, "dev0", DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    ASSERT_EQ(open_device(iface, "dev1", DEVICE_ACCESS_READONLY, &second), GC_ERR_SUCCESS);
    // The access mode is the same as in the first open, so the refusal comes from the device being
    // open already. The handle count after it shows that nothing was added.
    EXPECT_EQ(open_device(iface, "dev1", DEVICE_ACCESS_READONLY, &second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error_text(), "Device already opened");
    // Four handles: the system, if1, dev0 and dev1.
    EXPECT_EQ(handle_count(), 4u);
    ASSERT_EQ(if_close(iface), GC_ERR_SUCCESS);
    // Three of the four handles went with the interface, its own and those of its two devices, so
    // only the system's is left.
    EXPECT_EQ(handle_count(), 1u);
    EXPECT_EQ(if_close(iface), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hIface");
}

// Follows a device from opening through register access to its loss, and checks that a lost device
// can still be closed in the normal way.
TEST_F(cti_system, a_device_reaches_its_remote_port_and_reports_when_lost)
{
    size_t size = 4;
    char buffer[8];
    EXPECT_EQ(read_port(nullptr, 0, buffer, nullptr), GC_ERR_INVALID_PARAMETER) << "checked before init";
    auto open_device = resolve<PIFOpenDevice>("IFOpenDevice");
    auto get_port = resolve<PDevGetPort>("DevGetPort");
    auto device_info = resolve<PDevGetInfo>("DevGetInfo");
    auto device_close = resolve<PDevClose>("DevClose");

    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS);
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(open_interface(system, "if0", &iface), GC_ERR_SUCCESS);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open_device(iface, "dev1", DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
    PORT_HANDLE remote = nullptr;
    PORT_HANDLE again = nullptr;
    ASSERT_EQ(get_port(device, &remote), GC_ERR_SUCCESS);
    ASSERT_EQ(get_port(device, &again), GC_ERR_SUCCESS);
    // The two calls filled separate variables, so equal values mean that the device hands out one
    // port handle and keeps it.
    EXPECT_EQ(remote, again);
    // Four handles: system, interface, device and remote port. A second registration of the port
    // would make five.
    EXPECT_EQ(handle_count(), 4u) << "registered once";

    const uint32_t value = 0x12345678;
    size = sizeof value;
    // The value goes out and comes back as four raw bytes, so the comparison below holds whatever
    // the byte order of the host.
    ASSERT_EQ(write_port(remote, 0x20, &value, &size), GC_ERR_SUCCESS);
    uint32_t read_back = 0;
    size = sizeof read_back;
    ASSERT_EQ(read_port(remote, 0x20, &read_back, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(read_back, value);

    INFO_DATATYPE type = 0;
    char text[64] = {};
    size = sizeof text;
    ASSERT_EQ(device_info(device, DEVICE_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "dev1");
    size = sizeof value;
    // The write itself succeeds. It is only the calls after it that find the device lost.
    ASSERT_EQ(write_port(remote, 0xF0, &value, &size), GC_ERR_SUCCESS) << "the fake reports the device lost";
    // DEVICE_INFO_ID was answered a moment ago and now fails like the others, so the loss
    // overrides even answers that need no access to the device.
    for (DEVICE_INFO_CMD command : {DEVICE_INFO_ID, DEVICE_INFO_ACCESS_STATUS, DEVICE_INFO_TIMESTAMP_FREQUENCY}) {
        size = sizeof text;
        EXPECT_EQ(device_info(device, command, &type, text, &size), GC_ERR_CUSTOM_ID) << command;
        EXPECT_EQ(last_error_text(), "Device lost");
    }
    ASSERT_EQ(device_close(device), GC_ERR_SUCCESS);
    // Four handles less the device's and its port's leaves the system and the interface.
    EXPECT_EQ(handle_count(), 2u) << "the device's remote port went with it";
}

// The way the library was initialised decides how many systems may be open at once: one after
// GCInitLib, several after GCInitLibShared.
TEST_F(cti_system, exclusive_and_shared_opening)
{
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS);
    TL_HANDLE second = nullptr;
    EXPECT_EQ(open(&second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error_text(), "Module already opened");
    // The library is closed with the system still open. The old handle is not used again, and the
    // variable is filled anew after the shared initialisation.
    ASSERT_EQ(close_lib(), GC_ERR_SUCCESS);

    ASSERT_EQ(init_shared(), GC_ERR_SUCCESS);
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS);
    ASSERT_EQ(open(&second), GC_ERR_SUCCESS);
    EXPECT_NE(system, second);
    IF_HANDLE in_first = nullptr;
    IF_HANDLE in_second = nullptr;
    ASSERT_EQ(open_interface(system, "if0", &in_first), GC_ERR_SUCCESS);
    ASSERT_EQ(open_interface(second, "if0", &in_second), GC_ERR_SUCCESS) << "each system opens its own";
    // Both handles stand for if0, yet they differ, because the rule of one open per interface
    // applies within each system and not across them.
    EXPECT_NE(in_first, in_second);
}

// Reads a few TL_INFO values of different types and checks that unsupported commands are refused.
TEST_F(cti_system, tl_info_answers_from_the_producer_description)
{
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS);
    INFO_DATATYPE type = 0;
    int32_t encoding = 0;
    size_t size = sizeof encoding;
    ASSERT_EQ(get_info(system, TL_INFO_CHAR_ENCODING, &type, &encoding, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(encoding, 1);
    uint32_t minor = 0;
    size = sizeof minor;
    ASSERT_EQ(get_info(system, TL_INFO_GENTL_VER_MINOR, &type, &minor, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(minor, 5u);
    // Type, buffer and size are all valid in these calls, so the command alone is the reason for
    // the refusal.
    for (TL_INFO_CMD command : {11, 1000}) {
        size = sizeof minor;
        EXPECT_EQ(get_info(system, command, &type, &minor, &size), GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(last_error_text(), "Function is not implemented") << "empty text, read back as the code's name";
    }
    char text[64];
    size = sizeof text;
    ASSERT_EQ(get_info(system, TL_INFO_VENDOR, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Test Vendor");
}

// Reads the system's XML description and evaluates its nodes against the live system port, so that
// the XML and the registers behind it are checked together.
TEST_F(cti_system, the_tl_description_reads_through_gc_read_port)
{
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS);
    // The document's port is bound to this adapter below. It is declared before the document and
    // so destroyed after it, which keeps the bound pointer valid for as long as the nodes exist.
    gentl_test::gentl_port_adapter adapter(read_port, write_port, system);
    const std::string text = adapter.read_document(port_url);
    ASSERT_FALSE(text.empty());

    // Has to exist before the document is created, or messages logged during parsing would be
    // missed.
    const genicam_test::log_capture log;
    auto document = GenICam::create_genicam_doc(text, 0);
    ASSERT_NE(document, nullptr);
    for (const auto& message : log.messages())
        ADD_FAILURE() << "parser logged: " << message;
    // The nodes read their values through this port, so binding comes before the first read. The
    // result is an error value, and false means success.
    ASSERT_FALSE(dynamic_cast<GenICam::IPort&>(*document->find_node("TLPort")).bind(&adapter, 0));

    // Records a failure and returns null when the node is missing or of another type. Callers
    // assert on the pointer before they use it.
    auto integer = [&](const char* name) -> GenICam::IInteger* {
        auto* node = dynamic_cast<GenICam::IInteger*>(document->find_node(name));
        EXPECT_NE(node, nullptr) << name;
        return node;
    };
    // Never returns an error of its own: a missing node and a failed read each give a marker text
    // that matches none of the expected values.
    auto string = [&](const char* name) -> std::string {
        auto* node = dynamic_cast<GenICam::IString*>(document->find_node(name));
        EXPECT_NE(node, nullptr) << name;
        return node ? node->get_val(0).value_or("<failed>") : "<absent>";
    };

    auto* tl_type = dynamic_cast<GenICam::IEnumeration*>(document->find_node("TLType"));
    ASSERT_NE(tl_type, nullptr);
    ASSERT_EQ(tl_type->get_entries().size(), 1u);
    EXPECT_EQ(tl_type->get_entries()[0]->get_name(), "USB3Vision");
    // A failed read becomes -1, which can't be mistaken for the expected 4. The reads below use
    // the same device.
    EXPECT_EQ(tl_type->get_int_value(0).value_or(-1), 4);
    for (const char* gige : {"GevInterfaceMACAddress", "GevInterfaceDefaultIPAddress",
                             "GevInterfaceDefaultSubnetMask", "GevInterfaceDefaultGateway"})
        EXPECT_EQ(document->find_node(gige), nullptr) << gige << " belongs to GigE transports only";

    struct integer_row {
        const char* name;
        int64_t value;
    };
    for (const integer_row& row : {integer_row{"GenTLVersionMajor", 1}, integer_row{"GenTLVersionMinor", 5},
                                   integer_row{"GenTLSFNCVersionMajor", 1}, integer_row{"GenTLSFNCVersionMinor", 2}}) {
        GenICam::IInteger* node = integer(row.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->get_val(0).value_or(-1), row.value) << row.name;
    }
    EXPECT_EQ(string("TLVendorName"), "Test Vendor");
    EXPECT_EQ(string("TLModelName"), "Test Model");
    EXPECT_EQ(string("TLDisplayName"), "Test Producer");
    const std::string tl_id = string("TLID");
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // 0 when the ID starts with the text, npos otherwise.
    EXPECT_EQ(tl_id.rfind("orv-gentl-test@", 0), 0u) << tl_id;
    EXPECT_NE(tl_id.find("liborv-gentl-test.cti"), std::string::npos) << tl_id;
    EXPECT_EQ(string("TLFileName"), "liborv-gentl-test.cti");

    GenICam::IInteger* selector = integer("InterfaceSelector");
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->get_min(0).value_or(-1), 0);
    EXPECT_EQ(selector->get_max(0).value_or(-1), 1);
    // The selector has to be written before the ID and the display name are read, since both
    // answer for the interface selected at that moment. Index 1, for example, has to give "if1".
    for (int64_t index : {0, 1}) {
        ASSERT_FALSE(selector->set_val(index, 0)) << index;
        EXPECT_EQ(selector->get_val(0).value_or(-1), index);
        EXPECT_EQ(string("InterfaceID"), "if" + std::to_string(index));
        EXPECT_EQ(string("InterfaceDisplayName"), "Test interface if" + std::to_string(index));
    }
    // Here true is the expected error. The maximum is 1, so 2 is the first value to be refused.
    EXPECT_TRUE(selector->set_val(2, 0)) << "beyond the last interface";
}

} // namespace
