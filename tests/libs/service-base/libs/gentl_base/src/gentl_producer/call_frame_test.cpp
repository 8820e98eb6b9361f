// The call frame: typed handle lookups, trace lines, exceptions turned into
// error codes.
#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/LastError.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/gentl_api.h"

#include "library_fixture.h"
#include "stub_modules.h"
#include "test_system_factory.h"
#include "trace_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <functional>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

// Registered modules of every kind, as the later layers would register them.
class lookups : public gentl_test::library_fixture {
protected:
    // The base fixture is set up first, then the library is initialised, and after that the
    // handles are registered. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override
    {
        library_fixture::SetUp();
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        system_handle = handle_map().add("system", system, HandleType::System);
        interface_handle = handle_map().add("interface", iface, HandleType::Interface);
        device_handle = handle_map().add("device", device, HandleType::Device);
        stream_handle = handle_map().add("stream", stream, HandleType::DataStream);
        event_handle = handle_map().add("Event", event, HandleType::Event);
        port_handle = handle_map().add("remote port", remote_port, HandleType::Port);
        // This local is the sole owner of the stub, so the object dies when SetUp returns while
        // its handle stays behind. That gives the tests a handle that was once valid.
        auto doomed = std::make_shared<gentl_test::stub_device>();
        dead_handle = handle_map().add("dead", doomed, HandleType::Device);
    }

    // The fixture owns the registered objects. The handle map does not keep them alive, so
    // dropping one of these pointers leaves its handle dead.
    std::shared_ptr<gentl_test::stub_system> system = std::make_shared<gentl_test::stub_system>();
    std::shared_ptr<gentl_test::stub_interface> iface = std::make_shared<gentl_test::stub_interface>();
    std::shared_ptr<gentl_test::stub_device> device = std::make_shared<gentl_test::stub_device>();
    std::shared_ptr<gentl_test::stub_data_stream> stream = std::make_shared<gentl_test::stub_data_stream>();
    std::shared_ptr<gentl_test::stub_event> event = std::make_shared<gentl_test::stub_event>();
    std::shared_ptr<gentl_test::stub_remote_port> remote_port = std::make_shared<gentl_test::stub_remote_port>();
    void* system_handle = nullptr;
    void* interface_handle = nullptr;
    void* device_handle = nullptr;
    void* stream_handle = nullptr;
    void* event_handle = nullptr;
    void* port_handle = nullptr;
    void* dead_handle = nullptr;
    // Its address is a non-null pointer that the handle map never returned. It serves as an
    // unknown handle and as an arbitrary buffer handle.
    int never_handed_out = 0;
};

// Reduces lookups of different object types to one Error, so they fit in one table. Success
// becomes a default Error, which has code 0 and an empty text, and the found object is not passed
// on.
template <typename T>
Error outcome(const Lookup<T>& found)
{
    return found ? Error{} : found.error();
}

