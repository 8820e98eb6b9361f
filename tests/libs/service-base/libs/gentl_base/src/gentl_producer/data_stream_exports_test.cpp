// The data-stream and event exports in process: what their trace lines say,
// and the rule that an aborted EventGetData is traced as FAILED only at the
// most detailed level while every other failure, a timeout included, is
// traced at the ordinary result level.
#include "data_stream_test_fixture.h"
#include "trace_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace {

using namespace GenTL;

// Runs the exported functions with a capturing logger and compares the lines they leave behind.
// start() opens a stream whose API trace goes to the capture at a chosen level, and the tests then
// call exports and look for exact lines. Level 0 lets the most detail through, while level 2
// stands for ordinary tracing.
class data_stream_trace : public gentl_test::data_stream_fixture {
protected:
    void start(int level)
    {
        capture = std::make_unique<gentl_test::trace_capture>("GTLProd", level);
        gentl_test::factory_options options;
        options.api_trace_logger = capture->logger();
        options.trace_mask = 1;
        open_stream(true, options);
        // Drops the lines written while the stream was being opened, so that a test sees only its
        // own calls.
        capture->clear();
    }

    bool has_line(const std::string& line) const
    {
        const auto lines = capture->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static std::string hex(const void* pointer) { return fmt::format("{:#x}", reinterpret_cast<uintptr_t>(pointer)); }

    std::unique_ptr<gentl_test::trace_capture> capture;
};

TEST_F(data_stream_trace, an_aborted_wait_is_traced_only_at_trace_level)
{
    const std::string aborted = "<< EventGetData( ... ) FAILED with error (-1012: 'Operation Aborted')";
    const std::string timed_out =
        "<< EventGetData( ... ) FAILED with error (-1011: 'Timeout elapsed while waiting for event')";
    // The timeout line has to appear at both levels, the aborted line at level 0 only.
    for (const int level : {2, 0}) {
        SCOPED_TRACE(level);
        start(level);
        EVENT_HANDLE waited = nullptr;
        ASSERT_EQ(GCRegisterEvent(handle, EVENT_NEW_BUFFER, &waited), GC_ERR_SUCCESS);
        ASSERT_EQ(EventKill(waited), GC_ERR_SUCCESS);
        std::array<uint8_t, 16> record{};
        size_t size = record.size();
        EXPECT_EQ(EventGetData(waited, record.data(), &size, 0), GC_ERR_ABORT);
        EXPECT_EQ(gentl_test::last_error_text(), "Operation Aborted") << "stored all the same";
        EXPECT_EQ(has_line(aborted), level == 0);
        // One kill ends one wait. With no further kill and a wait time of 0, the second call times
        // out.
        EXPECT_EQ(EventGetData(waited, record.data(), &size, 0), GC_ERR_TIMEOUT);
        EXPECT_TRUE(has_line(timed_out));
        // The test's own reference goes before the library is closed, and the next round then
        // starts from an uninitialised library.
        stream.reset();
        gentl_test::close_library_completely();
    }
}

TEST_F(data_stream_trace, stream_function_lines)
{
    start(0);
    // Out values are traced as they stand on entry, so the variables start as null to match the
    // expected "<null>".
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(handle, 16, nullptr, &buffer), GC_ERR_SUCCESS);
    void* memory = nullptr;
    ASSERT_EQ(DSRevokeBuffer(handle, buffer, &memory, nullptr), GC_ERR_SUCCESS);
    DEV_HANDLE parent = nullptr;
    ASSERT_EQ(DSGetParentDev(handle, &parent), GC_ERR_SUCCESS);
    const std::vector<std::string> expected{
        fmt::format(">> DSAllocAndAnnounceBuffer( hDataStream = {}, iSize = 16, pPrivate = <null>, *phBuffer = <null> );",
                    hex(handle)),
        "<< DSAllocAndAnnounceBuffer(  ) SUCCEEDED",
        fmt::format(">> DSRevokeBuffer( hDataStream = {}, hBuffer = {}, *ppBuffer = <null>, ppPrivate = <null> );",
                    hex(handle), hex(buffer)),
        "<< DSRevokeBuffer( *ppBuffer = <null> ) SUCCEEDED",
        fmt::format(">> DSGetParentDev( hDataStream = {}, *phDevice = <null> );", hex(handle)),
        "<< DSGetParentDev(  ) SUCCEEDED",
    };
    auto lines = capture->lines();
    // Checked before the resize, which would otherwise pad a short list with empty lines. Lines
    // after the first six are ignored.
    ASSERT_GE(lines.size(), expected.size());
    lines.resize(expected.size());
    EXPECT_EQ(lines, expected);
}

} // namespace
