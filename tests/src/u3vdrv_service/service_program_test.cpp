// The real service program, run as a child process in a sandbox: exit
// statuses of the command line, an RPC client connecting, the orderly stop on
// SIGTERM and SIGINT, the single-instance lock, and the quit prompt at a terminal.
#include "support/ipc_rpc/patient_connect.h"
#include "support/service_process/service_process.h"

#include "gds_helper/scoped_env.h"
#include "gds_helper/temp_folder.h"
#include "gds_service/rpc/service_pipe_id.h"
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/impl/function_table.h"
#include "u3vdrv_service/u3v_service_info.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <regex>
#include <string>

#include <unistd.h>

namespace {

using service_test::service_options;
using service_test::service_process;
using service_test::service_sandbox;

// Each test builds a sandbox, starts the service program in it, and judges it from outside by its
// exit status, its output and the files it leaves. A run that should serve is first awaited until
// it listens, then ended by a signal or by typed input, and its files are checked after the exit,
// since the child runs alongside the test. Sandboxes are not shared between tests, so no lock
// file, socket or settings file carries over.
std::string read_file(const std::filesystem::path& path)
{
    return temp_folder::read(path);
}

TEST(service_program, version_prints_one_line_and_creates_nothing)
{
    // Declared before the process, so it is destroyed after it: the process object never outlives
    // the sandbox it was started in.
    service_sandbox sandbox;
    service_process program(sandbox, {{"--version"}});
    ASSERT_EQ(program.wait_exit(), 0) << program.output_report();
    // The expression must match the whole output, so one extra log line fails the test. The
    // version number is spelled out here and has to change along with the program's.
    EXPECT_TRUE(std::regex_match(program.standard_output(),
                                 std::regex("orv-gentl-u3v-service 1\\.6\\.0\\.894 [0-9a-f]{40}\n")))
        << program.standard_output();
    EXPECT_FALSE(std::filesystem::exists(sandbox.cache_dir()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.lock_file()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
    // The sandbox's parameter starts at 16; finding it unchanged shows that the program ended
    // before raising the usbfs limit.
    EXPECT_EQ(read_file(sandbox.usbfs_parameter()), "16\n");
}

TEST(service_program, command_line_errors_and_help_end_before_anything_starts)
{
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* output_contains;
    };
    const row rows[] = {
        {"help_flag", {"-h"}, 0, "Print this help message and exit"},
        {"help_subcommand", {"help"}, 0, "--cache-dir"},
        {"log_level_8", {"--log-level", "8"}, 2, ""},
        {"missing_prop_init_file", {"--prop-init-file", "/no/such/file.json"}, 2, ""},
        {"unknown_option", {"--what"}, 2, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        service_sandbox sandbox;
        service_process program(sandbox, {r.arguments});
        // A wrong status ends the whole test, not just this row, so the later rows do not run
        // then; the trace above names the row that failed.
        ASSERT_EQ(program.wait_exit(), r.status) << program.output_report();
        EXPECT_NE(program.standard_output().find(r.output_contains), std::string::npos);
        // Only failing rows must print the usage on standard error, and as its very first text;
        // help is looked for on standard output.
        if (r.status != 0) {
            EXPECT_TRUE(program.standard_error().starts_with("usage: orv-gentl-u3v-service [options] ("))
                << program.standard_error();
        }
        EXPECT_FALSE(std::filesystem::exists(sandbox.cache_dir()));
        EXPECT_FALSE(std::filesystem::exists(sandbox.lock_file()));
    }
}

// Each quit signal stops the service in order: settings written, socket and lock file gone.
TEST(service_program, sigterm_and_sigint_stop_in_order)
{
    for (const int quit_signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(quit_signal);
        // A fresh sandbox for each signal, so files left by the SIGTERM pass cannot satisfy the
        // checks of the SIGINT pass.
        service_sandbox sandbox;
        service_process program(sandbox, {{"--log-level", "2"}});
        ASSERT_TRUE(program.wait_listening()) << program.standard_output();
        EXPECT_TRUE(std::filesystem::exists(sandbox.lock_file()));
        // The file holds the bare decimal pid; a trailing newline would already break this
        // comparison.
        EXPECT_EQ(read_file(sandbox.lock_file()), std::to_string(program.pid()));

        program.signal(quit_signal);
        // A process killed by a signal is reported as 128 plus its number, 130 for SIGINT, so 0
        // shows that the service handled the signal and ended by itself.
        ASSERT_EQ(program.wait_exit(), 0) << program.output_report();
        EXPECT_TRUE(std::filesystem::exists(sandbox.settings_file()));
        EXPECT_FALSE(std::filesystem::exists(sandbox.lock_file()));
        EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
        const std::string output = program.standard_output();
        EXPECT_NE(output.find("Opened pipe for id '" + sandbox.socket_path().string() + "'"), std::string::npos)
            << output;
        // This run has no terminal, unlike the prompt tests, which pass true as the second option,
        // so no prompt may appear.
        EXPECT_EQ(output.find("To quit"), std::string::npos);
        // The usbfs limit went to the sandbox's parameter, raised from 16 to a quarter of the RAM.
        EXPECT_NE(read_file(sandbox.usbfs_parameter()), "16\n");
    }
}

TEST(service_program, settings_given_on_the_command_line_are_read_and_written_back)
{
    service_sandbox sandbox;
    const auto settings = sandbox.root() / "elsewhere/my-settings.json";
    // An ofstream creates the file but not its directory, so the directory has to exist first.
    std::filesystem::create_directories(settings.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the service starts.
    std::ofstream(settings) << R"({"show_debug_overlay": 1})";
    service_process program(sandbox, {{"--serialization-file", settings.string(), "--cache-dir",
                                       (sandbox.root() / "my-cache").string()}});
    ASSERT_TRUE(program.wait_listening());
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(), 0) << program.output_report();
    // Comparing parsed values ignores spacing and key order, but a key added or lost by the
    // service would fail.
    EXPECT_EQ(nlohmann::json::parse(read_file(settings)), nlohmann::json::parse(R"({"show_debug_overlay": 1})"));
    // The given path replaces the default one: nothing may be written there as well.
    EXPECT_FALSE(std::filesystem::exists(sandbox.settings_file()));
}

TEST(service_program, accepts_a_client_connection)
{
    service_sandbox sandbox;
    service_process program(sandbox, {});
    ASSERT_TRUE(program.wait_listening());

    scoped_env env;
    // Has to be set before the pipe id is made, so that this process derives the same socket path
    // as the service in the sandbox; the assertion below confirms it before connecting.
    env.set("ORV_GENTL_TEST_ROOT", sandbox.root().string());
    const ipc_rpc::service_id id = gds_service::rpc::make_service_pipe_id(u3vdrv_service::u3v_service_info());
    ASSERT_EQ(id.path, sandbox.socket_path().string());
    {
        // The inner block destroys the connection first and then the client, so both are gone
        // before SIGTERM is sent.
        ipc_rpc::client::client_instance client;
        const ipc_rpc::impl::function_table_set no_functions;
        auto connection = ipc_rpc_test::connect_patiently(client, "service-program-test", id, no_functions, nullptr,
                                                          [](uint64_t) {});
        ASSERT_TRUE(connection.has_value()) << connection.error().message();
        EXPECT_NE(*connection, nullptr);
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0) << program.output_report();
}

TEST(service_program, second_instance_exits_255_and_leaves_the_first_running)
{
    service_sandbox sandbox;
    service_process first(sandbox, {{}, false, "first"});
    // The first instance must be up before the second starts, otherwise either of them could win
    // the lock.
    ASSERT_TRUE(first.wait_listening());

    service_process second(sandbox, {{"--log-level", "4"}, false, "second"});
    ASSERT_EQ(second.wait_exit(), 255) << second.output_report();
    // The expected text stops after "Message: ", leaving the wording that follows it free.
    EXPECT_NE(second.standard_output().find("Failed to start due to another instance already running (pid " +
                                            std::to_string(first.pid()) + ", uid " + std::to_string(::geteuid()) +
                                            "). (File '" + sandbox.lock_file().string() +
                                            "' exists and is locked. Message: "),
              std::string::npos)
        << second.standard_output();

    // The refused instance must not clean up what belongs to the first: the lock file keeps the
    // first pid and the socket still accepts.
    EXPECT_TRUE(std::filesystem::exists(sandbox.lock_file()));
    EXPECT_EQ(read_file(sandbox.lock_file()), std::to_string(first.pid()));
    EXPECT_TRUE(service_test::socket_accepts(sandbox.socket_path()));
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0) << first.output_report();

    // Without the check a second instance starts (and replaces the socket).
    service_process unchecked(sandbox, {{"--no-single-instance-check"}, false, "unchecked"});
    ASSERT_TRUE(unchecked.wait_listening());
    // The first instance removed its lock file when it stopped, so a file found here would come
    // from the unchecked one.
    EXPECT_FALSE(std::filesystem::exists(sandbox.lock_file()));
    unchecked.signal(SIGTERM);
    EXPECT_EQ(unchecked.wait_exit(), 0) << unchecked.output_report();
}

TEST(service_program, lock_file_of_a_killed_service_does_not_block_the_next_start)
{
    service_sandbox sandbox;
    {
        service_process killed(sandbox, {{}, false, "killed"});
        ASSERT_TRUE(killed.wait_listening());
        killed.signal(SIGKILL);
        // SIGKILL cannot be caught, so no cleanup runs; the status is 128 + 9 = 137.
        ASSERT_EQ(killed.wait_exit(), 128 + SIGKILL) << killed.output_report();
    }
    // The leftover file is the precondition of this test: without it the next start would prove
    // nothing.
    ASSERT_TRUE(std::filesystem::exists(sandbox.lock_file()));
    service_process next(sandbox, {{}, false, "next"});
    ASSERT_TRUE(next.wait_listening()) << next.standard_output();
    next.signal(SIGTERM);
    EXPECT_EQ(next.wait_exit(), 0) << next.output_report();
}

// Must equal the service's text exactly, as occurrences of it are counted; change it together with
// the search for "To quit" in the signal test.
constexpr const char* prompt = "To quit 'q' + 'ENTER'.";

TEST(service_program, terminal_prompt_x_gives_two_more_prompts_and_q_ends)
{
    service_sandbox sandbox;
    service_process program(sandbox, {{"--log-to-console", "false"}, true});
    ASSERT_TRUE(program.wait_shown(prompt, 1)) << program.shown();
    program.type("x\n");
    // One prompt from the start plus two after the x line make 3.
    ASSERT_TRUE(program.wait_shown(prompt, 3)) << program.shown();
    program.type("q\n");
    ASSERT_EQ(program.wait_exit(), 0) << program.shown();
    // Counted again after the exit, because the q line must not bring a fourth prompt.
    EXPECT_EQ(program.count_shown(prompt), 3u) << program.shown();
    EXPECT_FALSE(std::filesystem::exists(sandbox.lock_file()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
    EXPECT_TRUE(std::filesystem::exists(sandbox.settings_file()));
}

TEST(service_program, terminal_end_of_input_and_ctrl_c_end_in_order)
{
    struct row {
        const char* name;
        std::string typed;
        // 0 means that no signal is sent and the typed text alone has to end the service.
        int signal_number;
    };
    // Ctrl-D at the start of a line is the terminal's end of input.
    for (const row& r : {row{"end_of_input", "\x04", 0}, row{"sigint", "", SIGINT}, row{"sigterm", "", SIGTERM}}) {
        SCOPED_TRACE(r.name);
        service_sandbox sandbox;
        service_process program(sandbox, {{"--log-to-console", "false"}, true});
        // Input or signal is sent only once the prompt shows, when the service has reached its
        // terminal handling.
        ASSERT_TRUE(program.wait_shown(prompt, 1)) << program.shown();
        if (!r.typed.empty())
            program.type(r.typed);
        if (r.signal_number != 0)
            program.signal(r.signal_number);
        ASSERT_EQ(program.wait_exit(), 0) << program.shown();
        // Whichever way it ends, a service at a terminal leaves the same state as one stopped
        // without it.
        EXPECT_FALSE(std::filesystem::exists(sandbox.lock_file()));
        EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
        EXPECT_TRUE(std::filesystem::exists(sandbox.settings_file()));
    }
}

} // namespace
