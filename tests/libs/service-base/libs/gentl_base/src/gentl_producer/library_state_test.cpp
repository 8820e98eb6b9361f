// The library's life cycle through its exports: initialisation modes, close,
// system open and close, GCGetLastError, the debug counts.
#include "gentl_producer/LastError.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/OwnModulePath.h"
#include "gentl_producer/TrackedObject.h"
#include "gentl_producer/gentl_api.h"

#include "library_fixture.h"
#include "test_system_factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

// Drives the library through its exported functions inside the test process and checks the
// returned codes, the calling thread's last error and the counters kept by the test factory. The
// table tests turn a list of these values into calls: run() makes one export call per step, and
// the handles opened so far travel from step to step in a vector. The single tests below them look
// at what a table row can't show, such as output arguments, the handle map and destruction counts.
// Checks of the last error run in a thread started for them, because that error belongs to the
// thread that made the failing call.
enum class op {
    init,
    init_shared,
    close,
    tl_open,          // stores the handle
    tl_open_null,     // phTL null
    tl_close_first,   // the first handle stored
    tl_close_null,
    num_interfaces,   // on the first handle stored
    get_last_error,   // size query
};

// A step with a non-zero code has its text compared too, so leaving out the text there means an
// empty text is expected, not that the text is ignored.
struct step {
    op what;
    GC_ERROR expected;
    /// The thread's last error after a failing step (ignored for 0).
    const char* text = "";
};

// The name becomes the last part of the generated test's name, so it must be unique in the table
// and keep to letters, digits and underscores. initialized_after is checked once, after the last
// step.
struct sequence_case {
    const char* name;
    std::vector<step> steps;
    bool initialized_after;
};

class call_sequences : public gentl_test::library_fixture, public ::testing::WithParamInterface<sequence_case> {};

// Makes the one call that a step stands for. A closed handle is not taken out of the vector, so a
// second tl_close_first passes the same stale handle again, which the
// closed_system_handle_is_invalid row relies on.
GC_ERROR run(op what, std::vector<TL_HANDLE>& handles)
{
    switch (what) {
    case op::init: return GCInitLib();
    case op::init_shared: return GCInitLibShared();
    case op::close: return GCCloseLib();
    case op::tl_open: {
        TL_HANDLE handle = nullptr;
        const GC_ERROR result = TLOpen(&handle);
        // Only a successful open is stored. A refused second open therefore leaves front() as the
        // handle of the first system, and the following tl_close_first still closes that one.
        if (result == GC_ERR_SUCCESS)
            handles.push_back(handle);
        return result;
    }
    case op::tl_open_null: return TLOpen(nullptr);
    // With nothing opened yet a null handle is passed, so the step fails on the handle, not on an
    // empty vector.
    case op::tl_close_first: return TLClose(handles.empty() ? nullptr : handles.front());
    case op::tl_close_null: return TLClose(nullptr);
    case op::num_interfaces: {
        uint32_t count = 0;
        return TLGetNumInterfaces(handles.empty() ? nullptr : handles.front(), &count);
    }
    case op::get_last_error: {
        GC_ERROR code = 0;
        size_t size = 0;
        // A null text buffer asks only for the size. The outputs are dropped here; the tests
        // further down check them.
        return GCGetLastError(&code, nullptr, &size);
    }
    }
    return GC_ERR_ERROR;
}

TEST_P(call_sequences, give_the_codes_and_texts_of_each_step)
{
    // A thread of its own: the texts checked are this sequence's alone.
    std::thread([] {
        std::vector<TL_HANDLE> handles;
        const auto& steps = GetParam().steps;
        for (size_t i = 0; i < steps.size(); ++i) {
            // EXPECT lets the sequence go on after a mismatch, so one wrong step can make later
            // ones fail too. The step number shows which came first.
            EXPECT_EQ(run(steps[i].what, handles), steps[i].expected) << "step " << i;
            // A successful call doesn't clear the last error, so after a success the text may
            // still be that of an earlier step and says nothing about this one.
            if (steps[i].expected != GC_ERR_SUCCESS) {
                EXPECT_EQ(last_error_text(), steps[i].text) << "step " << i;
            }
        }
        EXPECT_EQ(is_initialized(), GetParam().initialized_after);
    }).join();
}

