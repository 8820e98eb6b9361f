// The TL_INFO answers and GCGetInfo, which needs no open system.
#include "gentl_producer/LastError.h"
#include "gentl_producer/OwnModulePath.h"
#include "gentl_producer/TransportLayerQuery.h"
#include "gentl_producer/gentl_api.h"

#include "library_fixture.h"
#include "test_system_factory.h"
#include "trace_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

// Checks the answers about the transport layer twice: query_tl_info is called directly with the
// test record, then GCGetInfo is called as a consumer would, with the library's state, error text
// and tracing around it. Expected paths are built from own_module_path at run time, since they
// depend on where the test binary lies. The direct tests need no initialisation; the GCGetInfo
// tests use the library fixture and call GCInitLib themselves.
std::string own_file_name()
{
    return std::filesystem::path(own_module_path()).filename().string();
}

struct string_row {
    TL_INFO_CMD command;
    std::string value;
};

TEST(query_tl_info, answers_every_text_command_from_the_record)
{
    const TransportLayerInfo& info = gentl_test::test_transport_layer_info();
    // The id is put together from the producer's id, an @ and the full module path, so it differs
    // between two copies of the module in different folders. Name and path name are the last part
    // and the whole of that same path.
    const std::vector<string_row> rows{
        {TL_INFO_ID, "orv-gentl-test@" + own_module_path()},
        {TL_INFO_VENDOR, "Test Vendor"},
        {TL_INFO_MODEL, "Test Model"},
        {TL_INFO_VERSION, "1.0.0"},
        {TL_INFO_TLTYPE, "U3V"},
        {TL_INFO_NAME, own_file_name()},
        {TL_INFO_PATHNAME, own_module_path()},
        {TL_INFO_DISPLAYNAME, "Test Producer"},
    };
    for (const string_row& row : rows) {
        INFO_DATATYPE type = 0;
        char text[512];
        size_t size = sizeof text;
        ASSERT_EQ(query_tl_info(info, row.command, &type, text, &size).code, 0) << row.command;
        EXPECT_EQ(type, INFO_DATATYPE_STRING) << row.command;
        EXPECT_EQ(std::string(text), row.value) << row.command;
        // The reported size includes the terminating zero: "Test Vendor" has 11 characters and
        // reports 12.
        EXPECT_EQ(size, row.value.size() + 1) << row.command;
    }
    // The id can also be had without a command and a buffer, and both ways must agree.
    EXPECT_EQ(make_tl_id(info), "orv-gentl-test@" + own_module_path());
}

TEST(query_tl_info, numbers_and_unknown_commands)
{
    const TransportLayerInfo& info = gentl_test::test_transport_layer_info();
    struct number_row {
        TL_INFO_CMD command;
        INFO_DATATYPE type;
        uint32_t value;
    };
    for (const number_row& row : {number_row{TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, 1},
                                  number_row{TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, 1},
                                  number_row{TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, 5}}) {
        INFO_DATATYPE type = 0;
        // Differs from all expected values, so an answer that was never written is noticed.
        uint32_t value = 99;
        size_t size = sizeof value;
        ASSERT_EQ(query_tl_info(info, row.command, &type, &value, &size).code, 0);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(size, 4u);
    }
    // Unknown commands are refused whether they are positive or negative. The message stays empty
    // at this level; GCGetLastError supplies a general text for the same command 11 further down.
    for (TL_INFO_CMD command : {11, 1000, -1}) {
        INFO_DATATYPE type = 0;
        size_t size = 0;
        const Error result = query_tl_info(info, command, &type, nullptr, &size);
        EXPECT_EQ(result.code, GC_ERR_NOT_IMPLEMENTED) << command;
        EXPECT_EQ(result.message, "") << command;
    }
}

class library_info : public gentl_test::library_fixture {};

