// The producer file as a consumer sees it: exactly the GenTL exports under
// their version nodes, resolved with dlopen and dlsym and called through
// function pointers.
#include "gentl_producer/gentl_api.h"

#include "loaded_cti_fixture.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

// Tests a producer library purely from outside, since nothing here links against it. The symbol
// table is read as text through readelf, the calls go through pointers fetched from the loaded
// file, and the last test hands the file to a child process to see how it exits. The fixture loads
// the library and fills the pointers before a test body runs. The library itself keeps the state
// between calls (whether it is initialised, open handles, last error), so the steps inside a test
// build on each other and cannot be reordered freely.
extern char** environ;

namespace {

using namespace GenTL;

// Every function of the GenTL standard a consumer resolves, the producer's
// shared initialisation and the stacked buffer query.
const std::set<std::string> gentl_exports{
    "GCInitLib",  "GCInitLibShared",   "GCCloseLib",       "GCGetLastError",  "GCGetInfo", "TLOpen",
    "TLClose",    "TLGetInfo",         "TLGetNumInterfaces", "TLGetInterfaceID", "TLGetInterfaceInfo",
    "TLOpenInterface", "TLUpdateInterfaceList", "GCReadPort", "GCWritePort", "GCGetPortURL", "GCGetPortInfo",
    "GCGetNumPortURLs", "GCGetPortURLInfo", "GCReadPortStacked", "GCWritePortStacked", "IFClose",
    "IFUpdateDeviceList", "IFGetInfo", "IFGetDeviceInfo", "IFGetNumDevices", "IFOpenDevice", "IFGetParentTL",
    "IFGetDeviceID", "DevGetPort", "DevGetNumDataStreams", "DevGetDataStreamID", "DevOpenDataStream", "DevGetInfo",
    "DevGetParentIF", "DevClose", "GCRegisterEvent", "GCUnregisterEvent", "EventGetData", "EventGetDataInfo",
    "EventGetInfo", "EventFlush", "EventKill", "DSAnnounceBuffer", "DSAllocAndAnnounceBuffer", "DSFlushQueue",
    "DSStartAcquisition", "DSStopAcquisition", "DSGetInfo", "DSGetBufferID", "DSClose", "DSRevokeBuffer",
    "DSQueueBuffer", "DSGetBufferInfo", "DSGetBufferChunkData", "DSGetParentDev", "DSGetNumBufferParts",
    "DSGetBufferPartInfo", "DSGetBufferInfoStacked",
};
// Kept apart from the list above because these two carry another version node, so both the symbol
// comparison and the dlvsym lookups need the other version string for them.
const std::set<std::string> debug_exports{"HandleMapCount", "ObjectTrackerCount"};

// Returns readelf's whole standard output. It is empty when the pipe cannot be opened and also
// when the shell finds no readelf, so the caller tests for emptiness to cover both.
std::string run_readelf(const char* path)
{
    // Without -W readelf shortens long names, and the version suffix that the test compares would
    // be cut off.
    const std::string command = std::string("readelf --dyn-syms -W ") + path;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string output;
    std::array<char, 4096> chunk;
    // The chunk is not null-terminated and the last one is usually short, so the count from fread
    // decides how much is appended; a count of 0 ends the loop.
    while (size_t read = std::fread(chunk.data(), 1, chunk.size(), pipe.get()))
        output.append(chunk.data(), read);
    return output;
}

TEST(cti_symbols, exactly_the_gentl_exports_with_their_version_nodes)
{
    const std::string table = run_readelf(ORV_GENTL_TEST_CTI);
    ASSERT_FALSE(table.empty()) << "readelf gave nothing";
    std::set<std::string> defined;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, value, size, type, bind, visibility, section, name;
        // A row such as "12: 0000000000001140 42 FUNC GLOBAL DEFAULT 14 TLOpen@@GENTL_VERSION_1.6"
        // gives number "12:", section "14" and the name with its version. Blank lines and rows
        // without a name yield fewer than eight fields and are skipped.
        if (!(fields >> number >> value >> size >> type >> bind >> visibility >> section >> name))
            continue;
        // Symbol rows start with their index ("12:"); the header row does not.
        if (number.size() < 2 || number.back() != ':' || !std::isdigit(static_cast<unsigned char>(number[0])) ||
            section == "UND" || bind == "LOCAL")
            continue;
        // Some linkers also list each version node as an absolute symbol of
        // its own name; that is no export.
        if (section == "ABS" && (name == "GENTL_VERSION_1.6" || name == "GENTL_VERSION_DEBUG_1.6"))
            continue;
        defined.insert(name);
    }
    // "@@" marks the default version of a symbol, the one a plain dlsym finds; a single "@" would
    // fail here. Comparing whole sets catches a missing export as well as an extra one.
    std::set<std::string> expected;
    for (const std::string& name : gentl_exports)
        expected.insert(name + "@@GENTL_VERSION_1.6");
    for (const std::string& name : debug_exports)
        expected.insert(name + "@@GENTL_VERSION_DEBUG_1.6");
    EXPECT_EQ(defined, expected);
}