constexpr const char* not_initialized = "GCInitLib was not called";

// In shared_needs_a_close_each, two initialisations and one close leave the library initialised,
// so num_interfaces gets as far as the null handle and gives -1006. The second close ends the
// state and the third gives -1002. In calls_before_init the get_last_error step has to come after
// another failing call: GCGetLastError doesn't store its own failure, so the text compared there
// is the one left by the step before it.
INSTANTIATE_TEST_SUITE_P(
    table, call_sequences,
    ::testing::Values(
        sequence_case{"init_twice", {{op::init, 0}, {op::init, -1004, "GCInitLib called twice"}}, true},
        sequence_case{"init_then_close", {{op::init, 0}, {op::close, 0}}, false},
        sequence_case{"double_close", {{op::init, 0}, {op::close, 0}, {op::close, -1002, not_initialized}}, false},
        sequence_case{"close_before_init", {{op::close, -1002, not_initialized}}, false},
        sequence_case{"shared_needs_a_close_each",
                      {{op::init_shared, 0}, {op::init_shared, 0}, {op::close, 0}, {op::num_interfaces, -1006,
                                                                                     "hTL == nullptr"},
                       {op::close, 0}, {op::close, -1002, not_initialized}},
                      false},
        sequence_case{"shared_after_exclusive",
                      {{op::init, 0},
                       {op::init_shared, -1004, "GCInitLib has been called, initialized in exclusive mode"}},
                      true},
        sequence_case{"exclusive_after_shared", {{op::init_shared, 0}, {op::init, -1004, "GCInitLib called twice"}},
                      true},
        sequence_case{"calls_before_init",
                      {{op::tl_open_null, -1002, not_initialized},
                       {op::tl_close_null, -1002, not_initialized},
                       {op::num_interfaces, -1002, not_initialized},
                       {op::get_last_error, -1002, not_initialized}},
                      false},
        sequence_case{"tl_open_null_after_init", {{op::init, 0}, {op::tl_open_null, -1009, "phTL == nullptr"}}, true},
        sequence_case{"second_system_refused_when_exclusive",
                      {{op::init, 0}, {op::tl_open, 0}, {op::tl_open, -1004, "Module already opened"},
                       {op::tl_close_first, 0}, {op::tl_open, 0}},
                      true},
        sequence_case{"shared_opens_many_systems",
                      {{op::init_shared, 0}, {op::tl_open, 0}, {op::tl_open, 0}, {op::num_interfaces, 0}},
                      true},
        sequence_case{"closed_system_handle_is_invalid",
                      {{op::init, 0}, {op::tl_open, 0}, {op::tl_close_first, 0},
                       {op::tl_close_first, -1006, "hTL is invalid"}, {op::tl_close_null, -1006, "hTL == nullptr"}},
                      true},
        sequence_case{"handle_after_reinit",
                      {{op::init, 0}, {op::tl_open, 0}, {op::close, 0}, {op::num_interfaces, -1002, not_initialized},
                       {op::init, 0}, {op::num_interfaces, -1006, "hTL is invalid"}},
                      true}),
    [](const auto& param_info) { return param_info.param.name; });

class library_state : public gentl_test::library_fixture {};

