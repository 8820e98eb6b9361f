// Two client processes of the real service among two emulated cameras: each
// child (this program started afresh) has its own RPC connection and answers the parent's steps
// through pipes, so rights, stream ownership, events and loss are seen the way
// two separate programs see them.
#include "service_usb_fixture.h"

#include "usb_camera/camera.h"
#include "support/service_process/self_start.h"
#include "usb_camera/u3v_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

using namespace service_usb_test;
using stream_result = std::expected<std::uint64_t, std::error_code>;
using string_result = std::expected<std::string, std::error_code>;

// Both children open this camera. The other one is only listed, so the clients must pick by serial
// number and not take whatever comes first.
constexpr std::string_view shared_serial = "PAIR0001";
constexpr std::string_view other_serial = "PAIR0002";
constexpr std::uint16_t camera_event_id = 0x9002;
// The writer sets this name, and the reader, the parent and both clients after the re-plug compare
// against it.
constexpr std::string_view user_id = "cell-7";
// Longer than the 15 s a child waits for the cameras to be listed, so a listing that fails in the
// first step still reaches the parent with the child's own reason.
constexpr int step_limit_ms = 30'000;

// The client side of one child: runs each step the parent sends (one byte) and
// answers with one line, "1 ..." when the step held and "0 why" when not.
class client_steps {
public:
    // A failed connection is not reported here; the first step, 'o', asks for it and answers with
    // the reason.
    client_steps(const std::filesystem::path& socket, std::uint32_t mode)
        : client_(socket, "service-test-client"), mode_(mode)
    {
    }

    // Step 'o' has to come first, since it fills the handles and notification ids that the others
    // use. 's', 'b' and 'd' make the same call and differ only in the result they expect: success,
    // busy or permission denied.
    std::string run(char step)
    {
        switch (step) {
        case 'o': return open_first();
        case 'W': return write_as_writer();
        case 'R': return read_as_reader();
        case 's': return acquire(std::error_code());
        case 'b': return acquire(std::make_error_code(std::errc::device_or_resource_busy));
        case 'd': return acquire(std::make_error_code(std::errc::permission_denied));
        case 'E': return see_event();
        case 'L': return see_loss();
        case 'P': return open_again();
        default: return "0 unknown step";
        }
    }

private:
    std::string open_first()
    {
        if (!client_.connected())
            return "0 not connected: " + client_.connect_error().message();
        const auto system = client_.create_service_instance();
        if (!system)
            return "0 create_service_instance: " + system.error().message();
        const auto interfaces = client_.call_as<interface_list>(*system, "enum_interfaces");
        if (!interfaces || interfaces->empty())
            return "0 no interface listed";
        // Only the first interface is opened, so both cameras have to be found on that one.
        const auto opened =
            client_.call_as<handle_result>(*system, "open_interface", std::string_view(interfaces->front().id));
        if (!opened || !*opened)
            return "0 open_interface failed";
        // The first dereference takes the method's result out of the call's result, the second
        // takes the handle out of that.
        interface_ = **opened;
        if (!both_cameras_listed())
            return "0 the two cameras were never both listed";
        return open_device();
    }

