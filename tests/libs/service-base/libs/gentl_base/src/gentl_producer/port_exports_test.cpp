// The port functions: their own pointer checks come before the library and
// handle checks, any module handle is a port, an event or a closed system is not.
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/IEventSource.h"
#include "gentl_producer/gentl_api.h"

#include "library_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace GenTL;
using GenTL::Producer::lookup_event_source;

using gentl_test::last_error_text;

// Adds nothing to the base fixture. The library is not initialised when a test begins, so each
// test calls GCInitLib at the point where it needs it.
class port_exports : public gentl_test::library_fixture {};

TEST_F(port_exports, pointer_checks_come_before_the_initialisation_and_handle_checks)
{
    char buffer[4];
    size_t size = sizeof buffer;
    uint32_t count = 0;
    // The result column holds what the call has already returned, since the calls run while the
    // table is being built. The code column holds what is expected.
    struct row {
        const char* name;
        GC_ERROR result;
        GC_ERROR code;
    };
    // The handle is null in every row and the library is not yet initialised, so
    // GC_ERR_INVALID_PARAMETER can only mean that the pointers are checked first. With good
    // pointers the answer is GC_ERR_NOT_INITIALIZED and not GC_ERR_INVALID_HANDLE, which puts the
    // handle check last.
    const row before_init[] = {
        {"read, null size and handle", GCReadPort(nullptr, 0, buffer, nullptr), GC_ERR_INVALID_PARAMETER},
        {"read, null buffer", GCReadPort(nullptr, 0, nullptr, &size), GC_ERR_INVALID_PARAMETER},
        {"write, null size", GCWritePort(nullptr, 0, buffer, nullptr), GC_ERR_INVALID_PARAMETER},
        {"write, null buffer", GCWritePort(nullptr, 0, nullptr, &size), GC_ERR_INVALID_PARAMETER},
        {"URL count, null count", GCGetNumPortURLs(nullptr, nullptr), GC_ERR_INVALID_PARAMETER},
        {"read, all given", GCReadPort(nullptr, 0, buffer, &size), GC_ERR_NOT_INITIALIZED},
        {"URL count, all given", GCGetNumPortURLs(nullptr, &count), GC_ERR_NOT_INITIALIZED},
    };
    for (const row& r : before_init) {
        EXPECT_EQ(r.result, r.code) << r.name;
    }
    // The texts are read back once the library answers GCGetLastError.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    // The failing calls are made again because their texts can be read only now. Each text is
    // fetched straight after its call, before another failure can replace it.
    EXPECT_EQ(GCReadPort(nullptr, 0, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "piSize == nullptr");
    EXPECT_EQ(GCWritePort(nullptr, 0, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "pBuffer == nullptr");
    EXPECT_EQ(GCGetNumPortURLs(nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "piNumURLs == nullptr");
}

TEST_F(port_exports, module_handles_are_ports_events_and_closed_systems_are_not)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(system, "if0", &iface), GC_ERR_SUCCESS);

    INFO_DATATYPE type = 0;
    char text[64] = {};
    size_t size = sizeof text;
    ASSERT_EQ(GCGetPortInfo(system, PORT_INFO_PORTNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "TLPort");
    // The size is overwritten with the length of each answer, so the full capacity must be
    // restored before the next query.
    size = sizeof text;
    ASSERT_EQ(GCGetPortInfo(system, PORT_INFO_MODULE, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "TLSystem");
    uint32_t count = 0;
    ASSERT_EQ(GCGetNumPortURLs(system, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    size = sizeof text;
    ASSERT_EQ(GCGetPortInfo(iface, PORT_INFO_PORTNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "InterfacePort") << "the interface's own port answers";

    EVENT_HANDLE event = nullptr;
    // Registers an event directly at the system, to get a handle that is live but does not belong
    // to a module.
    auto source = lookup_event_source(system);
    ASSERT_TRUE(source.has_value());
    ASSERT_EQ((*source)->RegisterEvent(EVENT_MODULE, &event).code, 0);
    char buffer[4];
    size = sizeof buffer;
    // A live handle of the wrong kind gets the same text as an unknown one. Only a null handle has
    // a message of its own.
    EXPECT_EQ(GCReadPort(event, 0, buffer, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hPort");
    EXPECT_EQ(GCReadPort(nullptr, 0, buffer, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "hPort == nullptr");

    // Closing the system also ends the interface opened from it, with no separate close. Both old
    // handle values must then be refused.
    ASSERT_EQ(TLClose(system), GC_ERR_SUCCESS);
    EXPECT_EQ(GCGetNumPortURLs(system, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hPort");
    EXPECT_EQ(GCGetNumPortURLs(iface, &count), GC_ERR_INVALID_HANDLE) << "its interfaces went with it";
}

} // namespace