TEST_F(lookups, accept_their_own_kind_and_name_each_failure)
{
    struct row {
        const char* what;
        // A callable rather than a result, so the lookup runs in the loop below, next to its
        // checks.
        std::function<Error()> lookup;
        int32_t code;
        const char* text;
    };
    // A null handle is named as `== nullptr`, while a wrong kind, a dead object or a foreign
    // pointer gives "Unknown", or "is invalid" for hTL. With a buffer argument the order is: null
    // stream, null buffer, unknown stream. So an unknown stream with a null buffer reports
    // hBuffer. The buffer is checked for null and nothing more, since the address of an int
    // passes. Event source and port lookups accept several kinds of module but refuse an event.
    const std::vector<row> rows{
        {"system", [&] { return outcome(lookup_system(system_handle)); }, 0, ""},
        {"system null", [&] { return outcome(lookup_system(nullptr)); }, -1006, "hTL == nullptr"},
        {"system given an interface", [&] { return outcome(lookup_system(interface_handle)); }, -1006,
         "hTL is invalid"},
        {"system never handed out", [&] { return outcome(lookup_system(&never_handed_out)); }, -1006,
         "hTL is invalid"},
        {"interface", [&] { return outcome(lookup_interface(interface_handle)); }, 0, ""},
        {"interface null", [&] { return outcome(lookup_interface(nullptr)); }, -1006, "hIface == nullptr"},
        {"interface given a device", [&] { return outcome(lookup_interface(device_handle)); }, -1006,
         "Unknown hIface"},
        {"device", [&] { return outcome(lookup_device(device_handle)); }, 0, ""},
        {"device null", [&] { return outcome(lookup_device(nullptr)); }, -1006, "hDevice == nullptr"},
        {"device dead", [&] { return outcome(lookup_device(dead_handle)); }, -1006, "Unknown hDevice"},
        {"stream", [&] { return outcome(lookup_data_stream(stream_handle)); }, 0, ""},
        {"stream given a device", [&] { return outcome(lookup_data_stream(device_handle)); }, -1006,
         "Unknown hDataStream"},
        {"stream null", [&] { return outcome(lookup_data_stream(nullptr)); }, -1006, "hDataStream == nullptr"},
        {"stream with buffer", [&] { return outcome(lookup_data_stream(stream_handle, &never_handed_out)); }, 0,
         ""},
        {"stream with null buffer", [&] { return outcome(lookup_data_stream(stream_handle, nullptr)); }, -1006,
         "hBuffer == nullptr"},
        {"null stream and buffer", [&] { return outcome(lookup_data_stream(nullptr, nullptr)); }, -1006,
         "hDataStream == nullptr"},
        {"unknown stream, null buffer", [&] { return outcome(lookup_data_stream(device_handle, nullptr)); }, -1006,
         "hBuffer == nullptr"},
        {"event", [&] { return outcome(lookup_event(event_handle)); }, 0, ""},
        {"event null", [&] { return outcome(lookup_event(nullptr)); }, -1006, "hEvent == nullptr"},
        {"event given a stream", [&] { return outcome(lookup_event(stream_handle)); }, -1006, "Unknown hEvent"},
        {"event source on a device", [&] { return outcome(lookup_event_source(device_handle)); }, 0, ""},
        {"event source on a system", [&] { return outcome(lookup_event_source(system_handle)); }, 0, ""},
        {"event source null", [&] { return outcome(lookup_event_source(nullptr)); }, -1006, "hEventSrc == nullptr"},
        {"event source given an event", [&] { return outcome(lookup_event_source(event_handle)); }, -1006,
         "Unknown hEventSrc"},
        {"event source dead", [&] { return outcome(lookup_event_source(dead_handle)); }, -1006,
         "Unknown hEventSrc"},
        {"port on a stream", [&] { return outcome(lookup_port(stream_handle)); }, 0, ""},
        {"port on the remote device", [&] { return outcome(lookup_port(port_handle)); }, 0, ""},
        {"port on an interface", [&] { return outcome(lookup_port(interface_handle)); }, 0, ""},
        {"port null", [&] { return outcome(lookup_port(nullptr)); }, -1006, "hPort == nullptr"},
        {"port given an event", [&] { return outcome(lookup_port(event_handle)); }, -1006, "Unknown hPort"},
        {"port never handed out", [&] { return outcome(lookup_port(&never_handed_out)); }, -1006, "Unknown hPort"},
    };
    for (const row& r : rows) {
        const Error result = r.lookup();
        EXPECT_EQ(result.code, r.code) << r.what;
        EXPECT_EQ(result.message, r.text) << r.what;
    }
}

TEST_F(lookups, the_found_object_is_the_registered_one)
{
    // The stub may have several base classes, each at its own address, so the cast picks the same
    // base that the lookup returns before the pointers are compared.
    EXPECT_EQ(lookup_port(stream_handle)->get(), static_cast<IPort*>(stream.get()));
    EXPECT_EQ(lookup_event_source(device_handle)->get(), static_cast<IEventSource*>(device.get()));
    EXPECT_EQ(lookup_data_stream(stream_handle)->get(), static_cast<IDataStream*>(stream.get()));
}

TEST_F(lookups, keep_the_object_alive_for_the_call)
{
    // A weak pointer watches the object without adding a reference that would keep it alive.
    std::weak_ptr<gentl_test::stub_device> watch = device;
    {
        // The inner scope stands for the duration of one API call: the lookup result is released
        // at its closing brace.
        auto found = lookup_device(device_handle);
        ASSERT_TRUE(found);
        // Drops the fixture's reference, which leaves the one in `found` to keep the device alive.
        device.reset();
        EXPECT_FALSE(watch.expired()) << "the lookup's reference holds it";
    }
    // With the lookup result gone the device is destroyed, which shows that the handle map holds
    // no owning reference.
    EXPECT_TRUE(watch.expired());
}

TEST_F(lookups, all_fail_not_initialised_after_close)
{
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // Two handles that were valid before the close and two null calls give the same error, so the
    // check for initialisation comes before the null checks.
    for (const Error& result : {outcome(lookup_system(system_handle)), outcome(lookup_port(stream_handle)),
                                outcome(lookup_event_source(nullptr)), outcome(lookup_data_stream(nullptr, nullptr))}) {
        EXPECT_EQ(result.code, GC_ERR_NOT_INITIALIZED);
        EXPECT_EQ(result.message, "");
    }
}