// The test producer file, loaded and unloaded like a consumer does.
class loaded_cti : public gentl_test::loaded_cti_fixture {
protected:
    // A fatal assertion inside the base SetUp only returns from that function, so the check is
    // needed to keep the lookups below from running without a loaded library.
    void SetUp() override
    {
        loaded_cti_fixture::SetUp();
        if (HasFatalFailure())
            return;
        init = resolve<PGCInitLib>("GCInitLib");
        init_shared = resolve<PGCInitLibShared>("GCInitLibShared");
        close = resolve<PGCCloseLib>("GCCloseLib");
        last_error = resolve<PGCGetLastError>("GCGetLastError");
        open = resolve<PTLOpen>("TLOpen");
        close_system = resolve<PTLClose>("TLClose");
        num_interfaces = resolve<PTLGetNumInterfaces>("TLGetNumInterfaces");
        // dlsym carries no type information, so the compiler cannot notice if these written-out
        // signatures stop matching the exported functions.
        handle_count = resolve<size_t (*)()>("HandleMapCount");
        tracker_count = resolve<size_t (*)()>("ObjectTrackerCount");
    }

    // Inside the tests these members hide global functions of the same name: close() here is
    // GCCloseLib, not the POSIX call.
    PGCInitLib init = nullptr;
    PGCInitLibShared init_shared = nullptr;
    PGCCloseLib close = nullptr;
    PGCGetLastError last_error = nullptr;
    PTLOpen open = nullptr;
    PTLClose close_system = nullptr;
    PTLGetNumInterfaces num_interfaces = nullptr;
    size_t (*handle_count)() = nullptr;
    size_t (*tracker_count)() = nullptr;
};

