// The camera emulator runner as a user starts it: cameras that a command and
// its child processes share, the command's exit status passed through, any
// description file served, and strictly aligned cameras.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "gds_helper/temp_folder.h"
#include "usb_camera/genicam_description.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// runner starts with the test's own environment.
extern char** environ;

namespace {

// Takes the words by value because argv needs writable strings. Returns the exit status, or -1
// when the program could not be started or was ended by a signal; a real exit status is never
// negative.
int run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first word has to be a path to the program.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(u3v_camera_emulator_test, TwoProcessesShareOneCamera)
{
    // The probe's owner mode starts the guest and control probes itself, so a 0 here covers all
    // three processes.
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--serial", "RUN001", "--", PROBE_PATH, "owner", "RUN001"}), 0);
}

TEST(u3v_camera_emulator_test, EveryCameraIsReachable)
{
    // Asks for the last camera in both calls, since the first one alone would not show that the
    // others are served.
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--serial", "RUN-A", "--serial", "RUN-B", "--", PROBE_PATH, "control", "RUN-B"}), 0);
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--cameras", "3", "--", PROBE_PATH, "control", "EMU00003"}), 0);
}

TEST(u3v_camera_emulator_test, ExitStatusIsTheCommands)
{
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--", "/bin/sh", "-c", "exit 7"}), 7);
    // The probe answers 2 when it finds no camera with the wanted serial number; the one camera
    // here is RUN002.
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--serial", "RUN002", "--", PROBE_PATH, "control", "OTHER"}), 2);
    EXPECT_NE(run({RUNNER_PATH, "-q", "--cameras", "0", "--", "/bin/true"}), 0);
    EXPECT_NE(run({RUNNER_PATH, "-q"}), 0);
}

TEST(u3v_camera_emulator_test, ServesTheGivenDescriptionFile)
{
    temp_folder folder;
    const std::string xml = temp_folder::read(SAMPLE_DESCRIPTION);
    ASSERT_FALSE(xml.empty());
    const auto zip = usb_camera::make_zip("camera.xml", xml);
    ASSERT_TRUE(zip) << zip.error();
    const auto zipped_input = folder / "camera.zip";
    temp_folder::write(zipped_input, std::string(zip->begin(), zip->end()));

    struct served_case {
        const char* name;
        std::string file;
        const char* manifest;
    };
    // Input and served form are crossed on purpose: a plain file has to be zipped and a zipped one
    // unzipped. The probe always compares with the plain sample text.
    const served_case cases[] = {
        {"plain file, both forms", SAMPLE_DESCRIPTION, "plain,zip"},
        {"plain file, zipped only", SAMPLE_DESCRIPTION, "zip"},
        {"zipped file, plain only", zipped_input.string(), "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run({RUNNER_PATH, "-q", "--serial", "RUN003", "--genicam-file", c.file, "--manifest", c.manifest, "--",
                       PROBE_PATH, "description", "RUN003", SAMPLE_DESCRIPTION}),
                  0);
    }
    // The command would end with 0, so the 2 comes from the runner, which must not start it
    // without the description.
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--genicam-file", (folder / "missing.xml").string(), "--", "/bin/true"}), 2);
}

TEST(u3v_camera_emulator_test, StrictAlignmentOnlyWhenAsked)
{
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--serial", "RUN004", "--strict-alignment", "--", PROBE_PATH, "strict", "RUN004"}), 0);
    // The same probe without the option: 50 is its step for an unaligned read that was not refused
    // with bad alignment.
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--serial", "RUN005", "--", PROBE_PATH, "strict", "RUN005"}), 50);
}

} // namespace