// The call trace, captured in memory.
class call_trace : public gentl_test::library_fixture {
protected:
    // Sets up the capture and initialises the library; call it first in a test. The levels are
    // spdlog's numbers: 0 is trace, 2 is info, 3 is warning. Bit 1 of the mask turns on the call
    // trace. A failed ASSERT in here returns from this helper, not from the test that called it.
    void start(int level, int32_t mask, const char* pattern = "%v")
    {
        capture = std::make_unique<gentl_test::trace_capture>("GTLProd", level, pattern);
        gentl_test::factory_options options;
        options.api_trace_logger = capture->logger();
        options.trace_mask = mask;
        // The options have to be in place before GCInitLib, so that the library starts with this
        // logger and mask.
        gentl_test::set_factory_options(options);
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        // Drops the lines of GCInitLib itself, so expected lists begin with the test's own calls.
        capture->clear();
    }

    std::vector<std::string> lines() const { return capture->lines(); }

    // Formats a pointer as the trace prints it, for example 255 as 0xff. A null pointer is traced
    // as <null> instead, so expected lines spell that out.
    static std::string hex(const void* pointer) { return fmt::format("{:#x}", reinterpret_cast<uintptr_t>(pointer)); }

    // Belongs to the fixture, not to the library, so the lines can still be read after GCCloseLib.
    std::unique_ptr<gentl_test::trace_capture> capture;
};

