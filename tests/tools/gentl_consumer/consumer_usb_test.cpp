// The test consumer as a user runs it: its own process with the deliverable
// producer file, the real service in a sandbox and emulated cameras. A user
// who is not root streams from a camera once the node is theirs (the effect
// of the installed udev rule, applied to the emulated node) and is told the
// node and the remedy when it is not; a camera lost during the grab ends the
// grab at once; refused feature writes read as one line that says why; a
// start refused while another process streams names that process's user, and
// its pid for the same user or root, and another user's AcquisitionStop is
// refused while the holder keeps its frames.
#include "support/service_process/program_run.h"
#include "support/service_process/service_process.h"
#include "support/service_process/test_root_variable.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/u3v_protocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using service_test::program_run;
using service_test::run_as;
using usb_camera::testing::emulated_bus;

// The user without privileges of a Debian system, and a group that stands in
// for orv-gentl-u3v (a supplementary group needs no entry in /etc/group).
constexpr uid_t nobody = 65534;
constexpr gid_t camera_group = 47190;

usb_camera::camera_options camera_with_serial(std::string serial)
{
    usb_camera::camera_options options;
    options.serial_number = std::move(serial);
    options.width = 320;
    options.height = 240;
    return options;
}

class consumer_usb : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Before any process of the test uses the bus: other users' processes may join.
        emulated_bus().open_to_other_users();
    }

    void SetUp() override
    {
        service_test::point_test_root(sandbox.root());
        // The sandbox's folders are the test's (mode 0700): another user must reach the socket.
        namespace fs = std::filesystem;
        for (fs::path folder = sandbox.root(); folder.has_relative_path(); folder = folder.parent_path()) {
            std::error_code ec;
            fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add, ec);
        }
        service.emplace(sandbox, service_test::service_options{});
        ASSERT_TRUE(service->wait_listening()) << service->standard_error();
    }

    void TearDown() override { service_test::clear_test_root(); }

    std::vector<std::string> consumer(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {ORV_GENTL_CONSUMER, "--cti", ORV_GENTL_TEST_CTI});
        return arguments;
    }

    /// The camera's device id as the consumer lists it (bounded wait for discovery).
    std::string device_id_of(const std::string& serial)
    {
        for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
            program_run listing(consumer({"--frames", "0"}));
            (void)listing.wait_exit(60s);
            std::istringstream lines(listing.output());
            for (std::string line; std::getline(lines, line);) {
                const size_t start = line.find("]: ");
                const size_t end = line.find(" vendor=");
                if (line.starts_with("  device[") && start != std::string::npos && end != std::string::npos &&
                    line.find(serial) != std::string::npos)
                    return line.substr(start + 3, end - start - 3);
            }
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    /// Runs the consumer to its end (at most a minute): exit status and output.
    std::pair<int, std::string> run(std::vector<std::string> arguments, std::optional<run_as> user = std::nullopt)
    {
        program_run program(consumer(std::move(arguments)), std::move(user));
        const int status = program.wait_exit(120s).value_or(-1);
        return {status, program.output()};
    }

    service_test::service_sandbox sandbox;
    std::optional<service_test::service_process> service;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(consumer_usb, a_user_without_access_to_the_cameras_node_is_told_the_node_and_the_remedy)
{
    usb_camera::camera& camera = emulated_bus().add_camera(camera_with_serial("NOACCESS"));
    const std::string id = device_id_of("NOACCESS");
    ASSERT_FALSE(id.empty()) << service->standard_error();
    // The node as on a system without the rule: 0644, the test's own (root's).
    const std::string node = fmt::format("/dev/bus/usb/{:03}/{:03}", camera.bus_number(), camera.device_address());

    const auto [status, output] = run({"--frames", "3", "--device", id}, run_as{nobody, nobody, {}});
    EXPECT_EQ(status, 2) << output;
    // Listing needs no access to the node.
    EXPECT_TRUE(contains(output, "]: " + id + " vendor=")) << output;
    // GC_ERR_ACCESS_DENIED, in one line that names the node and the remedy.
    EXPECT_TRUE(contains(output, "error: IFOpenDevice " + id + ": -1005 Permission denied to open " + node +
                                     ", the camera's USB device, for streaming: the udev rule 60-orv-gentl-u3v.rules "
                                     "gives it to the seat's user and the group orv-gentl-u3v (usermod -aG "
                                     "orv-gentl-u3v <user>, then log in again).\n"))
        << output;
    EXPECT_FALSE(contains(output, "frame 1:")) << output;
}

TEST_F(consumer_usb, with_the_rules_access_a_user_lists_opens_sets_a_feature_and_grabs)
{
    struct row {
        const char* name;
        const char* serial;
        usb_camera::node_access access;
        run_as user;
    };
    // What the udev rule gives the node: read and write for the group, and
    // for the user at the seat an ACL (here: the node's owner, to the same effect).
    const row rows[] = {
        {"member_of_the_group", "GRANTED1", {0660, 0, camera_group}, run_as{nobody, nobody, {camera_group}}},
        {"user_at_the_seat", "GRANTED2", {0600, nobody, 0}, run_as{nobody, nobody, {}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        usb_camera::camera& camera = emulated_bus().add_camera(camera_with_serial(r.serial));
        emulated_bus().set_node_access(camera, r.access);
        const std::string id = device_id_of(r.serial);
        ASSERT_FALSE(id.empty()) << service->standard_error();

        const auto [status, output] =
            run({"--frames", "3", "--device", id, "--set", "Width=160", "--timeout-ms", "30000"}, r.user);
        EXPECT_EQ(status, 0) << output << service->standard_error();
        EXPECT_TRUE(contains(output, "opened device " + id)) << output;
        EXPECT_TRUE(contains(output, "set Width=160\n")) << output;
        EXPECT_TRUE(contains(output, "frame 3: ")) << output;
        EXPECT_TRUE(contains(output, "width=160 height=240")) << output;
        EXPECT_TRUE(contains(output, "received 3 of 3 frames")) << output;
        EXPECT_EQ(camera.read_u32(usb_camera::u3v::feature::width).value_or(0), 160u);
    }
}

TEST_F(consumer_usb, a_camera_lost_during_the_grab_ends_it_at_once_with_status_3)
{
    usb_camera::camera& camera = emulated_bus().add_camera(camera_with_serial("LOSTGRAB"));
    const std::string id = device_id_of("LOSTGRAB");
    ASSERT_FALSE(id.empty());
    program_run grab(consumer({"--frames", "100000", "--device", id, "--timeout-ms", "600000"}));
    ASSERT_TRUE(grab.wait_for_output("frame 3:", 60s)) << grab.output() << service->standard_error();
    emulated_bus().unplug(camera);
    // Far sooner than the ten minutes the grab would otherwise wait.
    const std::optional<int> status = grab.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << grab.output();
    EXPECT_EQ(*status, 3) << grab.output();
    // What happened, and what to check.
    EXPECT_TRUE(contains(grab.output(), "error: the device was lost during the grab: -10000 Device lost (check the "
                                        "camera's cable and power, and that the service runs: systemctl status "
                                        "orv-gentl-u3v-service; orv-gentl-consumer --frames 0 lists the cameras "
                                        "there are)\n"))
        << grab.output();
}

// The service ended under a grab: the producer's error event says what
// happened and what to do; the camera's cable has nothing to do with it.
TEST_F(consumer_usb, a_service_lost_during_the_grab_is_told_as_the_services_loss_not_the_cameras)
{
    emulated_bus().add_camera(camera_with_serial("SVCLOST1"));
    const std::string id = device_id_of("SVCLOST1");
    ASSERT_FALSE(id.empty());
    program_run grab(consumer({"--frames", "100000", "--device", id, "--timeout-ms", "600000"}));
    ASSERT_TRUE(grab.wait_for_output("frame 3:", 60s)) << grab.output() << service->standard_error();
    service.reset();
    const std::optional<int> status = grab.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << grab.output();
    EXPECT_EQ(*status, 3) << grab.output();
    EXPECT_TRUE(contains(grab.output(), "error: the connection to the service ended during the grab: -1010 Connection "
                                        "to the service"))
        << grab.output();
    EXPECT_FALSE(contains(grab.output(), "cable")) << grab.output();
}

// A write the producer refuses (here the service, for the holder of the
// camera's stream) prints the producer's own reason, read with
// GCGetLastError, not a bare "Input/output error".
TEST_F(consumer_usb, a_write_the_producer_refuses_prints_the_producers_own_reason)
{
    emulated_bus().add_camera(camera_with_serial("HOLDSET1"));
    const std::string id = device_id_of("HOLDSET1");
    ASSERT_FALSE(id.empty());
    program_run holder(consumer({"--frames", "100000", "--device", id, "--timeout-ms", "300000"}));
    ASSERT_TRUE(holder.wait_for_output("frame 1:", 60s)) << holder.output() << service->standard_error();
    program_run writer(consumer({"--frames", "0", "--device", id, "--set", "Width=320"}));
    // The holder's output is read meanwhile: a full pipe would hold its frames up.
    std::optional<int> writer_status;
    for (const auto deadline = std::chrono::steady_clock::now() + 120s;
         !writer_status && std::chrono::steady_clock::now() < deadline;) {
        (void)holder.wait_for_output("\nno such line", 50ms);
        writer_status = writer.wait_exit(50ms);
    }
    EXPECT_EQ(writer_status, 2) << writer.output();
    EXPECT_TRUE(contains(writer.output(), "\nerror: Width=320 was refused: -1004 ")) << writer.output();
    EXPECT_FALSE(contains(writer.output(), "Input/output error")) << writer.output();
    holder.kill();
}

TEST_F(consumer_usb, refused_feature_writes_read_as_one_line_that_says_why_whatever_the_frame_count)
{
    emulated_bus().add_camera(camera_with_serial("SETCHECK"));
    const std::string id = device_id_of("SETCHECK");
    ASSERT_FALSE(id.empty());
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string line; // the whole line
    };
    const row rows[] = {
        {"unknown_feature_without_frames", {"--frames", "0", "--set", "NoSuchFeature=1"}, 2,
         "error: the camera has no feature NoSuchFeature (nor one of a near name: names are case-sensitive; the "
         "camera's documentation lists its features)"},
        {"mistyped_feature_names_the_near_one", {"--frames", "0", "--set", "ExposureTme=5000"}, 2,
         "error: the camera has no feature ExposureTme; did you mean ExposureTime? (names are case-sensitive)"},
        {"unknown_entry_lists_the_entries", {"--frames", "0", "--set", "ExposureAuto=of"}, 2,
         "error: ExposureAuto has no entry of; did you mean Off? (its entries: Off, Continuous)"},
        // The service's software ExposureAuto starts Continuous and locks ExposureTime.
        {"locked_names_the_switch", {"--frames", "0", "--set", "ExposureTime=5000"}, 2,
         "error: ExposureTime=5000 was refused: ExposureTime is locked by ExposureAuto (Continuous)"},
        {"unlocked_once_the_switch_is_off", {"--frames", "0", "--set", "ExposureAuto=Off", "--set", "ExposureTime=5000"},
         0, "set ExposureTime=5000.000000"},
        {"out_of_range_names_the_range", {"--frames", "0", "--set", "Width=12"}, 2,
         "error: Width=12 was refused: 12 is outside its range 16 to 1280 in steps of 4"},
        {"written_without_frames", {"--frames", "0", "--set", "Width=160"}, 0, "set Width=160"},
        {"string_written_as_given", {"--frames", "0", "--set", "DeviceUserID=line 3"}, 0, "set DeviceUserID=line 3"},
        {"unknown_device", {"--frames", "1", "--device", "NO-SUCH-CAMERA"}, 2,
         "error: no device NO-SUCH-CAMERA among the listed devices"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> arguments = r.arguments;
        if (r.name != std::string("unknown_device")) {
            arguments.push_back("--device");
            arguments.push_back(id);
        }
        const auto [status, output] = run(arguments);
        EXPECT_EQ(status, r.status) << output;
        EXPECT_TRUE(contains(output, "\n" + r.line + "\n")) << output;
        // One clean line: no blank lines and no line of the parser's own.
        EXPECT_FALSE(contains(output, "\n\n")) << output;
        EXPECT_FALSE(contains(output, "frame 1:")) << output;
    }
}

// The emulator's uevent sockets, one per process and named by the
// descriptor number it used ("event<fd>"), in the shared sticky folder.
std::set<std::string> uevent_sockets()
{
    std::set<std::string> names;
    const char* folder = std::getenv("UMOCKDEV_DIR");
    std::error_code ec;
    if (folder == nullptr)
        return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().starts_with("event"))
            names.insert(entry.path().string());
    return names;
}

// Two runs of the consumer use the same descriptor numbers: a second user's
// run must replace the first's socket of that name, which the sticky folder
// allows only to its owner. The sockets the first run made become the
// second user's (the first run needs no uevent while it streams).
void hand_new_uevent_sockets(const std::set<std::string>& before, const run_as& user)
{
    for (const std::string& path : uevent_sockets())
        if (!before.contains(path))
            (void)::lchown(path.c_str(), user.uid, user.gid);
}

// A start refused because another process streams names that process as far
// as the service tells the refused user: the holder's user to everyone, its
// pid and program only to a process of the same user or of root.
TEST_F(consumer_usb, a_refused_start_names_the_holders_user_and_its_pid_only_to_the_same_user_or_root)
{
    const run_as member{nobody, nobody, {camera_group}};
    struct row {
        const char* name;
        const char* serial;
        std::optional<run_as> holder; // empty: root, the test's user
        std::optional<run_as> asker;
        bool pid_told;
        std::string user;
    };
    const row rows[] = {
        {"root_holds_another_user_asks", "HELDBY01", std::nullopt, member, false, "user root, uid 0"},
        {"another_user_holds_root_asks", "HELDBY02", member, std::nullopt, true, "user nobody, uid 65534"},
        {"two_processes_of_one_user", "HELDBY03", member, member, true, "user nobody, uid 65534"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        usb_camera::camera& camera = emulated_bus().add_camera(camera_with_serial(r.serial));
        emulated_bus().set_node_access(camera, {0660, 0, camera_group});
        const std::string id = device_id_of(r.serial);
        ASSERT_FALSE(id.empty()) << service->standard_error();
        const std::set<std::string> sockets_before = uevent_sockets();
        program_run holder(consumer({"--frames", "100000", "--device", id, "--timeout-ms", "120000"}), r.holder);
        ASSERT_TRUE(holder.wait_for_output("frame 1:", 60s)) << holder.output() << service->standard_error();
        if (r.asker)
            hand_new_uevent_sockets(sockets_before, *r.asker);

        const auto [status, output] = run({"--frames", "1", "--device", id, "--timeout-ms", "5000"}, r.asker);
        EXPECT_EQ(status, 2) << output;
        // The program as its command line names it, whole (not the kernel's 15-byte comm).
        const std::string who = r.pid_told ? fmt::format("(pid {} '{}', {})", holder.pid(), ORV_GENTL_CONSUMER, r.user)
                                           : "of " + r.user;
        EXPECT_TRUE(contains(output, "error: DSStartAcquisition: -1004 The camera's data stream is held by another "
                                     "process " + who +
                                         "; it is free again once that process stops its acquisition" +
                                         (r.pid_told ? "" : " (its pid is told only to that user and root)") + "\n"))
            << output;
        EXPECT_EQ(contains(output, "(pid "), r.pid_told) << output;
        holder.kill();
    }
}

// Another consumer process of another user opens the streaming camera for
// control too and executes AcquisitionStop (a write of its command register,
// as a GenICam library does): the write is refused as a resource in use that
// names the stream's holder, and the holder's frames keep coming.
TEST_F(consumer_usb, another_users_acquisition_stop_is_refused_and_the_streaming_consumer_keeps_its_frames)
{
    const run_as member{nobody, nobody, {camera_group}};
    usb_camera::camera& camera = emulated_bus().add_camera(camera_with_serial("KEEPSTRM"));
    emulated_bus().set_node_access(camera, {0660, 0, camera_group});
    const std::string id = device_id_of("KEEPSTRM");
    ASSERT_FALSE(id.empty()) << service->standard_error();
    const std::set<std::string> sockets_before = uevent_sockets();
    program_run holder(consumer({"--frames", "100000", "--device", id, "--timeout-ms", "300000"}));
    ASSERT_TRUE(holder.wait_for_output("frame 1:", 60s)) << holder.output() << service->standard_error();
    hand_new_uevent_sockets(sockets_before, member);

    program_run stopper({ORV_ACQUISITION_STOP_WRITER, ORV_GENTL_TEST_CTI, "KEEPSTRM",
                         fmt::format("{:x}", usb_camera::u3v::feature::acquisition_stop)},
                        member);
    // The holder's output is read meanwhile: a full pipe would hold its frames up.
    std::optional<int> stopper_status;
    for (const auto deadline = std::chrono::steady_clock::now() + 120s;
         !stopper_status && std::chrono::steady_clock::now() < deadline;) {
        (void)holder.wait_for_output("\nno such line", 50ms);
        stopper_status = stopper.wait_exit(50ms);
    }
    EXPECT_EQ(stopper_status, 0) << stopper.output();
    EXPECT_TRUE(contains(stopper.output(), "write: -1004 This register belongs to the camera's acquisition (its "
                                           "start, stop, mode or a setting locked while it streams), which only the "
                                           "holder of its data stream may change: a process of user root, "
                                           "uid 0 holds it\n"))
        << stopper.output() << service->standard_error();

    // The holder's frame count after the refused stop, and 20 frames more.
    (void)holder.wait_for_output("\nno such line", 200ms);
    size_t received = 0;
    for (size_t at = holder.output().find("\nframe "); at != std::string::npos;
         at = holder.output().find("\nframe ", at + 1))
        ++received;
    EXPECT_TRUE(holder.wait_for_output(fmt::format("frame {}:", received + 20), 60s))
        << holder.output().substr(holder.output().size() - std::min<size_t>(holder.output().size(), 2000))
        << service->standard_error();
    EXPECT_TRUE(camera.streaming_enabled());
    holder.kill();
}

TEST_F(consumer_usb, a_camera_whose_description_does_not_parse_fails_the_open_with_the_parsers_reason)
{
    usb_camera::camera_options options = camera_with_serial("BADXML01");
    options.manifest = usb_camera::manifest_files::plain_only;
    options.description = usb_camera::description_file{"broken.xml", "<RegisterDescription><unclosed>"};
    emulated_bus().add_camera(options);
    const std::string id = device_id_of("BADXML01");
    ASSERT_FALSE(id.empty());
    const auto [status, output] = run({"--frames", "1", "--device", id});
    EXPECT_EQ(status, 2) << output;
    EXPECT_TRUE(contains(output, "error: IFOpenDevice " + id +
                                     ": -1001 The camera's GenICam description does not parse: Start-end tags mismatch"))
        << output;
    EXPECT_FALSE(contains(output, "Bad file descriptor")) << output;
}

} // namespace