TEST_F(loaded_cti, resolves_every_export_by_name_and_version_and_nothing_internal)
{
    for (const std::string& name : gentl_exports) {
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
        EXPECT_NE(dlvsym(library, name.c_str(), "GENTL_VERSION_1.6"), nullptr) << name;
    }
    for (const std::string& name : debug_exports)
        EXPECT_NE(dlvsym(library, name.c_str(), "GENTL_VERSION_DEBUG_1.6"), nullptr) << name;
    // The right name under the wrong node must not resolve, which shows that the version is really
    // checked.
    EXPECT_EQ(dlvsym(library, "GCInitLib", "GENTL_VERSION_DEBUG_1.6"), nullptr);
    // dlsym also returns null for a name that does not exist at all, so these two mangled names
    // have to follow a rename of the functions. The symbol table test catches a leak under another
    // name.
    EXPECT_EQ(dlsym(library, "_ZN5GenTL8Producer16store_last_errorERKNS_5ErrorE"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN5GenTL8Producer10handle_mapEv"), nullptr);
}

TEST_F(loaded_cti, a_consumer_session_from_init_to_close)
{
    EXPECT_EQ(handle_count(), 0u);
    EXPECT_EQ(tracker_count(), 0u);
    GC_ERROR code = 0;
    size_t size = 0;
    EXPECT_EQ(last_error(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    // The null argument is not what gets reported: the library state is tested first.
    EXPECT_EQ(open(nullptr), GC_ERR_NOT_INITIALIZED);

    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    EXPECT_EQ(last_error_text(), "GCInitLib was not called") << "the failure before init is kept";
    // A refused second init leaves the library usable, as the open below shows, but replaces the
    // stored error text.
    EXPECT_EQ(init(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error_text(), "GCInitLib called twice");

    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS);
    TL_HANDLE second = nullptr;
    EXPECT_EQ(open(&second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error_text(), "Module already opened");
    uint32_t count = 0;
    ASSERT_EQ(num_interfaces(system, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    // Neither the refused second open nor the interface count left a handle behind.
    EXPECT_EQ(handle_count(), 1u);
    ::testing::internal::CaptureStderr();
    // Besides returning the number, the call prints the live objects to stderr. The capture works
    // on the file descriptor, so it also catches output written inside the library.
    EXPECT_EQ(tracker_count(), 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "1 objects left alive\n  SystemImpl: 1\n");

    ASSERT_EQ(close(), GC_ERR_SUCCESS) << "closes the open system";
    EXPECT_EQ(num_interfaces(system, &count), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(close(), GC_ERR_NOT_INITIALIZED);
    // Initialising again separates two answers for the same old handle: NOT_INITIALIZED while the
    // library is closed, INVALID_HANDLE once it is open but the handle is dead.
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    EXPECT_EQ(num_interfaces(system, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "hTL is invalid");
    EXPECT_EQ(handle_count(), 0u);
    EXPECT_EQ(tracker_count(), 0u);
}

TEST_F(loaded_cti, library_information_names_the_loaded_file)
{
    auto get_info = resolve<PGCGetInfo>("GCGetInfo");
    // Expectations are used instead of assertions because a fatal assertion cannot return from a
    // lambda with a value. The zeroed text keeps the returned string valid even if the call wrote
    // nothing.
    auto text_of = [&](TL_INFO_CMD command) {
        INFO_DATATYPE type = 0;
        char text[1024] = {};
        size_t size = sizeof text;
        const GC_ERROR result = get_info(command, &type, text, &size);
        EXPECT_EQ(result, GC_ERR_SUCCESS) << command;
        EXPECT_EQ(type, INFO_DATATYPE_STRING) << command;
        return std::string(text);
    };
    INFO_DATATYPE type = 0;
    size_t size = 0;
    EXPECT_EQ(get_info(TL_INFO_ID, &type, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    EXPECT_EQ(text_of(TL_INFO_ID), std::string("orv-gentl-test@") + ORV_GENTL_TEST_CTI);
    EXPECT_EQ(text_of(TL_INFO_PATHNAME), ORV_GENTL_TEST_CTI);
    EXPECT_EQ(text_of(TL_INFO_NAME), "liborv-gentl-test.cti");
    EXPECT_EQ(get_info(11, &type, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(last_error_text(), "Function is not implemented");
}

TEST_F(loaded_cti, shared_initialisation_through_the_exports)
{
    // Two shared inits need two closes: the first close leaves one user, so the second system
    // still answers, the second close ends the library and a third finds it uninitialised.
    ASSERT_EQ(init_shared(), GC_ERR_SUCCESS);
    ASSERT_EQ(init_shared(), GC_ERR_SUCCESS);
    EXPECT_EQ(init(), GC_ERR_RESOURCE_IN_USE);
    TL_HANDLE first = nullptr;
    TL_HANDLE second = nullptr;
    ASSERT_EQ(open(&first), GC_ERR_SUCCESS);
    ASSERT_EQ(open(&second), GC_ERR_SUCCESS);
    EXPECT_NE(first, second);
    EXPECT_EQ(close_system(first), GC_ERR_SUCCESS);
    EXPECT_EQ(close_system(first), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(close(), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(num_interfaces(second, &count), GC_ERR_SUCCESS) << "one shared close leaves the library open";
    EXPECT_EQ(close(), GC_ERR_SUCCESS);
    EXPECT_EQ(close(), GC_ERR_NOT_INITIALIZED);
}

TEST_F(loaded_cti, loads_again_after_an_unload)
{
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    ASSERT_EQ(close(), GC_ERR_SUCCESS);
    ASSERT_EQ(dlclose(library), 0);
    library = dlopen(ORV_GENTL_TEST_CTI, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // After dlclose the old pointers lead into unmapped code. Just these two are fetched again, so
    // no other function pointer of the fixture may be called from here on.
    init = resolve<PGCInitLib>("GCInitLib");
    close = resolve<PGCCloseLib>("GCCloseLib");
    EXPECT_EQ(init(), GC_ERR_SUCCESS);
    EXPECT_EQ(close(), GC_ERR_SUCCESS);
}

TEST(cti_consumer_process, may_exit_without_closing_the_library)
{
    const char* path = ORV_GENTL_CONSUMER_CHILD;
    // The child insists on one argument after its own name, and the array must end with a null
    // pointer.
    char* const arguments[] = {const_cast<char*>(path), const_cast<char*>(ORV_GENTL_TEST_CTI), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, path, nullptr, nullptr, arguments, environ), 0);
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With WNOHANG waitpid returns 0 while the child runs, so the loop polls every 10 ms and a
    // hanging exit cannot block the test run.
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(child, SIGKILL);
        // Waiting once more after the kill collects the child, which would otherwise stay behind
        // as a zombie.
        waitpid(child, &status, 0);
        FAIL() << "the consumer did not end within 30 s";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // The child's code tells the step that failed: 2 for its arguments, 3 for dlopen, 4 for a
    // missing function, 5 for a GenTL call.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