TEST_F(call_trace, at_trace_level_every_call_logs_enter_and_result)
{
    start(0, 1);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    // A start value that differs from the answer 2, so the entry line shows what the caller passed
    // in and the result line what the call wrote.
    uint32_t count = 7;
    ASSERT_EQ(TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(TLGetNumInterfaces(system, nullptr), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(TLClose(system), GC_ERR_SUCCESS);
    // The close call logs its result as well, so the trace still works at the end of the shutdown.
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // Entry lines show the arguments, with pointers followed and marked by a star unless they are
    // null. A success line repeats just the outputs, and a failure line replaces them with dots,
    // the code and the text. Comparing the whole list also catches extra or reordered lines.
    const std::vector<std::string> expected{
        ">> TLOpen( *phTL = <null> );",
        fmt::format("<< TLOpen( *phTL = {} ) SUCCEEDED", hex(system)),
        fmt::format(">> TLGetNumInterfaces( hTL = {}, *piNumIfaces = 7 );", hex(system)),
        "<< TLGetNumInterfaces( *piNumIfaces = 2 ) SUCCEEDED",
        fmt::format(">> TLGetNumInterfaces( hTL = {}, piNumIfaces = <null> );", hex(system)),
        "<< TLGetNumInterfaces( ... ) FAILED with error (-1009: 'piNumIfaces == nullptr')",
        fmt::format(">> TLClose( hTL = {} );", hex(system)),
        "<< TLClose(  ) SUCCEEDED",
        ">> GCCloseLib(  );",
        "<< GCCloseLib(  ) SUCCEEDED",
    };
    EXPECT_EQ(lines(), expected);
}

TEST_F(call_trace, at_info_level_only_failures_are_logged)
{
    start(2, 1);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    uint32_t count = 0;
    // The address of a local serves as a handle that is not null but unknown, so the failure comes
    // from the handle lookup. The successful TLOpen before it leaves no line.
    EXPECT_EQ(TLGetNumInterfaces(reinterpret_cast<TL_HANDLE>(&count), &count), GC_ERR_INVALID_HANDLE);
    const std::vector<std::string> expected{
        "<< TLGetNumInterfaces( ... ) FAILED with error (-1006: 'hTL is invalid')",
    };
    EXPECT_EQ(lines(), expected);
}

TEST_F(call_trace, an_empty_error_text_is_traced_as_its_name)
{
    start(2, 1);
    // A successful close leaves no line at this level, so the failure below is the one line
    // expected.
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    uint32_t count = 0;
    // This error carries an empty text, so the trace supplies a readable one in its place.
    EXPECT_EQ(TLGetNumInterfaces(nullptr, &count), GC_ERR_NOT_INITIALIZED);
    const std::vector<std::string> expected{
        "<< TLGetNumInterfaces( ... ) FAILED with error (-1002: 'GCInitLib was not called')",
    };
    EXPECT_EQ(lines(), expected) << "the loggers stay installed across close";
}

TEST_F(call_trace, library_control_refusals_are_stored_but_not_traced)
{
    start(0, 1);
    // start() has already initialised the library, so this second call is refused.
    EXPECT_EQ(GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error_text(), "GCInitLib called twice");
    // The refusal leaves an entry line without a matching result line; its text is found in the
    // last error instead.
    const std::vector<std::string> expected{">> GCInitLib(  );"};
    EXPECT_EQ(lines(), expected);
}

TEST_F(call_trace, the_buffer_bit_alone_traces_no_call)
{
    // The mask 2 leaves out the call bit, so even at trace level neither the success nor the
    // failure below produces a line.
    start(0, 2);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    EXPECT_EQ(TLClose(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(lines().empty());
}

TEST_F(call_trace, above_info_nothing_is_logged)
{
    // One level above info is enough to silence the failure lines too, which the same mask does
    // log at level 2.
    start(3, 1);
    EXPECT_EQ(TLClose(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(lines().empty());
}

TEST_F(call_trace, interface_ids_show_the_buffer_address_on_entry_and_the_text_on_success)
{
    start(0, 1);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    capture->clear();
    // Old content that must not appear in the trace: on entry the output buffer holds nothing
    // meaningful yet, so its address is shown instead of its text.
    char id[16] = "garbage";
    size_t size = sizeof id;
    ASSERT_EQ(TLGetInterfaceID(system, 1, id, &size), GC_ERR_SUCCESS);
    // The label before the address is the argument expression itself, cast included. The size goes
    // in as 16 and comes back as 4, which is "if1" with its terminating zero.
    const std::vector<std::string> expected{
        fmt::format(">> TLGetInterfaceID( hTL = {}, iIndex = 1, static_cast<void*>(sID) = {}, *piSize = 16 );",
                    hex(system), hex(id)),
        "<< TLGetInterfaceID( sID = \"if1\", *piSize = 4 ) SUCCEEDED",
    };
    EXPECT_EQ(lines(), expected);
}

TEST_F(call_trace, interface_and_device_calls_show_their_ids_flags_and_handles)
{
    start(0, 1);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(system, "if0", &iface), GC_ERR_SUCCESS);
    // Clears the lines of the two open calls, so the list below covers the interface calls alone.
    capture->clear();
    char id[16] = "garbage";
    size_t size = sizeof id;
    ASSERT_EQ(IFGetDeviceID(iface, 1, id, &size), GC_ERR_SUCCESS);
    // Traced as true on entry. The success line of the update call shows no outputs, so the new
    // value does not appear in the trace.
    bool8_t changed = 1;
    ASSERT_EQ(IFUpdateDeviceList(iface, &changed, 50), GC_ERR_SUCCESS);
    DEV_HANDLE device = nullptr;
    // Both the handle and the flags are bad here. The error names the flags, so they are checked
    // before the handle.
    EXPECT_EQ(IFOpenDevice(nullptr, "dev0", DEVICE_ACCESS_NONE, &device), GC_ERR_INVALID_PARAMETER);
    const std::vector<std::string> expected{
        fmt::format(">> IFGetDeviceID( hIface = {}, iIndex = 1, static_cast<void*>(sIDeviceID) = {}, *piSize = 16 );",
                    hex(iface), hex(id)),
        "<< IFGetDeviceID( sIDeviceID = \"dev1\", *piSize = 5 ) SUCCEEDED",
        fmt::format(">> IFUpdateDeviceList( hIface = {}, *pbChanged = true, iTimeout = 50 );", hex(iface)),
        "<< IFUpdateDeviceList(  ) SUCCEEDED",
        ">> IFOpenDevice( hIface = <null>, sDeviceID = \"dev0\", iOpenFlags = DEVICE_ACCESS_NONE, *phDevice = <null> );",
        "<< IFOpenDevice( ... ) FAILED with error (-1009: 'iOpenFlags == GenTL::DEVICE_ACCESS_NONE')",
    };
    EXPECT_EQ(lines(), expected);
}

TEST_F(call_trace, text_arguments_are_cut_at_a_line_end_and_enums_named)
{
    start(0, 1);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    capture->clear();
    // The type is traced by name on entry, so it needs a known value even though the call fails.
    INFO_DATATYPE type = INFO_DATATYPE_STRING;
    size_t size = 0;
    // The id is cut at its first line break and marked with "(...)", which keeps the trace entry
    // on one line: "ab\r\ncd" becomes "ab (...)".
    EXPECT_EQ(TLGetInterfaceInfo(system, "ab\r\ncd", INTERFACE_INFO_DISPLAYNAME, &type, nullptr, &size),
              GC_ERR_INVALID_ID);
    bool8_t changed = 1;
    ASSERT_EQ(TLUpdateInterfaceList(system, &changed, 100), GC_ERR_SUCCESS);
    const std::vector<std::string> expected{
        fmt::format(">> TLGetInterfaceInfo( hTL = {}, sIfaceID = \"ab (...)\", iInfoCmd = INTERFACE_INFO_DISPLAYNAME, "
                    "*piType = INFO_DATATYPE_STRING, pBuffer = <null>, *piSize = 0 );",
                    hex(system)),
        "<< TLGetInterfaceInfo( ... ) FAILED with error (-1007: 'Unknown sIfaceID')",
        fmt::format(">> TLUpdateInterfaceList( hTL = {}, *pbChanged = true, iTimeout = 100 );", hex(system)),
        "<< TLUpdateInterfaceList(  ) SUCCEEDED",
    };
    EXPECT_EQ(lines(), expected);
}

TEST_F(call_trace, get_last_error_is_traced_but_its_failure_not_stored)
{
    start(0, 1);
    // GenTL keeps the last error per thread, so a fresh thread starts without errors from earlier
    // calls. The immediate join keeps the captured fixture valid. A failed ASSERT leaves the
    // lambda, not the test.
    std::thread([this] {
        // Stores a known error directly, so the test does not depend on a call that fails with it.
        store_last_error({GC_ERR_TIMEOUT, "slow"});
        GC_ERROR code = GC_ERR_SUCCESS;
        char text[16];
        size_t size = sizeof text;
        ASSERT_EQ(GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
        // This failure is returned and traced but must not replace the stored error, or asking for
        // an error would destroy the one being asked for.
        EXPECT_EQ(GCGetLastError(&code, text, nullptr), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(last_error_text(), "slow");
        // The second entry line shows GC_ERR_TIMEOUT because the first call wrote it into `code`.
        // The size of 5 is "slow" plus its terminating zero.
        const std::vector<std::string> expected{
            fmt::format(">> GCGetLastError( *piErrorCode = GC_ERR_SUCCESS, sErrText = {}, *piSize = 16 );", hex(text)),
            "<< GCGetLastError( *piErrorCode = GC_ERR_TIMEOUT, sErrText = \"slow\", *piSize = 5 ) SUCCEEDED",
            fmt::format(">> GCGetLastError( *piErrorCode = GC_ERR_TIMEOUT, sErrText = {}, piSize = <null> );",
                        hex(text)),
            "<< GCGetLastError( ... ) FAILED with error (-1009: 'piSize == nullptr')",
        };
        EXPECT_EQ(lines(), expected);
    }).join();
}

TEST_F(call_trace, lines_carry_the_entry_points_source_location)
{
    // In an spdlog pattern %s is the source file name without its path and %! is the function
    // name.
    start(0, 1, "[%s %!] %v");
    EXPECT_EQ(TLClose(nullptr), GC_ERR_INVALID_HANDLE);
    const auto captured = lines();
    // One entry line and one failure line. The size is asserted because the checks below index
    // into the list.
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_TRUE(captured[0].starts_with("[GenTL_TransportLayer.cpp ")) << captured[0];
    // The name is searched for rather than compared, so the check does not depend on how the rest
    // of the prefix is written.
    EXPECT_NE(captured[0].find("TLClose"), std::string::npos) << captured[0];
}

// Each parameter holds the fault to inject, the error code the caller must get and the text that
// must be stored with it.
class frame_exceptions : public gentl_test::library_fixture,
                         public ::testing::WithParamInterface<std::tuple<gentl_test::system_fault, int32_t, const char*>> {
};

TEST_P(frame_exceptions, become_error_codes_at_the_boundary)
{
    const auto [fault, code, text] = GetParam();
    gentl_test::factory_options options;
    options.fault = fault;
    // Set before GCInitLib, as in the trace tests, so that the system opened below carries the
    // fault.
    gentl_test::set_factory_options(options);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    // Opening still succeeds with a fault configured, so the exception appears in the call under
    // test and not earlier.
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    // The last error is read in the same thread that made the failing call, and that thread starts
    // with no earlier error. The join comes at once, so the references to the locals stay valid.
    std::thread([&] {
        uint32_t count = 0;
        EXPECT_EQ(TLGetNumInterfaces(system, &count), code);
        EXPECT_EQ(last_error_text(), text);
    }).join();
}

// Running out of memory has its own code and a fixed text. The runtime error becomes the general
// code -1001, with its text behind the prefix "Internal error: ".
INSTANTIATE_TEST_SUITE_P(
    table, frame_exceptions,
    ::testing::Values(std::make_tuple(gentl_test::system_fault::throw_bad_alloc, -1021, "Out of memory"),
                      std::make_tuple(gentl_test::system_fault::throw_runtime_error, -1001,
                                      "Internal error: test system failure")));

} // namespace