    // Waits up to 15 s for one listing that holds both serials, and keeps the shared camera's id
    // for open_device. The id is taken anew on each success, so a re-open uses what the latest
    // listing says.
    bool both_cameras_listed()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            // A failed call counts as an empty list and is simply tried again until the deadline.
            const auto listed = client_.call_as<device_list>(interface_, "enum_devices").value_or(device_list{});
            const auto has = [&](std::string_view serial) {
                return std::ranges::any_of(listed, [&](const auto& d) { return d.serial_number == serial; });
            };
            if (has(shared_serial) && has(other_serial)) {
                for (const auto& d : listed)
                    if (d.serial_number == shared_serial)
                        device_id_ = d.id;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Opens with the access this child was started with, and tells a call that did not get through
    // from one the service refused. It also serves the re-open after the re-plug.
    std::string open_device()
    {
        const auto opened =
            client_.call_as<handle_result>(interface_, "open_device", std::string_view(device_id_), mode_);
        if (!opened)
            return "0 open_device: " + opened.error().message();
        if (!*opened)
            return "0 open_device refused: " + opened->error().message();
        device_ = **opened;
        // Fetched after each open, so the event and loss waits use the ids of the device object
        // that is open now.
        const auto info = client_.call_as<gds_ipc_interface::device_service_info>(device_, "get_device_service_info");
        if (!info)
            return "0 get_device_service_info: " + info.error().message();
        info_ = *info;
        return "1 opened";
    }

    bytes_result read(std::uint64_t address, std::uint64_t length)
    {
        auto reply = client_.call_as<bytes_result>(device_, "read_mem", address, length, std::uint32_t{0},
                                                   std::uint64_t{0});
        return reply ? *reply : bytes_result(std::unexpected(reply.error()));
    }
    // Folds three failures into one code: the call's, the method's, and a short write. With 4
    // bytes given and 3 reported written, the result is io_error.
    std::error_code write(std::uint64_t address, const std::vector<std::byte>& data)
    {
        auto reply = client_.call_as<count_result>(device_, "write_mem", address, std::span<const std::byte>(data),
                                                   std::uint32_t{0}, std::uint64_t{0});
        if (!reply)
            return reply.error();
        if (!*reply)
            return reply->error();
        return *reply == data.size() ? std::error_code() : std::make_error_code(std::errc::io_error);
    }
    std::error_code set_user_id(std::string_view name)
    {
        auto reply = client_.call_as<std::error_code>(device_, "set_DeviceUserID", name);
        return reply ? *reply : reply.error();
    }
    string_result user_id_now()
    {
        auto reply = client_.call_as<string_result>(device_, "get_DeviceUserID");
        return reply ? *reply : string_result(std::unexpected(reply.error()));
    }

    // Goes through the raw register first and the named setter second. The order matters: the
    // second write replaces "raw" with the user id that the reader's step and the parent then look
    // for.
    std::string write_as_writer()
    {
        // Four bytes with the terminating zero included, so the register reads as a complete short
        // string.
        const std::vector<std::byte> raw{std::byte{'r'}, std::byte{'a'}, std::byte{'w'}, std::byte{0}};
        if (const auto failed = write(usb_camera::u3v::abrm::user_defined_name, raw))
            return "0 write_mem: " + failed.message();
        const auto back = read(usb_camera::u3v::abrm::user_defined_name, raw.size());
        if (!back || *back != raw)
            return "0 the written register did not read back";
        if (const auto failed = set_user_id(user_id))
            return "0 set_DeviceUserID: " + failed.message();
        const auto name = user_id_now();
        if (!name || *name != user_id)
            return "0 get_DeviceUserID did not give the name set";
        return "1 written";
    }

    // Must run after the writer's 'W' step, because it expects the user id set there.
    std::string read_as_reader()
    {
        const auto version = read(usb_camera::u3v::abrm::gencp_version, 4);
        if (!version || version->size() != 4)
            return "0 read_mem of the first register failed";
        const auto name = user_id_now();
        if (!name || *name != user_id)
            return "0 the reader did not see the writer's user id";
        // Success is an empty code and so also differs from permission_denied: a write that was
        // wrongly accepted ends the step just as a wrong error does.
        if (const auto refused = set_user_id("reader-name"); refused != std::errc::permission_denied)
            return "0 set_DeviceUserID by a reader: " + refused.message();
        // Four zero bytes aimed at the register that holds the name, so a write that slipped
        // through would show in the name read back below.
        const std::vector<std::byte> data(4);
        if (const auto refused = write(usb_camera::u3v::abrm::user_defined_name, data);
            refused != std::errc::permission_denied)
            return "0 write_mem by a reader: " + refused.message();
        const auto still = user_id_now();
        if (!still || *still != user_id)
            return "0 a refused write changed the user id";
        return "1 read, writes refused";
    }

    // An empty `expected` stands for success. Error codes compare by category as well as value, so
    // the service's code has to arrive in the generic category to match.
    std::string acquire(std::error_code expected)
    {
        const auto reply = client_.call_as<stream_result>(device_, "acquire_stream_channel");
        if (!reply)
            return "0 acquire_stream_channel: " + reply.error().message();
        const std::error_code got = *reply ? std::error_code() : reply->error();
        if (got != expected)
            return "0 acquire_stream_channel gave '" + got.message() + "', not '" + expected.message() + "'";
        // Kept only on success: the second acquire, which is refused as busy, must not wipe the
        // handle that open_again has to close.
        if (*reply)
            stream_ = **reply;
        return "1 acquire as expected";
    }

    std::string see_event()
    {
        if (!client_.wait_for_notification(info_.event_notification_id))
            return "0 no event notification";
        const auto events =
            client_.call_as<std::vector<gds_ipc_interface::device_event_entry>>(device_, "get_event_messages");
        // The notification only says that there is something to fetch. The whole batch is
        // searched, so other events beside the expected one do no harm.
        if (!events || std::ranges::none_of(*events, [](const auto& e) { return e.event_id == camera_event_id; }))
            return "0 the camera's event is not among the messages";
        return "1 event seen";
    }

    // Waits on the id from the latest open, so this step needs a device opened before it.
    std::string see_loss()
    {
        return client_.wait_for_notification(info_.device_lost_notification_id) ? "1 loss seen"
                                                                                 : "0 no device-lost notification";
    }

    // The lost objects go first; the camera is listed again and opens with the same access.
    std::string open_again()
    {
        // The stream channel is closed before the device it was acquired from. A true result means
        // that closing failed; the reader never got a channel, so its handle is 0 and the call is
        // skipped.
        if (stream_ != 0 && client_.close(stream_))
            return "0 closing the lost stream channel failed";
        stream_ = 0;
        if (client_.close(device_))
            return "0 closing the lost device failed";
        device_ = 0;
        // Whatever arrived for the lost device is dropped before the new one is opened.
        client_.forget_notifications();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::string last = "0 never listed again";
        // Being listed does not yet mean that the camera opens, so a failed open goes back to
        // listing. `last` keeps the newest open failure, and on a timeout the parent reads that
        // reason.
        while (std::chrono::steady_clock::now() < deadline) {
            if (both_cameras_listed()) {
                last = open_device();
                if (last.starts_with('1'))
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!last.starts_with('1'))
            return last;
        // Reading a register shows that the new handle reaches the camera, not merely that the
        // open was answered.
        const auto version = read(usb_camera::u3v::abrm::gencp_version, 4);
        if (!version || version->size() != 4)
            return "0 read_mem after re-plug failed";
        // The camera keeps its name in non-volatile memory.
        const auto name = user_id_now();
        return name && *name == user_id ? "1 open again" : "0 the user id was not the camera's after re-plug";
    }

    // A handle of 0 means that nothing is open. The device id and `info_` are replaced with each
    // re-open, while the connection stays the same throughout.
    service_test::service_client client_;
    std::uint32_t mode_;
    std::uint64_t interface_ = 0;
    std::string device_id_;
    std::uint64_t device_ = 0;
    std::uint64_t stream_ = 0;
    gds_ipc_interface::device_service_info info_;
};

// Reads one step byte at a time (bounded) and writes the answer line.
// Should the parent die on an assertion, the alarm start_self sets ends this.
[[noreturn]] void serve_steps(const std::filesystem::path& socket, std::uint32_t mode, int steps, int answers)
{
    {
        // The inner block ends the client's life before _exit, which runs no destructors of
        // locals; the connection is thus closed by the client itself.
        client_steps client(socket, mode);
        for (;;) {
            pollfd waiting{steps, POLLIN, 0};
            char step = 0;
            // Three things end the loop: 60 s without a step, a closed pipe, where read gives 0,
            // and the parent's 'q'.
            if (poll(&waiting, 1, 60'000) != 1 || ::read(steps, &step, 1) != 1 || step == 'q')
                break;
            const std::string answer = client.run(step) + '\n';
            if (::write(answers, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
                break;
        }
    }
    // Leaves at once, without returning to GoogleTest or running the exit handlers of the test
    // program.
    _exit(0);
}

// The descriptors a client process finds its step and answer pipes at, and
// the variables naming the service's socket and its access mode.
constexpr int steps_fd = service_test::first_handed_descriptor;
// Follows from the order in which client_process lists the descriptors: the steps' read end first,
// the answers' write end second.
constexpr int answers_fd = steps_fd + 1;
constexpr const char* socket_variable = "ORV_CLIENT_SOCKET";
constexpr const char* mode_variable = "ORV_CLIENT_MODE";

// One client process as the parent drives it: this program started afresh
// (start_self) to serve the steps, never a forked copy of this threaded test.
class client_process {
public:
    // Sets up one pipe for each direction and starts the child with its two ends. If a pipe cannot
    // be made, pid_ stays -1 and started() tells the caller.
    client_process(const service_test::service_sandbox& sandbox, std::uint32_t mode)
    {
        int steps[2];
        int answers[2];
        // Close-on-exec keeps the parent's ends out of the children. A child that inherited the
        // write end of a steps pipe would keep it open, and the end of the parent would not show
        // as a closed pipe.
        if (pipe2(steps, O_CLOEXEC) != 0)
            return;
        if (pipe2(answers, O_CLOEXEC) != 0) {
            ::close(steps[0]);
            ::close(steps[1]);
            return;
        }
        // The test name has to match the disabled test below, which is the child's whole program.
        // The mode travels as decimal text and is parsed there.
        pid_ = service_test::start_self({
            .test = "two_client_process.DISABLED_serve",
            .variables = {{socket_variable, sandbox.socket_path().string()}, {mode_variable, std::to_string(mode)}},
            .descriptors = {steps[0], answers[1]},
        });
        ::close(steps[0]);
        ::close(answers[1]);
        // The parent keeps the opposite ends: it writes steps and reads answers.
        steps_ = steps[1];
        answers_ = answers[0];
    }
    // Asks the child to quit, closes the pipes and reaps it, so no process outlives the test.
    ~client_process()
    {
        if (pid_ <= 0)
            return;
        const char quit = 'q';
        // The result does not matter: a child that is already gone is reaped by the loop below.
        [[maybe_unused]] const auto sent = ::write(steps_, &quit, 1);
        ::close(steps_);
        ::close(answers_);
        // Bounded: a child that does not leave in time is killed.
        for (int tries = 0; tries < 500; ++tries) {
            // WNOHANG returns at once while the child still runs; 500 tries of 20 ms give it about
            // 10 s.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // A copy would close the same descriptors and wait for the same child a second time.
    client_process(const client_process&) = delete;
    client_process& operator=(const client_process&) = delete;

    bool started() const { return pid_ > 0; }

    // The child's answer line to `step`, or why none came.
    std::string run(char step)
    {
        if (::write(steps_, &step, 1) != 1)
            return "0 the step could not be sent";
        std::string line;
        // One deadline covers the whole line, not each byte: if the first byte takes 12 s, the
        // rest has 18 s left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step_limit_ms);
        // Reading single bytes stops exactly at the line feed, so nothing of a later answer is
        // swallowed.
        while (!line.ends_with('\n')) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd waiting{answers_, POLLIN, 0};
            char c = 0;
            // The remaining time is checked first because poll takes a negative timeout as "wait
            // forever". A child that ended also lands here, since read then gives 0.
            if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) != 1 ||
                ::read(answers_, &c, 1) != 1)
                return "0 no answer from the client process";
            line += c;
        }
        line.pop_back();
        return line;
    }

private:
    pid_t pid_ = -1;
    int steps_ = -1;
    int answers_ = -1;
};

// The client process's side: the program started by client_process runs
// only this, serving the steps on the descriptors it was handed.
TEST(two_client_process, DISABLED_serve)
{
    // The DISABLED_ prefix keeps this out of ordinary runs. Should someone run it by hand without
    // the variables, it leaves with status 1 instead of waiting for steps.
    const char* socket = std::getenv(socket_variable);
    const char* mode = std::getenv(mode_variable);
    if (socket == nullptr || mode == nullptr)
        _exit(1);
    // A freshly started program shares nothing with the parent's memory, so the registration made
    // in SetUpTestSuite does not count here.
    gds_service::rpc::register_genicam_error_category();
    serve_steps(socket, static_cast<std::uint32_t>(std::strtoul(mode, nullptr, 10)), steps_fd, answers_fd);
}

class two_client_processes_usb_test : public interface_object_usb_test {
protected:
    // Adds the cameras once, before the first test's SetUp. The shared one is remembered so that
    // the test can send its event, unplug it and look at its name directly.
    static void SetUpTestSuite()
    {
        gds_service::rpc::register_genicam_error_category();
        shared_camera = &emulated_bus().add_camera({.serial_number = std::string(shared_serial)});
        emulated_bus().add_camera({.serial_number = std::string(other_serial)});
    }
    static inline usb_camera::camera* shared_camera = nullptr;
};

TEST_F(two_client_processes_usb_test, a_reader_and_a_writer_process_share_one_camera_through_loss_and_replug)
{
    // The test process's own client is not needed: the children are the clients.
    client_.reset();
    // Mode 2 opens for writing and mode 1 for reading only. Both objects end with the test body,
    // before TearDown runs, so the children are gone by the time the fixture cleans up.
    client_process writer(sandbox_, 2);
    client_process reader(sandbox_, 1);
    ASSERT_TRUE(writer.started() && reader.started());

    // A failed step is recorded and the test goes on; only steps that all later ones depend on are
    // wrapped in ASSERT_TRUE.
    const auto step = [&](client_process& process, char what) {
        const std::string answer = process.run(what);
        EXPECT_TRUE(answer.starts_with('1')) << "step " << what << ": " << answer << '\n'
                                             << program_->standard_output();
        return answer.starts_with('1');
    };
    ASSERT_TRUE(step(writer, 'o'));
    ASSERT_TRUE(step(reader, 'o'));

    // The writer goes first, as the reader's step compares with the name it sets. The check after
    // both looks at the camera itself, past the service.
    step(writer, 'W');
    step(reader, 'R');
    EXPECT_EQ(shared_camera->user_defined_name(), user_id);

    // Asked while nobody holds the channel, so the refusal can only come from the reader's access
    // and not from the channel being busy.
    step(reader, 'd'); // a reader never takes the stream channel
    step(writer, 's');
    step(writer, 'b'); // a second acquire while the channel exists

    // One event from the camera has to reach both processes, each through its own device object.
    shared_camera->send_event(camera_event_id);
    step(writer, 'E');
    step(reader, 'E');

    // Both clients must see the loss before the camera returns, because the 'P' steps begin by
    // closing the lost objects.
    emulated_bus().unplug(*shared_camera);
    step(writer, 'L');
    step(reader, 'L');
    ASSERT_TRUE(emulated_bus().replug(*shared_camera));
    step(writer, 'P');
    step(reader, 'P');
    // The writer's stream ownership ended with its lost object.
    step(writer, 's');
}

} // namespace