// The error of the failed TLClose must survive two successful calls and then come back with its
// code, text and size.
TEST_F(library_state, a_failing_call_leaves_a_success_in_place_and_is_read_back)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    std::thread([] {
        EXPECT_EQ(TLClose(nullptr), GC_ERR_INVALID_HANDLE);
        TL_HANDLE system = nullptr;
        ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
        uint32_t count = 0;
        ASSERT_EQ(TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
        EXPECT_EQ(count, 2u);

        GC_ERROR code = 0;
        char text[64];
        size_t size = sizeof text;
        ASSERT_EQ(GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(code, GC_ERR_INVALID_HANDLE);
        EXPECT_STREQ(text, "hTL == nullptr");
        // The size goes in as the buffer's 64 bytes and comes out as the bytes used, terminating
        // NUL included: 14 characters and the NUL make 15.
        EXPECT_EQ(size, sizeof "hTL == nullptr");
    }).join();
}

TEST_F(library_state, a_failing_get_last_error_keeps_the_last_error)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    std::thread([] {
        uint32_t count = 0;
        EXPECT_EQ(TLGetNumInterfaces(nullptr, &count), GC_ERR_INVALID_HANDLE);
        GC_ERROR code = 0;
        // The size pointer is required even when no text is wanted; a null code pointer beside it
        // gives the same error.
        EXPECT_EQ(GCGetLastError(&code, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(GCGetLastError(nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
        char small[3];
        size_t size = sizeof small;
        // Three bytes can't hold the 15 needed. The call still fills in the stored code and the
        // needed size, so a caller can retry with a larger buffer.
        EXPECT_EQ(GCGetLastError(&code, small, &size), GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(code, GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(size, sizeof "hTL == nullptr");
        // Read without GCGetLastError, to show that none of its three failures above replaced the
        // stored error.
        EXPECT_EQ(last_error_code(), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(last_error_text(), "hTL == nullptr");
    }).join();
}

TEST_F(library_state, get_last_error_before_init_touches_nothing)
{
    std::thread([] {
        // Stored directly, because no export call is to succeed or fail before this point; the
        // library is still uninitialised.
        store_last_error({GC_ERR_TIMEOUT, "earlier"});
        // The code, the text and the size start with recognisable values, so any write to an
        // output argument by the refused call shows up.
        GC_ERROR code = 12345;
        char text[8] = "keep";
        size_t size = sizeof text;
        EXPECT_EQ(GCGetLastError(&code, text, &size), GC_ERR_NOT_INITIALIZED);
        EXPECT_EQ(code, 12345);
        EXPECT_STREQ(text, "keep");
        EXPECT_EQ(size, sizeof text);
        // GC_ERR_NOT_INITIALIZED is only returned, not stored; the other exports do store it, as
        // the table's -1002 rows show.
        EXPECT_EQ(last_error_code(), GC_ERR_TIMEOUT);
        EXPECT_EQ(last_error_text(), "earlier");
    }).join();
}

TEST_F(library_state, the_factory_is_made_once_per_life_of_the_state)
{
    ASSERT_EQ(GCInitLibShared(), GC_ERR_SUCCESS);
    ASSERT_EQ(GCInitLibShared(), GC_ERR_SUCCESS);
    EXPECT_EQ(gentl_test::counters().factories_built, 1);
    // One close for two initialisations leaves the state alive, so the factory must still exist.
    // The second close is the one that destroys it.
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(gentl_test::counters().factories_destroyed, 0);
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(gentl_test::counters().factories_destroyed, 1);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(gentl_test::counters().factories_built, 2) << "a new initialisation builds a new factory";
}

TEST_F(library_state, no_factory_refuses_initialisation)
{
    gentl_test::factory_options options;
    options.create_no_factory = true;
    // The options have to be set before initialisation, because that is when the factory is built.
    gentl_test::set_factory_options(options);
    std::thread([] {
        EXPECT_EQ(GCInitLib(), GC_ERR_ERROR);
        EXPECT_EQ(last_error_text(), "Internal Error: g_pSystemFactory == nullptr");
        EXPECT_EQ(GCInitLibShared(), GC_ERR_ERROR);
        // Neither refused call may leave the library half initialised, in exclusive or in shared
        // mode.
        EXPECT_FALSE(is_initialized());
    }).join();
}

TEST_F(library_state, a_failing_make_system_is_returned_unchanged)
{
    gentl_test::factory_options options;
    options.make_system_failure = Error{GC_ERR_ACCESS_DENIED, "Failed to connect"};
    gentl_test::set_factory_options(options);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    std::thread([] {
        TL_HANDLE system = nullptr;
        EXPECT_EQ(TLOpen(&system), GC_ERR_ACCESS_DENIED);
        EXPECT_EQ(last_error_text(), "Failed to connect");
        // The failed open leaves the caller's handle null, and the check after the thread shows
        // that no entry stays in the map.
        EXPECT_EQ(system, nullptr);
    }).join();
    EXPECT_EQ(handle_map().size(), 0u);
}

TEST_F(library_state, tl_open_registers_the_system_and_lists_its_interfaces_once)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    EXPECT_NE(system, nullptr);
    EXPECT_EQ(gentl_test::counters().interface_list_updates, 1);
    {
        // The braces end the life of what find() returned before TLClose runs, so nothing held
        // here can affect the destruction count checked below.
        const auto [target, type] = handle_map().find(system);
        EXPECT_NE(target, nullptr);
        EXPECT_EQ(type, 4);
    }
    {
        // find_unlocked() leaves locking to its caller, so the shared lock must be held while the
        // entry is used. It has to be released before TLClose, which removes the entry from the
        // same map.
        const auto lock = handle_map().lock_shared();
        EXPECT_EQ(handle_map().find_unlocked(system)->name, "system");
    }
    ASSERT_EQ(TLClose(system), GC_ERR_SUCCESS);
    EXPECT_EQ(gentl_test::counters().close_all_interfaces, 1);
    EXPECT_EQ(gentl_test::counters().systems_destroyed, 1);
    EXPECT_EQ(handle_map().size(), 0u);
}

TEST_F(library_state, close_lib_closes_the_open_systems_and_empties_the_map)
{
    // Shared mode is needed here, since exclusive mode refuses a second open system.
    ASSERT_EQ(GCInitLibShared(), GC_ERR_SUCCESS);
    TL_HANDLE first = nullptr;
    TL_HANDLE second = nullptr;
    ASSERT_EQ(TLOpen(&first), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpen(&second), GC_ERR_SUCCESS);
    EXPECT_NE(first, second);
    EXPECT_EQ(HandleMapCount(), 2u);
    // The library was initialised once, so this one close is the last. It must close both systems
    // although TLClose was never called for them.
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(gentl_test::counters().close_all_interfaces, 2);
    EXPECT_EQ(gentl_test::counters().systems_destroyed, 2);
    EXPECT_EQ(handle_map().size(), 0u);
    EXPECT_EQ(current_library_state(), nullptr);
}

TEST_F(library_state, the_debug_counts_are_zero_without_a_state)
{
    EXPECT_EQ(HandleMapCount(), 0u);
    EXPECT_EQ(ObjectTrackerCount(), 0u);
}

TEST_F(library_state, object_tracker_count_reports_live_systems)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    ::testing::internal::CaptureStderr();
    // The count also writes a list of the live objects to stderr, so the output is captured around
    // the call: first the total, then a line for each name. With nothing alive it writes nothing.
    EXPECT_EQ(ObjectTrackerCount(), 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "1 objects left alive\n  SystemImpl: 1\n");
    ASSERT_EQ(TLClose(system), GC_ERR_SUCCESS);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ObjectTrackerCount(), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The smallest tracked object: constructing it is all that counting needs, so the tracker can be
// tested without opening a system.
struct probe final : Util::TrackedObject {
    static constexpr const char* name = "Probe";
    probe() : TrackedObject(name) {}
};

TEST_F(library_state, objects_made_without_a_state_are_never_counted)
{
    // Whether an object is counted is settled when it is made. This one comes before the state, so
    // it is not counted later, and destroying it must not take one off the count.
    auto early = std::make_unique<probe>();
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(ObjectTrackerCount(), 0u);
    early.reset();
    auto counted = std::make_unique<probe>();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ObjectTrackerCount(), 1u);
    ::testing::internal::GetCapturedStderr();
    // Closes the library while an object it counts is still alive. The next state starts from
    // zero, and the late reset() below must not lower the count of a state that never knew the
    // object.
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(ObjectTrackerCount(), 0u) << "a closed state's objects are forgotten";
    counted.reset();
    EXPECT_EQ(ObjectTrackerCount(), 0u);
}

TEST_F(library_state, relax_flag_follows_the_last_initialisation_mode_across_close)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    // Exclusive initialisation sets the flag and shared initialisation clears it; closing changes
    // nothing, so the value stays readable between two lives of the library.
    EXPECT_TRUE(relax_buf_announce_min());
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_TRUE(relax_buf_announce_min()) << "close leaves it";
    ASSERT_EQ(GCInitLibShared(), GC_ERR_SUCCESS);
    EXPECT_FALSE(relax_buf_announce_min());
}

TEST(own_module_path, names_the_file_that_holds_the_code)
{
    const std::string path = own_module_path();
    ASSERT_FALSE(path.empty());
    // The code under test is linked into the test program, so its own module is the running
    // executable. equivalent() compares the files themselves, so a different spelling of the path
    // or a symbolic link doesn't matter.
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe")) << path;
}

} // namespace