TEST_F(library_info, needs_initialisation_but_no_open_system)
{
    // The calls run on a thread of their own, which is joined before the test ends. The lambda
    // captures nothing, and a failed ASSERT_* leaves only the lambda.
    std::thread([] {
        INFO_DATATYPE type = 0;
        uint32_t minor = 0;
        size_t size = sizeof minor;
        EXPECT_EQ(GCGetInfo(TL_INFO_GENTL_VER_MINOR, &type, &minor, &size), GC_ERR_NOT_INITIALIZED);
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(GCGetInfo(TL_INFO_GENTL_VER_MINOR, &type, &minor, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_UINT32);
        EXPECT_EQ(minor, 5u);
        EXPECT_EQ(size, 4u);
        // Shows that the answer came without the factory making a system.
        EXPECT_EQ(gentl_test::counters().systems_made, 0);

        EXPECT_EQ(GCGetInfo(11, &type, &minor, &size), GC_ERR_NOT_IMPLEMENTED);
        GC_ERROR code = 0;
        char text[64];
        size_t text_size = sizeof text;
        ASSERT_EQ(GCGetLastError(&code, text, &text_size), GC_ERR_SUCCESS);
        EXPECT_STREQ(text, "Function is not implemented");

        // A null buffer asks for the needed size only; the call succeeds and writes type and size.
        size = 0;
        ASSERT_EQ(GCGetInfo(TL_INFO_PATHNAME, &type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_EQ(size, own_module_path().size() + 1);

        size = 2;
        char small[2];
        EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, &type, small, &size), GC_ERR_BUFFER_TOO_SMALL);
        // On a buffer that is too small the size is still set to what is needed: sizeof counts the
        // terminating zero, so 2 becomes 12.
        EXPECT_EQ(size, sizeof "Test Vendor");
        EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, nullptr, small, &size), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(last_error_text(), "piType == nullptr");
    }).join();
}

TEST_F(library_info, traces_its_arguments_and_outputs)
{
    gentl_test::trace_capture capture("GTLProd", 0);
    gentl_test::factory_options options;
    options.api_trace_logger = capture.logger();
    options.trace_mask = 1;
    // The logger and the mask have to be in place before GCInitLib.
    gentl_test::set_factory_options(options);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    // Drops whatever initialisation logged, so that the comparison at the end sees the GCGetInfo
    // lines alone.
    capture.clear();
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = 0;
    ASSERT_EQ(GCGetInfo(TL_INFO_GENTL_VER_MINOR, &type, nullptr, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(GCGetInfo(TL_INFO_VENDOR, &type, nullptr, &size), GC_ERR_SUCCESS);
    char vendor[32];
    // Restores the real capacity, since the size query before left 12 here.
    size = sizeof vendor;
    ASSERT_EQ(GCGetInfo(TL_INFO_VENDOR, &type, vendor, &size), GC_ERR_SUCCESS);
    // Two lines for each of the three calls, inputs first and outputs second. As type and size are
    // reused, the outputs of one call are the inputs of the next: the first ends with UINT32 and
    // 4, and the second starts with them. A text answer is printed as a string, or as <nullptr>
    // without a buffer.
    const std::vector<std::string> expected{
        ">> GCGetInfo( iInfoCmd = TL_INFO_GENTL_VER_MINOR, *piType = INFO_DATATYPE_UNKNOWN, pBuffer = <null>, "
        "*piSize = 0 );",
        "<< GCGetInfo( *piType = INFO_DATATYPE_UINT32, pBuffer = <null>, *piSize = 4 ) SUCCEEDED",
        ">> GCGetInfo( iInfoCmd = TL_INFO_VENDOR, *piType = INFO_DATATYPE_UINT32, pBuffer = <null>, *piSize = 4 );",
        "<< GCGetInfo( *piType = INFO_DATATYPE_STRING, (char*)pBuffer = <nullptr>, *piSize = 12 ) SUCCEEDED",
        fmt::format(">> GCGetInfo( iInfoCmd = TL_INFO_VENDOR, *piType = INFO_DATATYPE_STRING, pBuffer = {:#x}, "
                    "*piSize = 32 );",
                    reinterpret_cast<uintptr_t>(vendor)),
        "<< GCGetInfo( *piType = INFO_DATATYPE_STRING, (char*)pBuffer = \"Test Vendor\", *piSize = 12 ) SUCCEEDED",
    };
    // Compares the whole list, so an extra, missing or reordered line fails too.
    EXPECT_EQ(capture.lines(), expected);
}

} // namespace
