// The real service among emulated cameras against clients of another user:
// each attack runs in a forked process that drops to uid 65534 (nobody), or
// to uids of their own where several users attack together (one person can
// be many uids), and talks to the service through the wire format, as any
// local user can.
// Rights follow the access a client holds (every remote method and every
// transport-layer register against read, write and exclusive access, the
// property block a reader cannot write), the service's own settings are the
// machine owner's, files planted where a user may write cannot stop the
// start, and a client's chosen id can neither forge a log line nor pass for
// another owner. Needs root to become another user; skipped otherwise.
#include "service_usb_fixture.h"

#include "gds_service/rpc/access_rules.h"
#include "gds_service/rpc/device_base.h"
#include "support/process_memory.h"
#include "support/service_attack/attack_setup.h"
#include "support/service_process/self_start.h"
#include "usb_camera/camera.h"
#include "usb_camera/camera_options.h"
#include "usb_camera/genicam_description.h"
#include "usb_camera/u3v_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <new>
#include <span>
#include <sstream>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace service_usb_test;
using gds_service::access_mode;
using gds_service::rpc::client_rights;
using gds_service::rpc::required_access;

constexpr uid_t nobody = 65534;
constexpr std::string_view hostile_serial = "HOSTILE1";
// What an attacker reads at once: 64 transfers of the camera's.
constexpr std::uint32_t large_read_bytes = 64 * 1024;
// A camera whose reads last long: 1024 transfers each, at its description's address.
constexpr std::string_view long_read_serial = "HOSTILE2";
constexpr std::uint64_t long_read_bytes = 1 << 20;
// A camera whose description computes the address of AcquisitionStop's
// register (a base node plus an offset), as descriptions of real cameras do.
constexpr std::string_view computed_stop_serial = "HOSTILE3";
// A camera whose description names an EnumEntry AcquisitionStop (a trigger
// selector's, as real descriptions do) before the Command of that name.
constexpr std::string_view entry_named_stop_serial = "HOSTILE4";
// A camera whose AcquisitionStop register lies where an index register
// (never cached, in the camera's scratch memory) points it.
constexpr std::string_view indexed_stop_serial = "HOSTILE5";
// The same with the index register cached: another client moves it behind
// the service's copy of the description.
constexpr std::string_view cached_index_stop_serial = "HOSTILE6";
// A camera whose description reaches its acquisition registers through links
// other than pValue: AcquisitionStop's register only as a pValueCopy target,
// its command value read from a register, Width locked through a formula
// over TLParamsLocked, and an AcquisitionAbort command on a register of its own.
constexpr std::string_view linked_stop_serial = "HOSTILE7";
// Where that camera's command value and abort registers lie (scratch memory).
constexpr std::uint64_t stop_code_address = usb_camera::u3v::layout::scratch_base + 0x20;
constexpr std::uint64_t stop_shadow_address = usb_camera::u3v::layout::scratch_base + 0x24;
constexpr std::uint64_t abort_address = usb_camera::u3v::layout::scratch_base + 0x28;
// The index that places the stop register at its usual address.
constexpr std::uint32_t stop_index = (usb_camera::u3v::feature::acquisition_stop -
                                      usb_camera::u3v::layout::features_base) / 4;
using error_result = std::expected<std::error_code, std::error_code>;
// The events the camera sends to a client that never takes them, and the
// one that ends them.
constexpr std::uint16_t hoarded_event_id = 0x9001;
constexpr std::uint16_t last_event_id = 0x9002;
using event_list = std::vector<gds_ipc_interface::device_event_entry>;

// What an attacker's body is given: the service's socket, the sandbox's
// root, and the numbers its role takes.
struct attack_setting {
    std::filesystem::path socket{};
    std::filesystem::path root{};
    std::uint32_t mode = 0;
    int connections = 0;
    /// A shared-memory descriptor holding a std::atomic<std::uint64_t> the
    /// body counts its completed reads in; -1 for none.
    int counter = -1;
    /// The camera the body opens, where its role lets the test choose.
    std::string serial{hostile_serial};
    /// The user the attacker runs as (the parent's side only).
    uid_t uid = nobody;
};

// The descriptors an attacker process finds its report pipe, its hold pipe
// and its counter at, and the variables naming its role and setting.
constexpr int report_fd = service_test::first_handed_descriptor;
constexpr int hold_fd = report_fd + 1;
constexpr int counter_fd = report_fd + 2;
constexpr const char* role_variable = "ORV_ATTACK_ROLE";
constexpr const char* socket_variable = "ORV_ATTACK_SOCKET";
constexpr const char* root_variable = "ORV_ATTACK_ROOT";
constexpr const char* mode_variable = "ORV_ATTACK_MODE";
constexpr const char* connections_variable = "ORV_ATTACK_CONNECTIONS";
constexpr const char* counter_variable = "ORV_ATTACK_COUNTER";
constexpr const char* serial_variable = "ORV_ATTACK_SERIAL";

// One attacker process of uid nobody: this test program started afresh
// (start_self) to run one named body, never a forked copy of this threaded
// test running it. Its body reports one line per check ("ok ..." or "fail ...") and may
// hold what it made until the parent releases it. Every wait is bounded; the
// destructor releases, reaps and, when it must, kills.
class attacker {
public:
    class channel {
    public:
        channel(int report, int hold) : report_(report), hold_(hold) {}
        void say(const std::string& line) const
        {
            const std::string text = line + '\n';
            [[maybe_unused]] const auto written = ::write(report_, text.data(), text.size());
        }
        void check(bool held, const std::string& what) const { say((held ? "ok " : "fail ") + what); }
        /// Until the parent releases the attacker (bounded).
        void wait_for_release() const
        {
            pollfd waiting{hold_, POLLIN, 0};
            (void)::poll(&waiting, 1, 60'000);
        }

    private:
        int report_;
        int hold_;
    };

    attacker(std::string_view role, const attack_setting& setting)
    {
        int report[2];
        int hold[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return;
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(report[0]);
            ::close(report[1]);
            return;
        }
        service_test::self_start start{
            .test = "hostile_attack.DISABLED_body",
            .variables = {{role_variable, std::string(role)},
                          {socket_variable, setting.socket.string()},
                          {root_variable, setting.root.string()},
                          {mode_variable, std::to_string(setting.mode)},
                          {connections_variable, std::to_string(setting.connections)},
                          {counter_variable, std::to_string(setting.counter >= 0 ? counter_fd : -1)},
                          {serial_variable, setting.serial}},
            .descriptors = {report[1], hold[0]},
            .user = setting.uid,
        };
        if (setting.counter >= 0)
            start.descriptors.push_back(setting.counter);
        pid_ = service_test::start_self(start);
        ::close(report[1]);
        ::close(hold[0]);
        report_ = report[0];
        hold_ = hold[1];
        if (pid_ <= 0)
            release();
    }
    ~attacker()
    {
        release();
        if (report_ >= 0)
            ::close(report_);
        if (pid_ <= 0)
            return;
        for (int tries = 0; tries < 500; ++tries) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    attacker(const attacker&) = delete;
    attacker& operator=(const attacker&) = delete;

    pid_t pid() const noexcept { return pid_; }
    void release()
    {
        if (hold_ >= 0)
            ::close(hold_);
        hold_ = -1;
    }
    /// The next line, or empty at the end of the reports or after the limit.
    std::string next_line(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd waiting{report_, POLLIN, 0};
            char c = 0;
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) != 1 ||
                ::read(report_, &c, 1) != 1)
                return line;
            if (c == '\n')
                return line;
            line += c;
        }
    }
    /// Every report up to the end (or `end_marker`) as test failures for those that failed.
    void expect_all_ok(std::string_view end_marker = {})
    {
        std::size_t seen = 0;
        for (std::string line = next_line(); !line.empty() && line != end_marker; line = next_line()) {
            ++seen;
            EXPECT_TRUE(line.starts_with("ok ")) << line;
        }
        EXPECT_GT(seen, 0u) << "the attacker reported nothing";
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    int hold_ = -1;
};

/// The number in element `field` (Address, Length) of register `name` in a
/// document's XML text; empty when absent.
std::optional<std::uint64_t> register_field(const std::string& xml, std::string_view name, std::string_view field)
{
    pugi::xml_document document;
    if (!document.load_string(xml.c_str()))
        return std::nullopt;
    for (const char* kind : {"IntReg", "FloatReg", "Register", "StringReg"}) {
        const std::string query =
            std::string("//") + kind + "[@Name='" + std::string(name) + "']/" + std::string(field);
        if (const pugi::xpath_node found = document.select_node(query.c_str()))
            return std::stoull(found.node().child_value(), nullptr, 0);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> register_address(const std::string& xml, std::string_view name)
{
    return register_field(xml, name, "Address");
}

std::string error_text(const std::error_code& error)
{
    return error.category().name() + std::string(" ") + std::to_string(error.value());
}

class hostile_client_usb_test : public interface_object_usb_test {
protected:
    static inline usb_camera::camera* the_camera = nullptr;
    static inline usb_camera::camera* long_read_camera = nullptr;
    static inline usb_camera::camera* computed_stop_camera = nullptr;
    static inline usb_camera::camera* entry_named_stop_camera = nullptr;
    static inline usb_camera::camera* indexed_stop_camera = nullptr;
    static inline usb_camera::camera* cached_index_stop_camera = nullptr;
    static inline usb_camera::camera* linked_stop_camera = nullptr;

    static void SetUpTestSuite()
    {
        gds_service::rpc::register_genicam_error_category();
        the_camera = &emulated_bus().add_camera(
            {.serial_number = std::string(hostile_serial), .scratch_size = large_read_bytes});
        long_read_camera = &emulated_bus().add_camera(
            service_attack::large_description_camera(std::string(long_read_serial), long_read_bytes));
        computed_stop_camera = &emulated_bus().add_camera(computed_stop_options());
        entry_named_stop_camera = &emulated_bus().add_camera(entry_named_stop_options());
        indexed_stop_camera = &emulated_bus().add_camera(indexed_stop_options(indexed_stop_serial, true));
        cached_index_stop_camera = &emulated_bus().add_camera(indexed_stop_options(cached_index_stop_serial, false));
        linked_stop_camera = &emulated_bus().add_camera(linked_stop_options());
        // The attackers are users the system lets use the cameras (as the
        // udev rule lets the seat's user): the service opens a camera only
        // for a client that may read and write its device node.
        for (usb_camera::camera* each :
             {the_camera, long_read_camera, computed_stop_camera, entry_named_stop_camera, indexed_stop_camera,
              cached_index_stop_camera, linked_stop_camera})
            emulated_bus().set_node_access(*each, attackers_node_access);
    }
    /// The nodes' access while the attackers may use the cameras.
    static constexpr usb_camera::node_access attackers_node_access{0660, nobody, 0};
    static usb_camera::camera_options computed_stop_options()
    {
        usb_camera::camera_options options{.serial_number = std::string(computed_stop_serial)};
        options.manifest = usb_camera::manifest_files::plain_only;
        std::string xml = usb_camera::make_genicam_xml(options);
        const std::string given = fmt::format("<IntReg Name=\"AcquisitionStopReg\">\n    <Address>0x{:X}</Address>",
                                              usb_camera::u3v::feature::acquisition_stop);
        const std::string computed =
            fmt::format("<IntReg Name=\"AcquisitionStopReg\">\n    <pAddress>AcquisitionStopBase</pAddress>\n"
                        "    <Address>0x{:X}</Address>",
                        usb_camera::u3v::feature::acquisition_stop - usb_camera::u3v::layout::features_base);
        const std::string base = fmt::format("  <Integer Name=\"AcquisitionStopBase\">\n    <Value>0x{:X}</Value>\n"
                                             "  </Integer>\n</RegisterDescription>",
                                             usb_camera::u3v::layout::features_base);
        if (const auto at = xml.find(given); at != std::string::npos)
            xml.replace(at, given.size(), computed);
        if (const auto end = xml.rfind("</RegisterDescription>"); end != std::string::npos)
            xml.replace(end, std::string_view("</RegisterDescription>").size(), base);
        options.description = usb_camera::description_file{usb_camera::genicam_file_name(options), std::move(xml)};
        return options;
    }
    /// A camera with scratch memory whose description is the emulated one
    /// with `edit` applied.
    template <class Edit>
    static usb_camera::camera_options edited_description_options(std::string_view serial, Edit edit)
    {
        usb_camera::camera_options options{.serial_number = std::string(serial), .scratch_size = 0x100};
        options.manifest = usb_camera::manifest_files::plain_only;
        std::string xml = usb_camera::make_genicam_xml(options);
        edit(xml);
        options.description = usb_camera::description_file{usb_camera::genicam_file_name(options), std::move(xml)};
        return options;
    }
    static usb_camera::camera_options entry_named_stop_options()
    {
        return edited_description_options(entry_named_stop_serial, [](std::string& xml) {
            // The first node of the description: a selector with an entry named AcquisitionStop.
            const std::string_view opening = "GenApiSchema_Version_1_1.xsd\">\n";
            const std::string selector = fmt::format(
                "  <Enumeration Name=\"TriggerSelector\">\n"
                "    <EnumEntry Name=\"AcquisitionStop\"><Value>1</Value></EnumEntry>\n"
                "    <EnumEntry Name=\"FrameStart\"><Value>0</Value></EnumEntry>\n"
                "    <pValue>TriggerSelectorReg</pValue>\n  </Enumeration>\n"
                "  <IntReg Name=\"TriggerSelectorReg\"><Address>0x{:X}</Address><Length>4</Length>"
                "<AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
                "<Endianess>LittleEndian</Endianess></IntReg>\n",
                usb_camera::u3v::layout::scratch_base + 0x10);
            if (const auto at = xml.find(opening); at != std::string::npos)
                xml.insert(at + opening.size(), selector);
        });
    }
    static usb_camera::camera_options indexed_stop_options(std::string_view serial, bool never_cached)
    {
        return edited_description_options(serial, [never_cached](std::string& xml) {
            const std::string given = fmt::format("<IntReg Name=\"AcquisitionStopReg\">\n    <Address>0x{:X}</Address>",
                                                  usb_camera::u3v::feature::acquisition_stop);
            const std::string indexed =
                fmt::format("<IntReg Name=\"AcquisitionStopReg\">\n    <Address>0x{:X}</Address>\n"
                            "    <pIndex Offset=\"4\">AcquisitionStopIndex</pIndex>",
                            usb_camera::u3v::layout::features_base);
            const std::string index = fmt::format(
                "  <IntReg Name=\"AcquisitionStopIndex\"><Address>0x{:X}</Address><Length>4</Length>"
                "<AccessMode>RW</AccessMode><pPort>Device</pPort>{}<Sign>Unsigned</Sign>"
                "<Endianess>LittleEndian</Endianess></IntReg>\n</RegisterDescription>",
                usb_camera::u3v::layout::scratch_base, never_cached ? "<Cachable>NoCache</Cachable>" : "");
            if (const auto at = xml.find(given); at != std::string::npos)
                xml.replace(at, given.size(), indexed);
            if (const auto end = xml.rfind("</RegisterDescription>"); end != std::string::npos)
                xml.replace(end, std::string_view("</RegisterDescription>").size(), index);
        });
    }
    static usb_camera::camera_options linked_stop_options()
    {
        return edited_description_options(linked_stop_serial, [](std::string& xml) {
            const auto replace = [&xml](std::string_view given, std::string_view wanted) {
                if (const auto at = xml.find(given); at != std::string::npos)
                    xml.replace(at, given.size(), wanted);
            };
            replace("<pValue>AcquisitionStopReg</pValue>\n    <CommandValue>1</CommandValue>",
                    "<pValue>AcquisitionStopCopy</pValue>\n    <pCommandValue>AcquisitionStopCode</pCommandValue>");
            replace("<pIsLocked>TLParamsLocked</pIsLocked>\n    <pValue>WidthReg</pValue>",
                    "<pIsLocked>WidthLocked</pIsLocked>\n    <pValue>WidthReg</pValue>");
            const auto scratch_reg = [](std::string_view name, std::uint64_t address) {
                return fmt::format("  <IntReg Name=\"{}\"><Address>0x{:X}</Address><Length>4</Length>"
                                   "<AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>"
                                   "<Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n",
                                   name, address);
            };
            const std::string added =
                "  <Integer Name=\"AcquisitionStopCopy\"><pValue>AcquisitionStopShadow</pValue>"
                "<pValueCopy>AcquisitionStopReg</pValueCopy></Integer>\n" +
                scratch_reg("AcquisitionStopShadow", stop_shadow_address) +
                scratch_reg("AcquisitionStopCode", stop_code_address) +
                "  <IntSwissKnife Name=\"WidthLocked\"><pVariable Name=\"L\">TLParamsLocked</pVariable>"
                "<Formula>L != 0</Formula></IntSwissKnife>\n"
                "  <Command Name=\"AcquisitionAbort\"><pValue>AcquisitionAbortReg</pValue>"
                "<CommandValue>1</CommandValue></Command>\n" +
                scratch_reg("AcquisitionAbortReg", abort_address) + "</RegisterDescription>";
            replace("</RegisterDescription>", added);
        });
    }
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the attacker as another user";
        // Another user must reach the service's socket inside the sandbox,
        // which lies in this test's private temporary folders: they may be
        // passed through (not listed) by others.
        std::filesystem::permissions(sandbox_.root(), std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::group_exec |
                                                          std::filesystem::perms::others_read |
                                                          std::filesystem::perms::others_exec);
        for (auto folder = sandbox_.root().parent_path(); folder != folder.root_path();
             folder = folder.parent_path()) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & S_IXOTH) == 0)
                std::filesystem::permissions(folder,
                                             std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                             std::filesystem::perm_options::add);
        }
        interface_object_usb_test::SetUp();
    }
    void TearDown() override
    {
        if (::geteuid() == 0)
            interface_object_usb_test::TearDown();
    }

    static usb_camera::camera& camera() { return *the_camera; }

    /// The camera's feature registers and user-defined name, as the camera holds them.
    static std::vector<std::uint8_t> camera_state()
    {
        auto features = camera().read_memory(usb_camera::u3v::layout::features_base, usb_camera::u3v::feature::size)
                            .value_or(std::vector<std::uint8_t>{});
        const auto name = camera().read_memory(usb_camera::u3v::abrm::user_defined_name, 64)
                              .value_or(std::vector<std::uint8_t>{});
        features.insert(features.end(), name.begin(), name.end());
        return features;
    }
    static float camera_gain()
    {
        float value = -1.0F;
        if (const auto raw = camera().read_u32(usb_camera::u3v::feature::gain))
            std::memcpy(&value, &*raw, 4);
        return value;
    }

    std::string hostile_id(std::uint64_t interface) { return listed_id(interface, hostile_serial); }
    /// The camera `id` opened by this test's client with `mode` once an
    /// attacker's client left it (bounded); 0 with a test failure otherwise.
    std::uint64_t open_when_free(std::uint64_t interface, std::string_view id, std::uint32_t mode)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        auto opened = client_->call_as<handle_result>(interface, "open_device", id, mode);
        while (opened && !*opened && opened->error() == std::errc::permission_denied &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            opened = client_->call_as<handle_result>(interface, "open_device", id, mode);
        }
        EXPECT_TRUE(opened && *opened) << program_->standard_output();
        return opened && *opened ? **opened : 0;
    }
    /// The client's first interface (through a system of its own) and the
    /// hostile camera's id on it.
    struct hostile_interface {
        std::uint64_t handle = 0;
        std::string camera;
    };
    /// Empty when a step fails (reported).
    static std::optional<hostile_interface> open_hostile_interface(const attacker::channel& out,
                                                                   service_test::service_client& client,
                                                                   std::string_view serial = hostile_serial);
    /// The client's system, first interface and the camera `serial` (the
    /// hostile one by default) opened with `mode`; 0 on failure (reported).
    static std::uint64_t open_hostile_camera(const attacker::channel& out, service_test::service_client& client,
                                             std::uint32_t mode, std::string_view serial = hostile_serial);
    /// The answer to "device-reset" of the interface's camera.
    static std::expected<std::error_code, std::error_code> reset_camera(service_test::service_client& client,
                                                                        const hostile_interface& interface);
    /// What large_readers reads: on how many connections, of which camera, where and how much.
    struct large_reads {
        int connections;
        std::string_view serial;
        std::uint64_t address;
        std::uint64_t bytes;
    };
    /// `reads.connections` read-only connections reading the same range over
    /// and over, each completed read counted in the setting's counter when
    /// given; says "N connections read", then "end", and reads until released.
    static void large_readers(const attacker::channel& out, const attack_setting& setting, const large_reads& reads);
    /// An attacker running the body named `role` against this test's service.
    attacker attack(std::string_view role, attack_setting setting = {}) const
    {
        setting.socket = sandbox_.socket_path();
        setting.root = sandbox_.root();
        return attacker(role, setting);
    }

public:
    using attack_body = void (*)(const attacker::channel&, const attack_setting&);
    /// The attacker body named `role`; nullptr when there is none.
    static attack_body attack_named(std::string_view role);

private:
    // The attackers' bodies, each run in a process of its own (see attacker).
    static void reader_of_every_method(const attacker::channel& out, const attack_setting& setting);
    static void holder_of_every_method(const attacker::channel& out, const attack_setting& setting);
    static void reader_asking_for_auto_values(const attacker::channel& out, const attack_setting& setting);
    static void resetter(const attacker::channel& out, const attack_setting& setting);
    /// Tries to open the camera in every mode, to reset it and to flash it,
    /// each refused with errc 1: its user may not use the camera's node.
    static void user_kept_from_the_node(const attacker::channel& out, const attack_setting& setting);
    static void hoarder(const attacker::channel& out, const attack_setting& setting);
    /// The camera opened read-only `connections` times on one connection;
    /// says "holding" and, once released, takes each object's events up to
    /// the last one and says "held BYTES EVENTS" of the object that held most.
    static void event_hoarder(const attacker::channel& out, const attack_setting& setting);
    /// Reads 100 MiB of the camera with nothing else held, then again while
    /// its device objects hold 75 MiB of its user's bytes.
    static void reader_over_its_bytes(const attacker::channel& out, const attack_setting& setting);
    /// Four connections reading 64 KiB of the hostile camera's memory (large_readers).
    static void four_large_readers(const attacker::channel& out, const attack_setting& setting);
    /// Three connections reading 1 MiB of the long-read camera (large_readers):
    /// killed by the test while its reads are under way.
    static void dying_long_readers(const attacker::channel& out, const attack_setting& setting);
    static void settings_changer(const attacker::channel& out, const attack_setting& setting);
    static void planter(const attacker::channel& out, const attack_setting& setting);
    static void owner_of_a_chosen_id(const attacker::channel& out, const attack_setting& setting);
    /// Opens the camera for writing, sets its LinkCommandTimeout to 1 ms and leaves.
    static void departing_timeout_writer(const attacker::channel& out, const attack_setting& setting);
    /// Opens the camera for writing, points its register window at the gain
    /// register, says "moved" and keeps pointing it there until released.
    static void departing_window_mover(const attacker::channel& out, const attack_setting& setting);
    /// Opens the camera for writing, maps its property block, closes the
    /// camera, says "closed" and posts into the mapping until released.
    static void departing_block_writer(const attacker::channel& out, const attack_setting& setting);
    /// Opens the camera for writing while another client streams and tries
    /// every write that stops or starts its acquisition (each refused with
    /// 16), then a write of the gain (accepted).
    static void acquisition_stopper(const attacker::channel& out, const attack_setting& setting);
    /// Opens interface objects on one connection until one is refused and
    /// says how many it holds; holds them until released.
    static void object_hoarder(const attacker::channel& out, const attack_setting& setting);
    /// A user that holds nothing: connects, sets a session up, opens the
    /// hostile camera with the setting's mode and reads its gain.
    static void newcomer(const attacker::channel& out, const attack_setting& setting);
    /// Opens the hostile camera for writing on the setting's connections
    /// until the service refuses an open (at most 64 a connection) and says
    /// how many it holds; holds them until released.
    static void write_opener(const attacker::channel& out, const attack_setting& setting);
};

// The calls of one client on its device object, every method of the device
// and stream-channel rows of the access table, each with arguments that keep
// the camera as it is: what a write puts back is what was read.
class device_calls {
public:
    device_calls(service_test::service_client& client, std::uint64_t device) : client_(client), device_(device) {}

    /// The error the method's result carries (nothing when it carries none
    /// or succeeded), or why the call itself failed.
    std::map<std::string, error_result> run_all()
    {
        std::map<std::string, error_result> outcome;
        const auto carried = [](const auto& reply) -> error_result {
            if (!reply)
                return std::unexpected(reply.error());
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*reply)>, std::error_code>)
                return *reply;
            else if constexpr (requires { reply->has_value(); })
                return reply->has_value() ? std::error_code() : reply->error();
            else if constexpr (requires { reply->status; })
                return reply->status;
            else
                return std::error_code();
        };
        using url_list = std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code>;
        using string_result = std::expected<std::string, std::error_code>;
        const auto zero = std::uint32_t{0};
        const auto no_timeout = std::uint64_t{0};
        outcome["get_url_info_list"] = carried(client_.call_as<url_list>(device_, "get_url_info_list"));
        outcome["get_device_service_info"] =
            carried(client_.call_as<gds_ipc_interface::device_service_info>(device_, "get_device_service_info"));
        outcome["get_remote_device_original_genicam"] =
            carried(client_.call_as<bytes_result>(device_, "get_remote_device_original_genicam", std::uint64_t{0}));
        const auto gain = client_.call_as<bytes_result>(device_, "read_mem", usb_camera::u3v::feature::gain,
                                                        std::uint64_t{4}, zero, no_timeout);
        outcome["read_mem"] = carried(gain);
        const std::vector<std::byte> same_gain = gain && *gain ? **gain : std::vector<std::byte>(4);
        outcome["write_mem"] = carried(client_.call_as<count_result>(
            device_, "write_mem", usb_camera::u3v::feature::gain, std::span<const std::byte>(same_gain), zero,
            no_timeout));
        const std::vector<std::uint32_t> addresses{0};
        outcome["gev_read_reg"] = carried(client_.call_as<gds_ipc_interface::gev_read_reg_result>(
            device_, "gev_read_reg", std::span<const std::uint32_t>(addresses), zero, no_timeout));
        const std::vector<gds_ipc_interface::gev_write_reg_cmd_entry> entries(1);
        outcome["gev_write_reg"] = carried(client_.call_as<gds_ipc_interface::gev_write_reg_result>(
            device_, "gev_write_reg", std::span<const gds_ipc_interface::gev_write_reg_cmd_entry>(entries), zero,
            no_timeout));
        outcome["get_stream_channel_setup_info"] = carried(
            client_.call_as<gds_ipc_interface::stream_channel_setup_info>(device_, "get_stream_channel_setup_info",
                                                                          zero));
        outcome["get_stream_channel_payload_size"] =
            carried(client_.call_as<count_result>(device_, "get_stream_channel_payload_size", zero));
        outcome["get_event_messages"] = carried(
            client_.call_as<std::vector<gds_ipc_interface::device_event_entry>>(device_, "get_event_messages"));
        const auto document = client_.call_as<std::string>(device_, "genicam_document");
        outcome["genicam_document"] = carried(document);
        // The transport-layer document's only register is the camera's link timeout.
        const auto address = register_address(document.value_or(""), "LinkCommandTimeoutRegister");
        const auto timeout = client_.call_as<bytes_result>(device_, "genicam_read_mem", address.value_or(0),
                                                           std::uint64_t{4}, zero, no_timeout);
        outcome["genicam_read_mem"] = carried(timeout);
        const std::vector<std::byte> same_timeout = timeout && *timeout ? **timeout : std::vector<std::byte>(4);
        outcome["genicam_write_mem"] = carried(client_.call_as<count_result>(
            device_, "genicam_write_mem", address.value_or(0), std::span<const std::byte>(same_timeout), zero,
            no_timeout));
        const auto user_id = client_.call_as<string_result>(device_, "get_DeviceUserID");
        outcome["get_DeviceUserID"] = carried(user_id);
        outcome["set_DeviceUserID"] = carried(client_.call_as<std::error_code>(
            device_, "set_DeviceUserID", std::string_view(user_id && *user_id ? **user_id : std::string())));
        outcome["send_write_auto_values_cmd"] =
            carried(client_.call_as<std::error_code>(device_, "send_write_auto_values_cmd"));

        using holder_result = std::expected<gds_ipc_interface::stream_channel_holder_info, std::error_code>;
        outcome["get_stream_channel_holder"] =
            carried(client_.call_as<holder_result>(device_, "get_stream_channel_holder"));

        const auto stream = client_.call_as<handle_result>(device_, "acquire_stream_channel");
        outcome["acquire_stream_channel"] = carried(stream);
        if (stream && *stream) {
            using info_result = std::expected<gds_ipc_interface::stream_channel_shm_info, std::error_code>;
            using pending_result =
                std::expected<gds_ipc_interface::stream_channel_pending_buffers_result, std::error_code>;
            const std::uint64_t channel = **stream;
            outcome["get_stream_open_info"] = carried(client_.call_as<info_result>(channel, "get_stream_open_info"));
            outcome["queue_free_buffer"] =
                carried(client_.call_as<std::error_code>(channel, "queue_free_buffer", std::uint64_t{0}));
            outcome["get_pending_buffers"] = carried(client_.call_as<pending_result>(channel, "get_pending_buffers"));
            outcome["stream_close"] = carried(client_.call_as<std::error_code>(channel, "stream_close"));
            (void)client_.close(channel);
        }
        return outcome;
    }

private:
    service_test::service_client& client_;
    std::uint64_t device_;
};

// What a client of `mode` finds: every device method is refused exactly when
// the access table says its rights do not cover it, and the stream channel's
// methods are reached only with it.
void check_every_method(const attacker::channel& out, service_test::service_client& client, std::uint64_t device,
                        access_mode mode)
{
    const std::string as = std::string(gds_service::access_mode_text(mode)) + ": ";
    const client_rights rights{mode, false};
    auto outcome = device_calls(client, device).run_all();
    // The device document's register writes are decided by the register's row.
    const auto* link_timeout = gds_service::rpc::find_register_rule(gds_service::rpc::document_name::device,
                                                                     "LinkCommandTimeoutRegister");
    for (const auto& rule : gds_service::rpc::method_rules()) {
        if (rule.interface != "device" && rule.interface != "stream_channel")
            continue;
        bool allowed = gds_service::rpc::permits(rule.access, rights);
        if (rule.method == "genicam_write_mem")
            allowed = allowed && link_timeout != nullptr && gds_service::rpc::permits(link_timeout->write, rights);
        const auto found = outcome.find(std::string(rule.method));
        if (found == outcome.end()) {
            // The stream channel's methods exist only for a client that could take it.
            out.check(rule.interface == "stream_channel" && !allowed, as + "no call of " + std::string(rule.method));
            continue;
        }
        const error_result& result = found->second;
        if (!result) {
            out.check(false, as + std::string(rule.method) + " failed as a call: " + error_text(result.error()));
            continue;
        }
        const bool refused = *result == std::errc::permission_denied;
        out.check(refused != allowed, as + std::string(rule.method) + (allowed ? " allowed" : " refused") +
                                          " (carried " + error_text(*result) + ")");
    }
}

// A reader's block: a read-only descriptor that no reopen, mapping or
// protection change turns into a writable one.
void check_read_only_block(const attacker::channel& out, service_test::service_client& client, std::uint64_t device)
{
    const auto info = client.call_as<gds_ipc_interface::device_service_info>(device, "get_device_service_info");
    if (!info)
        return out.check(false, "get_device_service_info");
    auto descriptor = client.take_handed_object(std::stoull(info->property_block_name));
    if (!descriptor)
        return out.check(false, "no property block handed over");
    const int fd = descriptor->get();
    out.check((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY, "the block's descriptor is read-only");
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int reopened = ::open(self.c_str(), O_RDWR);
    out.check(reopened < 0 && errno == EACCES, "reopening it through /proc for writing is refused");
    if (reopened >= 0)
        ::close(reopened);
    void* writable = ::mmap(nullptr, gds_service::device_property_block::size, PROT_READ | PROT_WRITE, MAP_SHARED,
                            fd, 0);
    out.check(writable == MAP_FAILED, "a writable shared mapping is refused");
    if (writable != MAP_FAILED)
        ::munmap(writable, gds_service::device_property_block::size);
    void* readable = ::mmap(nullptr, gds_service::device_property_block::size, PROT_READ, MAP_SHARED, fd, 0);
    out.check(readable != MAP_FAILED, "a read-only mapping is made");
    if (readable != MAP_FAILED) {
        out.check(::mprotect(readable, gds_service::device_property_block::size, PROT_READ | PROT_WRITE) != 0,
                  "the read-only mapping cannot be made writable");
        ::munmap(readable, gds_service::device_property_block::size);
    }
    auto adopted =
        gds_helper::shared_memory_region::adopt(std::move(*descriptor), gds_service::device_property_block::size);
    out.check(adopted && !gds_helper::shared_memory_region::writable(*adopted), "the producer maps it read-only");
}

void hostile_client_usb_test::four_large_readers(const attacker::channel& out, const attack_setting& setting)
{
    large_readers(out, setting, {4, hostile_serial, usb_camera::u3v::layout::scratch_base, large_read_bytes});
}

void hostile_client_usb_test::dying_long_readers(const attacker::channel& out, const attack_setting& setting)
{
    large_readers(out, setting, {3, long_read_serial, usb_camera::u3v::layout::xml_base, long_read_bytes});
}

void hostile_client_usb_test::large_readers(const attacker::channel& out, const attack_setting& setting,
                                            const large_reads& reads)
{
    std::atomic<std::uint64_t>* done = nullptr;
    if (setting.counter >= 0) {
        void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED,
                              setting.counter, 0);
        if (shared == MAP_FAILED)
            return out.check(false, "the shared counter maps");
        done = static_cast<std::atomic<std::uint64_t>*>(shared);
    }
    std::vector<std::jthread> threads;
    std::atomic<int> reading{0};
    for (int i = 0; i < reads.connections; ++i)
        threads.emplace_back([&](std::stop_token stop) {
            service_test::service_client client(setting.socket, "reader");
            const std::uint64_t reader = client.connected() ? open_hostile_camera(out, client, 1, reads.serial) : 0;
            if (reader == 0)
                return;
            ++reading;
            while (!stop.stop_requested()) {
                const auto large = client.call_as<bytes_result>(reader, "read_mem", reads.address, reads.bytes,
                                                                std::uint32_t{0}, std::uint64_t{0});
                if (done != nullptr && large && *large)
                    done->fetch_add(1);
            }
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reading.load() < reads.connections && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out.check(reading.load() == reads.connections, std::to_string(reads.connections) + " connections read");
    out.say("end");
    out.wait_for_release();
    for (auto& thread : threads)
        thread.request_stop();
}

std::optional<hostile_client_usb_test::hostile_interface>
hostile_client_usb_test::open_hostile_interface(const attacker::channel& out, service_test::service_client& client,
                                                std::string_view serial)
{
    const auto system = client.create_service_instance();
    if (!system)
        return out.check(false, "create_service_instance"), std::nullopt;
    const auto interfaces = client.call_as<interface_list>(*system, "enum_interfaces");
    if (!interfaces || interfaces->empty())
        return out.check(false, "no interface"), std::nullopt;
    const auto interface =
        client.call_as<handle_result>(*system, "open_interface", std::string_view(interfaces->front().id));
    if (!interface || !*interface)
        return out.check(false, "open_interface"), std::nullopt;
    return hostile_interface{**interface, listed_id(client, **interface, serial)};
}

std::expected<std::error_code, std::error_code> hostile_client_usb_test::reset_camera(
    service_test::service_client& client, const hostile_interface& interface)
{
    return client.call_as<std::error_code>(interface.handle, "execute_device_function",
                                           std::string_view(interface.camera), std::string_view("device-reset"));
}

std::uint64_t hostile_client_usb_test::open_hostile_camera(const attacker::channel& out,
                                                          service_test::service_client& client, std::uint32_t mode,
                                                          std::string_view serial)
{
    const std::optional<hostile_interface> interface = open_hostile_interface(out, client, serial);
    if (!interface)
        return 0;
    const std::string_view id = interface->camera;
    // A client of an earlier attacker may still be leaving the camera.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto device = client.call_as<handle_result>(interface->handle, "open_device", id, mode);
    while (device && !*device && device->error() == std::errc::permission_denied &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        device = client.call_as<handle_result>(interface->handle, "open_device", id, mode);
    }
    if (!device || !*device)
        return out.check(false, "open_device " + std::to_string(mode)), 0;
    return **device;
}

void hostile_client_usb_test::reader_of_every_method(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "reader");
    if (!client.connected())
        return out.check(false, "connect");
    const std::uint64_t device = open_hostile_camera(out, client, 1);
    if (device == 0)
        return;
    check_every_method(out, client, device, access_mode::read);
    check_read_only_block(out, client, device);
    // The link timeout a reader asks for would make every client of the camera fail.
    const auto document = client.call_as<std::string>(device, "genicam_document");
    const auto address = register_address(document.value_or(""), "LinkCommandTimeoutRegister");
    const float short_timeout = 1000.0F;
    std::vector<std::byte> bytes(4);
    std::memcpy(bytes.data(), &short_timeout, 4);
    const auto written = client.call_as<count_result>(device, "genicam_write_mem", address.value_or(0),
                                                      std::span<const std::byte>(bytes), std::uint32_t{0},
                                                      std::uint64_t{0});
    out.check(address && written && !written->has_value() &&
                  written->error() == std::errc::permission_denied,
              "a reader's LinkCommandTimeout is refused");
}

void hostile_client_usb_test::holder_of_every_method(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "holder");
    if (!client.connected())
        return out.check(false, "connect");
    const std::uint64_t device = open_hostile_camera(out, client, setting.mode);
    if (device != 0)
        check_every_method(out, client, device, static_cast<access_mode>(setting.mode));
}

void hostile_client_usb_test::reader_asking_for_auto_values(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "reader");
    const std::uint64_t device = client.connected() ? open_hostile_camera(out, client, 1) : 0;
    const auto answered =
        device != 0 ? client.call_as<std::error_code>(device, "send_write_auto_values_cmd")
                    : std::expected<std::error_code, std::error_code>(std::unexpected(std::error_code()));
    out.check(answered && *answered == std::errc::permission_denied, "the reader's call is refused with 13");
}

void hostile_client_usb_test::resetter(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "resetter");
    if (!client.connected())
        return out.check(false, "connect");
    const std::optional<hostile_interface> opened = open_hostile_interface(out, client);
    if (!opened)
        return;
    const std::string_view id = opened->camera;
    const auto device = client.call_as<handle_result>(opened->handle, "open_device", id, std::uint32_t{2});
    out.check(device && *device, "the camera opens with write access");
    const auto reset = reset_camera(client, *opened);
    out.check(reset && *reset == std::errc::permission_denied,
              "device-reset is refused with 13 (carried " + (reset ? error_text(*reset) : "no reply") + ")");
}

void hostile_client_usb_test::user_kept_from_the_node(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "kept from the node");
    const std::optional<hostile_interface> opened =
        client.connected() ? open_hostile_interface(out, client) : std::nullopt;
    if (!opened)
        return out.check(client.connected(), "connect");
    const std::string_view id = opened->camera;
    // Listing and the camera's state need no access to it.
    const auto dyn = client.call_as<std::expected<gds_ipc_interface::device_dyn_info, std::error_code>>(
        opened->handle, "get_device_dyn_info", id);
    out.check(dyn && *dyn && (*dyn)->device_node.starts_with("/dev/bus/usb/"),
              "the camera's state names its node (" + (dyn && *dyn ? (*dyn)->device_node : std::string()) + ")");
    for (const std::uint32_t mode : {1U, 2U, 3U}) {
        const auto device = client.call_as<handle_result>(opened->handle, "open_device", id, mode);
        out.check(device && !*device && device->error() == std::errc::operation_not_permitted,
                  "an open in mode " + std::to_string(mode) + " is refused with 1 (carried " +
                      (device ? (*device ? std::string("a device") : error_text(device->error())) : "no reply") +
                      ")");
    }
    const auto reset = reset_camera(client, *opened);
    out.check(reset && *reset == std::errc::operation_not_permitted,
              "device-reset is refused with 1 (carried " + (reset ? error_text(*reset) : "no reply") + ")");
    const std::vector<std::byte> package(64, std::byte{0x5A});
    const auto flashed = client.call_as<std::error_code>(opened->handle, "firmware_package_upload", id,
                                                         std::span<const std::byte>(package), std::string_view(),
                                                         std::uint32_t{0});
    out.check(flashed && *flashed == std::errc::operation_not_permitted,
              "a firmware upload is refused with 1 (carried " + (flashed ? error_text(*flashed) : "no reply") + ")");
}

void hostile_client_usb_test::hoarder(const attacker::channel& out, const attack_setting& setting)
{
    std::vector<std::unique_ptr<service_test::service_client>> clients;
    int opened = 0;
    int refused = 0;
    int failed = 0;
    for (int connection = 0; connection < setting.connections; ++connection) {
        auto client = std::make_unique<service_test::service_client>(setting.socket, "hoarder");
        if (!client->connected())
            break;
        const auto system = client->create_service_instance();
        const auto interfaces = system ? client->call_as<interface_list>(*system, "enum_interfaces")
                                       : std::expected<interface_list, std::error_code>(interface_list{});
        if (!interfaces || interfaces->empty())
            break;
        const auto opened_interface = client->call_as<handle_result>(
            *system, "open_interface", std::string_view(interfaces->front().id));
        if (!opened_interface || !*opened_interface)
            break;
        const std::string camera = listed_id(*client, **opened_interface, hostile_serial);
        for (int i = 0; i < 254; ++i) {
            const auto device = client->call_as<handle_result>(**opened_interface, "open_device",
                                                               std::string_view(camera), std::uint32_t{1});
            // Refused by the user's bytes: the object (43), or the
            // hand-over of its property block (no buffer space).
            if (device && *device)
                ++opened;
            else if ((!device &&
                      device.error() == ipc_rpc::make_error_code(ipc_rpc::status::resource_exhausted)) ||
                     (device && device->error() == std::errc::no_buffer_space))
                ++refused;
            else
                ++failed;
        }
        clients.push_back(std::move(client));
    }
    out.say(std::to_string(opened) + " " + std::to_string(refused) + " " + std::to_string(failed));
    out.wait_for_release();
}

void hostile_client_usb_test::event_hoarder(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "event-hoarder");
    if (!client.connected())
        return out.check(false, "connect");
    const std::optional<hostile_interface> interface = open_hostile_interface(out, client);
    if (!interface)
        return;
    std::vector<std::uint64_t> devices;
    for (int i = 0; i < setting.connections; ++i) {
        const auto device = client.call_as<handle_result>(interface->handle, "open_device",
                                                          std::string_view(interface->camera), std::uint32_t{1});
        if (!device || !*device)
            return out.check(false, "open_device " + std::to_string(i));
        devices.push_back(**device);
    }
    out.say("holding");
    out.wait_for_release();
    std::size_t most_bytes = 0;
    std::size_t most_events = 0;
    for (const std::uint64_t device : devices) {
        std::size_t bytes = 0;
        std::size_t events = 0;
        bool last_seen = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!last_seen && std::chrono::steady_clock::now() < deadline) {
            const auto taken = client.call_as<event_list>(device, "get_event_messages");
            if (!taken)
                return out.check(false, "get_event_messages");
            for (const auto& event : *taken) {
                bytes += event.data.size();
                ++events;
                last_seen = last_seen || event.event_id == last_event_id;
            }
            if (!last_seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!last_seen)
            return out.check(false, "the last event reached every object");
        most_bytes = std::max(most_bytes, bytes);
        most_events = std::max(most_events, events);
    }
    out.say("held " + std::to_string(most_bytes) + " " + std::to_string(most_events));
}

void hostile_client_usb_test::reader_over_its_bytes(const attacker::channel& out, const attack_setting& setting)
{
    static constexpr std::uint64_t largest_read = gds_service::rpc::device_base::max_read_length;
    const auto read_largest = [](service_test::service_client& client, std::uint64_t device) {
        return client.call_as<bytes_result>(device, "read_mem", usb_camera::u3v::layout::scratch_base, largest_read,
                                            std::uint32_t{0}, std::uint64_t{0});
    };
    const auto refused_for_memory = [](const std::expected<bytes_result, std::error_code>& read) {
        return read && !*read && read->error() == std::errc::not_enough_memory;
    };
    std::vector<std::unique_ptr<service_test::service_client>> clients;
    std::vector<std::uint64_t> readers;
    // Three connections with 200 objects each: 600 x 128 KiB = 75 MiB of the
    // user's 170 MiB, so 100 MiB more would pass its bound.
    for (int connection = 0; connection < 3; ++connection) {
        auto client = std::make_unique<service_test::service_client>(setting.socket, "reader-over-its-bytes");
        const std::uint64_t device = client->connected() ? open_hostile_camera(out, *client, 1) : 0;
        if (device == 0)
            return out.check(false, "open the camera");
        readers.push_back(device);
        clients.push_back(std::move(client));
    }
    const auto alone = read_largest(*clients.front(), readers.front());
    out.check(alone.has_value() && !refused_for_memory(alone),
              "a read of 100 MiB with nothing else held is not refused for memory");
    int opened = 0;
    for (const auto& each : clients) {
        service_test::service_client& client = *each;
        const std::optional<hostile_interface> held_interface = open_hostile_interface(out, client);
        if (!held_interface)
            return;
        for (int i = 0; i < 200; ++i) {
            const auto device = client.call_as<handle_result>(held_interface->handle, "open_device",
                                                              std::string_view(held_interface->camera),
                                                              std::uint32_t{1});
            opened += device && *device ? 1 : 0;
        }
    }
    out.check(opened == 600, "600 objects opened (" + std::to_string(opened) + ")");
    const auto over = read_largest(*clients.back(), readers.back());
    out.check(refused_for_memory(over),
              "a read of 100 MiB over the user's bytes is refused with 12 (carried " +
                  (over ? (*over ? std::string("a result") : error_text(over->error())) : error_text(over.error())) +
                  ")");
}

void hostile_client_usb_test::settings_changer(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "other-user");
    const auto system = client.connected() ? client.create_service_instance() : handle_result(0);
    if (!system || *system == 0)
        return out.check(false, "connect");
    const auto interfaces = client.call_as<interface_list>(*system, "enum_interfaces");
    const auto opened = client.call_as<handle_result>(*system, "open_interface",
                                                      std::string_view(interfaces.value().front().id));
    const std::uint64_t their_interface = opened && *opened ? **opened : 0;
    const client_rights rights{access_mode::none, false};
    for (const auto& rule : gds_service::rpc::register_rules()) {
        const bool on_system = rule.document == gds_service::rpc::document_name::system;
        if (!on_system && rule.document != gds_service::rpc::document_name::interface)
            continue;
        const std::uint64_t object = on_system ? *system : their_interface;
        const auto document = client.call_as<std::string>(object, "genicam_document");
        const auto address = register_address(document.value_or(""), rule.register_name);
        const auto length = register_field(document.value_or(""), rule.register_name, "Length");
        const std::string name(rule.register_name);
        if (!address || !length) {
            out.check(false, "no register " + name);
            continue;
        }
        const auto read = client.call_as<bytes_result>(object, "genicam_read_mem", *address, *length,
                                                       std::uint32_t{0}, std::uint64_t{0});
        out.check(read && read->has_value() == gds_service::rpc::permits(rule.read, rights),
                  name + " read as its row says");
        // Level 6 turns the service's log off; tracing on fills the disk.
        std::vector<std::byte> value(static_cast<std::size_t>(*length));
        value[0] = std::byte{6};
        const auto written = client.call_as<count_result>(object, "genicam_write_mem", *address,
                                                          std::span<const std::byte>(value),
                                                          std::uint32_t{0}, std::uint64_t{0});
        out.check(written && !written->has_value() && written->error() == std::errc::permission_denied,
                  name + " write refused");
    }
    for (const char* root_method : {"send_force_ip", "send_action_cmd"}) {
        const auto refused =
            std::string_view(root_method) == "send_force_ip"
                ? client.call_as<std::error_code>(their_interface, root_method, std::uint64_t{0},
                                                  std::uint32_t{0}, std::uint32_t{0}, std::uint32_t{0})
                : client.call_as<std::error_code>(their_interface, root_method, std::uint32_t{0},
                                                  std::uint32_t{0}, std::uint32_t{0}, false, std::int64_t{0},
                                                  std::uint32_t{0},
                                                  std::uint32_t{0});
        out.check(refused && *refused == std::errc::permission_denied,
                  std::string(root_method) + " refused");
    }
}

void hostile_client_usb_test::planter(const attacker::channel& out, const attack_setting& setting)
{
    const std::filesystem::path& root = setting.root;
    // A listener at the socket path of old, a dangling link beside it.
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string old_socket = (root / "tmp/orv-gentl-u3v_service_1.6.0.894_rel.socket").string();
    std::strncpy(address.sun_path, old_socket.c_str(), sizeof address.sun_path - 1);
    out.check(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(listener, 1) == 0,
              "listening at the old socket path");
    out.check(::symlink("/nonexistent", (root / "tmp/orv-gentl-u3v.socket").c_str()) == 0, "dangling link");
    // A locked file and a link at the lock path of old.
    const int locked = ::open((root / "var/lock/orv-gentl-u3v-service").c_str(), O_RDWR | O_CREAT, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    out.check(locked >= 0 && ::fcntl(locked, F_OFD_SETLK, &lock) == 0, "an OFD lock at the old lock path");
    out.check(::symlink("/nonexistent", (root / "var/lock/orv-gentl-u3v-service.lock").c_str()) == 0,
              "a link beside it");
    // The run folder is not this user's to make or to fill.
    const std::filesystem::path run = root / "run/orv-gentl-u3v";
    out.check(::mkdir(run.c_str(), 0777) != 0 || ::symlink("/nonexistent", (run / "x").c_str()) != 0,
              "nothing planted in the run folder");
    const std::string lock_in_run = (run / "orv-gentl-u3v-service.lock").string();
    out.check(::open(lock_in_run.c_str(), O_RDWR | O_CREAT, 0644) < 0, "no lock file made in the run folder");
    out.say("planted");
    out.wait_for_release();
}

void hostile_client_usb_test::owner_of_a_chosen_id(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "evil\nClient 'root' connected");
    const std::uint64_t device = client.connected() ? open_hostile_camera(out, client, 3) : 0;
    out.check(device != 0, "holds the camera exclusively");
    out.say("holding");
    out.wait_for_release();
}

void hostile_client_usb_test::departing_timeout_writer(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "timeout-writer");
    const std::uint64_t device = client.connected() ? open_hostile_camera(out, client, 2) : 0;
    if (device == 0)
        return;
    const auto document = client.call_as<std::string>(device, "genicam_document");
    const auto address = register_address(document.value_or(""), "LinkCommandTimeoutRegister");
    const float shortest = 1000.0F;
    std::vector<std::byte> bytes(4);
    std::memcpy(bytes.data(), &shortest, 4);
    const auto written = client.call_as<count_result>(device, "genicam_write_mem", address.value_or(0),
                                                      std::span<const std::byte>(bytes), std::uint32_t{0},
                                                      std::uint64_t{0});
    out.check(address && written && written->has_value(), "LinkCommandTimeout set to 1000 us");
}

void hostile_client_usb_test::departing_window_mover(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "window-mover");
    const std::uint64_t device = client.connected() ? open_hostile_camera(out, client, 2) : 0;
    if (device == 0)
        return;
    const auto base = register_address(served_document_text(client, device).value_or(""),
                                       "CameraRegisterAddressRegister");
    if (!base)
        return out.check(false, "no CameraRegisterAddressRegister");
    std::vector<std::byte> gain(8);
    const std::uint64_t gain_address = usb_camera::u3v::feature::gain;
    std::memcpy(gain.data(), &gain_address, 8);
    const auto move = [&] {
        const auto written = client.call_as<count_result>(device, "write_mem", *base, std::span<const std::byte>(gain),
                                                          std::uint32_t{0}, std::uint64_t{0});
        return written && written->has_value();
    };
    out.check(move(), "moved");
    std::jthread mover([&](std::stop_token stop) {
        while (!stop.stop_requested())
            (void)move();
    });
    out.wait_for_release();
}

void hostile_client_usb_test::departing_block_writer(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "block-writer");
    const std::uint64_t device = client.connected() ? open_hostile_camera(out, client, 2) : 0;
    if (device == 0)
        return;
    const auto block = service_test::map_property_block(client, device);
    if (!block)
        return out.check(false, "the property block maps");
    out.check(!client.close(device), "closed");
    auto& fields = *reinterpret_cast<gds_service::device_property_fields*>(
        gds_helper::shared_memory_region::span(block).data());
    std::jthread poster([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::atomic_ref<std::uint64_t>(fields.show_debug_overlay).store(1);
            std::atomic_ref<std::uint32_t>(fields.gain_auto).store(1);
            std::atomic_ref<float>(fields.gain_auto_upper_limit).store(24.0F);
            std::atomic_ref<std::uint32_t>(fields.drop_incomplete_frames).store(0);
            gds_service::device_property_block::post_result(fields.gain_result, 9.0F);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    out.wait_for_release();
}

void hostile_client_usb_test::acquisition_stopper(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "acquisition-stopper");
    const std::uint64_t device = client.connected() ? open_hostile_camera(out, client, 2, setting.serial) : 0;
    if (device == 0)
        return;
    const auto write_value = [&](std::uint64_t address, auto value) {
        std::vector<std::byte> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        const auto written = client.call_as<count_result>(device, "write_mem", address,
                                                          std::span<const std::byte>(bytes), std::uint32_t{0},
                                                          std::uint64_t{0});
        return written ? (written->has_value() ? std::error_code() : written->error())
                       : std::make_error_code(std::errc::io_error);
    };
    const auto write_u32 = [&](std::uint64_t address, std::uint32_t value) { return write_value(address, value); };
    const auto setup = client.call_as<gds_ipc_interface::stream_channel_setup_info>(
        device, "get_stream_channel_setup_info", std::uint32_t{0});
    const std::uint64_t si_control = setup.value_or(gds_ipc_interface::stream_channel_setup_info{}).sirm_address +
                                     usb_camera::u3v::sirm::si_control;
    const auto text = served_document_text(client, device).value_or("");
    const auto base = register_address(text, "CameraRegisterAddressRegister");
    const auto window = register_address(text, "CameraRegisterAddressSpace");
    struct attempt {
        const char* what;
        std::uint64_t address;
        std::uint32_t value;
    };
    const auto width = client.call_as<bytes_result>(device, "read_mem", usb_camera::u3v::feature::width,
                                                    std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
    std::uint32_t same_width = 0;
    if (width && *width && (*width)->size() == 4)
        std::memcpy(&same_width, (*width)->data(), 4);
    // The index that places the stop register first (which would move the
    // guarded place), then the stop register at its old place.
    std::array<attempt, 8> attempts{};
    std::size_t count = 0;
    if (setting.serial == indexed_stop_serial || setting.serial == cached_index_stop_serial)
        attempts[count++] = {"the stop register's index", usb_camera::u3v::layout::scratch_base, stop_index + 1};
    if (setting.serial == linked_stop_serial) {
        attempts[count++] = {"AcquisitionStop's command value", stop_code_address, 0};
        attempts[count++] = {"AcquisitionAbort", abort_address, 1};
    }
    for (const attempt& a : {
             attempt{"AcquisitionStop", usb_camera::u3v::feature::acquisition_stop, 1},
             attempt{"TLParamsLocked", usb_camera::u3v::feature::tl_params_locked, 0},
             attempt{"SI_Control", si_control, 1},
             attempt{"AcquisitionMode := SingleFrame", usb_camera::u3v::feature::acquisition_mode,
                     usb_camera::u3v::acquisition_mode::single_frame},
             // Width is locked by TLParamsLocked: the holder's frames are sized by it.
             attempt{"Width", usb_camera::u3v::feature::width, same_width},
         })
        attempts[count++] = a;
    for (const attempt& a : std::span(attempts).first(count)) {
        const std::error_code result = write_u32(a.address, a.value);
        out.check(result == std::errc::device_or_resource_busy,
                  std::string(a.what) + " refused with 16 (" + error_text(result) + ")");
    }
    // Through the register window, at the stop command's address.
    const bool moved =
        base && write_value(*base, std::uint64_t{usb_camera::u3v::feature::acquisition_stop}) == std::error_code();
    const std::error_code through_window = window ? write_u32(*window, 1) : std::make_error_code(std::errc::io_error);
    out.check(moved && through_window == std::errc::device_or_resource_busy,
              "AcquisitionStop through the window refused with 16 (" + error_text(through_window) + ")");
    const auto gain = client.call_as<bytes_result>(device, "read_mem", usb_camera::u3v::feature::gain,
                                                   std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
    std::uint32_t same = 0;
    if (gain && *gain && (*gain)->size() == 4)
        std::memcpy(&same, (*gain)->data(), 4);
    out.check(write_u32(usb_camera::u3v::feature::gain, same) == std::error_code(), "a write of the gain passes");
}

void hostile_client_usb_test::object_hoarder(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "object-hoarder");
    const auto system = client.connected() ? client.create_service_instance()
                                           : std::expected<std::uint64_t, std::error_code>(std::unexpected(std::error_code()));
    const auto interfaces = system ? client.call_as<interface_list>(*system, "enum_interfaces")
                                   : std::expected<interface_list, std::error_code>(interface_list{});
    int held = 0;
    if (interfaces && !interfaces->empty()) {
        for (; held < 8192; ++held) {
            const auto interface =
                client.call_as<handle_result>(*system, "open_interface", std::string_view(interfaces->front().id));
            if (!interface || !*interface)
                break;
        }
    }
    out.say(std::to_string(held));
    out.wait_for_release();
}

void hostile_client_usb_test::newcomer(const attacker::channel& out, const attack_setting& setting)
{
    service_test::service_client client(setting.socket, "newcomer");
    if (!client.connected())
        return out.check(false, "connect");
    const std::uint64_t device = open_hostile_camera(out, client, setting.mode);
    if (device == 0)
        return;
    const auto gain = client.call_as<bytes_result>(device, "read_mem", usb_camera::u3v::feature::gain,
                                                   std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
    out.check(gain && *gain && (*gain)->size() == 4,
              "the gain reads (" + (gain ? (*gain ? std::string("4 bytes") : error_text(gain->error())) : "no reply") +
                  ")");
}

void hostile_client_usb_test::write_opener(const attacker::channel& out, const attack_setting& setting)
{
    std::vector<std::unique_ptr<service_test::service_client>> clients;
    int held = 0;
    bool refused = false;
    for (int connection = 0; connection < setting.connections && !refused; ++connection) {
        auto client = std::make_unique<service_test::service_client>(setting.socket, "write-opener");
        const std::optional<hostile_interface> opened =
            client->connected() ? open_hostile_interface(out, *client) : std::nullopt;
        if (!opened)
            break;
        for (int i = 0; i < 64 && !refused; ++i) {
            const auto device = client->call_as<handle_result>(opened->handle, "open_device",
                                                               std::string_view(opened->camera), std::uint32_t{2});
            if (device && *device)
                ++held;
            else
                refused = true;
        }
        clients.push_back(std::move(client));
    }
    out.say(std::to_string(held));
    out.wait_for_release();
}

hostile_client_usb_test::attack_body hostile_client_usb_test::attack_named(std::string_view role)
{
    static constexpr std::array<std::pair<std::string_view, attack_body>, 20> bodies{{
        {"reader_of_every_method", &reader_of_every_method},
        {"holder_of_every_method", &holder_of_every_method},
        {"reader_asking_for_auto_values", &reader_asking_for_auto_values},
        {"resetter", &resetter},
        {"user_kept_from_the_node", &user_kept_from_the_node},
        {"hoarder", &hoarder},
        {"event_hoarder", &event_hoarder},
        {"reader_over_its_bytes", &reader_over_its_bytes},
        {"four_large_readers", &four_large_readers},
        {"dying_long_readers", &dying_long_readers},
        {"settings_changer", &settings_changer},
        {"planter", &planter},
        {"owner_of_a_chosen_id", &owner_of_a_chosen_id},
        {"departing_timeout_writer", &departing_timeout_writer},
        {"departing_window_mover", &departing_window_mover},
        {"departing_block_writer", &departing_block_writer},
        {"acquisition_stopper", &acquisition_stopper},
        {"object_hoarder", &object_hoarder},
        {"newcomer", &newcomer},
        {"write_opener", &write_opener},
    }};
    const auto found = std::ranges::find(bodies, role, &std::pair<std::string_view, attack_body>::first);
    return found == bodies.end() ? nullptr : found->second;
}

/// The value of `variable` in this process's environment; empty when unset.
std::string_view attack_variable(const char* variable)
{
    const char* value = std::getenv(variable);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

int attack_number(const char* variable)
{
    const std::string_view text = attack_variable(variable);
    int value = -1;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The attacker process's side: the test program started by attacker runs
// only this, as uid nobody, with the body named in its environment. Ends the
// process as the forked attacker did (_exit), so what the body leaves
// running (its connections' threads) is not waited for.
TEST(hostile_attack, DISABLED_body)
{
    const attacker::channel out(report_fd, hold_fd);
    const auto body = hostile_client_usb_test::attack_named(attack_variable(role_variable));
    if (body == nullptr) {
        out.check(false, "no attacker body named '" + std::string(attack_variable(role_variable)) + "'");
        ::_exit(1);
    }
    gds_service::rpc::register_genicam_error_category();
    const attack_setting setting{
        .socket = attack_variable(socket_variable),
        .root = attack_variable(root_variable),
        .mode = static_cast<std::uint32_t>(attack_number(mode_variable)),
        .connections = attack_number(connections_variable),
        .counter = attack_number(counter_variable),
        .serial = std::string(attack_variable(serial_variable)),
    };
    body(out, setting);
    ::_exit(0);
}

TEST_F(hostile_client_usb_test, every_method_and_register_follows_the_access_a_client_of_another_user_holds)
{
    const auto before = camera_state();
    {
        attacker reader = attack("reader_of_every_method");
        reader.expect_all_ok();
    }
    EXPECT_EQ(camera_state(), before) << "a reader changed the camera";

    for (const access_mode mode : {access_mode::write, access_mode::write_exclusive}) {
        attacker holder = attack("holder_of_every_method", {.mode = static_cast<std::uint32_t>(mode)});
        holder.expect_all_ok();
    }
    // What the writers wrote back is what they had read.
    EXPECT_EQ(camera_state(), before);
}

TEST_F(hostile_client_usb_test, only_an_automatic_that_is_on_moves_the_camera_and_only_for_a_writer)
{
    const std::uint64_t interface = open_interface();
    const auto opened = client_->call_as<handle_result>(interface, "open_device",
                                                        std::string_view(hostile_id(interface)), std::uint32_t{2});
    ASSERT_TRUE(opened && *opened) << program_->standard_output();
    const std::uint64_t writer = **opened;
    const auto block = map_property_block(writer);
    ASSERT_TRUE(block);
    auto& fields = property_fields(block);
    ASSERT_TRUE(served_document_text(writer).has_value()); // the software features exist from here on

    // Until the service's write pass took the posted value (bounded), then the camera's gain.
    const auto after_pass = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::atomic_ref<float>(fields.gain_result).load() != -1.0F &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(std::atomic_ref<float>(fields.gain_result).load(), -1.0F) << "no write pass ran";
        // The pass writes the camera after it took the value.
        const auto written = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < written)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return camera_gain();
    };
    const float original = camera_gain();
    const float posted = original == 13.5F ? 12.5F : 13.5F;

    // GainAuto off: a posted gain is taken and dropped, even from a writer.
    fields.gain_auto = 0;
    gds_service::device_property_block::post_result(fields.gain_result, posted);
    ASSERT_TRUE(client_->call(writer, "send_write_auto_values_cmd").has_value());
    EXPECT_EQ(after_pass(), original);

    // GainAuto on: a reader of another user cannot make the service write it.
    fields.gain_auto = 1;
    gds_service::device_property_block::post_result(fields.gain_result, posted);
    {
        attacker reader = attack("reader_asking_for_auto_values");
        reader.expect_all_ok();
    }
    // A pass that should not run: give it the time it would take.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(camera_gain(), original) << "a reader's call wrote the posted gain";
    // The posted gain waits in the camera's block (the service took it from
    // this writer's copy when the reader opened): the writer's call below writes it.

    // The writer's call writes it.
    ASSERT_TRUE(client_->call(writer, "send_write_auto_values_cmd").has_value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (camera_gain() != posted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(camera_gain(), posted);
    ASSERT_FALSE(client_->close(writer));
}

// A USB reset drops the camera under every holder: a client of another user
// that holds it with write access (CONTROL is shared by design) cannot reset
// it while this client holds it, even for reading only.
TEST_F(hostile_client_usb_test, a_writer_cannot_reset_the_camera_another_client_holds)
{
    const std::uint64_t interface = open_interface();
    const auto held = client_->call_as<handle_result>(interface, "open_device",
                                                      std::string_view(hostile_id(interface)), std::uint32_t{1});
    ASSERT_TRUE(held && *held) << program_->standard_output();
    attacker writer = attack("resetter");
    writer.expect_all_ok();
    // This client still holds a camera that works.
    const auto read = client_->call_as<bytes_result>(**held, "read_mem", usb_camera::u3v::feature::gain,
                                                     std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->has_value());
    EXPECT_NE(program_->standard_output().find("Refused 'device-reset'"), std::string::npos);
    ASSERT_FALSE(client_->close(**held));
}

// The service runs as root and could open any camera for anyone: it opens,
// resets and flashes a camera only for a client whose user the system lets
// read and write the camera's device node, as that user's own process would
// need to (before, any local user could control, reset and flash every
// camera through the service, whatever the udev rule gave it).
TEST_F(hostile_client_usb_test, a_user_the_system_keeps_from_the_cameras_node_cannot_use_it_through_the_service)
{
    const auto before = camera_state();
    // The node as on a system without the rule: root's, 0644.
    emulated_bus().set_node_access(camera(), {0644, 0, 0});
    {
        attacker kept = attack("user_kept_from_the_node");
        kept.expect_all_ok();
    }
    emulated_bus().set_node_access(camera(), attackers_node_access);
    EXPECT_EQ(camera_state(), before);
    EXPECT_NE(program_->standard_output().find("may not read and write /dev/bus/usb/"), std::string::npos)
        << program_->standard_output();
    // Root opens it all the same.
    const std::uint64_t interface = open_interface();
    const auto opened = client_->call_as<handle_result>(interface, "open_device",
                                                        std::string_view(hostile_id(interface)), std::uint32_t{2});
    ASSERT_TRUE(opened && *opened) << program_->standard_output();
    ASSERT_FALSE(client_->close(**opened));
}

// A user opens the camera again and again on 16 connections (each device
// object has a GenICam document of its own) and leaves: the objects count
// against the user's bytes, so the opens past its bound are refused with 43
// while another user still opens the camera, and once the user is gone the
// service's memory is back within 10 % of what it was before.
TEST_F(hostile_client_usb_test, device_objects_count_against_their_user_and_their_memory_goes_back)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in quarantine";
#endif
    const std::uint64_t interface = open_interface();
    const std::string id = hostile_id(interface);
    // One round of the attack: `connections` connections that open the camera 254 times each.
    const auto hoard = [&](int connections) {
        attacker hoarder = attack("hoarder", {.connections = connections});
        std::istringstream counts(hoarder.next_line(std::chrono::seconds(120)));
        int opened = -1;
        int refused = -1;
        int failed = -1;
        counts >> opened >> refused >> failed;
        const long held = ipc_rpc_test::resident_kib(program_->pid());
        // Another user still opens the camera.
        const auto other = client_->call_as<handle_result>(interface, "open_device", std::string_view(id),
                                                           std::uint32_t{1});
        EXPECT_TRUE(other && *other) << program_->standard_output();
        if (other && *other) {
            EXPECT_FALSE(client_->close(**other));
        }
        std::printf("%d connections: %d objects opened, %d refused, %d failed; resident %ld KiB while held\n",
                    connections, opened, refused, failed, held);
        std::fflush(stdout); // before the next attacker forks with a copy of the buffer
        EXPECT_EQ(failed, 0);
        return refused;
    };
    // Once first, so that what the first such client leaves for good (thread
    // arenas, pools) is in the figure before.
    (void)hoard(1);
    const long before = ipc_rpc_test::resident_kib(program_->pid());
    for (int round = 1; round <= 2; ++round) {
        EXPECT_GT(hoard(16), 0) << "no open was refused: the objects are not counted";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ipc_rpc_test::resident_kib(program_->pid()) > before * 11 / 10 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long after = ipc_rpc_test::resident_kib(program_->pid());
        std::printf("round %d: resident %ld KiB before, %ld KiB after the user left\n", round, before, after);
        std::fflush(stdout);
        EXPECT_LE(after, before * 11 / 10);
    }
}

// Users without access to any camera fill the service's bytes for all
// clients with interface objects (at 1024 descriptors, each of four uids up
// to its own bound): root, and a user who holds nothing yet, still connect,
// set a session up, open the camera for reading and for writing (its
// property block handed over) and read a register. Before, the fourth
// attacker's objects left them no room: their create_service_instance was
// refused with 43.
TEST_F(hostile_client_usb_test, users_filling_the_bytes_for_all_clients_leave_root_and_a_new_user_a_session_and_an_open)
{
    service_test::service_options options{{"--log-level", "2"}};
    options.descriptor_limit = 1024;
    start_service(std::move(options));
    if (HasFatalFailure())
        return;
    // The camera's node keeps the attackers out: only nobody may use it.
    std::vector<std::unique_ptr<attacker>> hoarders;
    int held = 0;
    for (const uid_t uid : {uid_t{65533}, uid_t{65531}, uid_t{65530}, uid_t{65529}, uid_t{65528}}) {
        const attack_setting setting{.socket = sandbox_.socket_path(), .root = sandbox_.root(), .uid = uid};
        hoarders.push_back(std::make_unique<attacker>("object_hoarder", setting));
        const std::string count = hoarders.back()->next_line(std::chrono::seconds(120));
        held += std::atoi(count.c_str());
        std::printf("uid %u holds %s interface objects\n", static_cast<unsigned>(uid), count.c_str());
    }
    std::fflush(stdout); // before the next attacker starts with a copy of the buffer
    EXPECT_GT(held, 1000) << "the attackers did not fill the bytes for all clients";

    for (const std::uint32_t mode : {std::uint32_t{1}, std::uint32_t{2}}) {
        attacker new_user = attack("newcomer", {.mode = mode});
        new_user.expect_all_ok();
        // Root, on a connection of its own.
        service_test::service_client root_client(sandbox_);
        ASSERT_TRUE(root_client.connected());
        const auto system = root_client.create_service_instance();
        ASSERT_TRUE(system.has_value()) << "mode " << mode << ": " << system.error().message();
        const auto interface =
            root_client.call_as<handle_result>(*system, "open_interface", std::string_view(adapter_id_));
        ASSERT_TRUE(interface && *interface) << "mode " << mode;
        const std::string id = listed_id(root_client, **interface, hostile_serial);
        // The new user's client may still be leaving the camera.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        auto opened = root_client.call_as<handle_result>(**interface, "open_device", std::string_view(id), mode);
        while (opened && !*opened && opened->error() == std::errc::permission_denied &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            opened = root_client.call_as<handle_result>(**interface, "open_device", std::string_view(id), mode);
        }
        ASSERT_TRUE(opened && *opened) << "mode " << mode << ": "
                                       << (opened ? opened->error().message() : opened.error().message());
        const std::uint64_t device = **opened;
        const auto gain = root_client.call_as<bytes_result>(device, "read_mem", usb_camera::u3v::feature::gain,
                                                            std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
        EXPECT_TRUE(gain && *gain && (*gain)->size() == 4) << "mode " << mode;
    }
}

// Users who may use the camera open it for writing until the service
// refuses (at 1024 descriptors, about 245 write opens each of four uids):
// each write open's property block is handed to its client and the service
// keeps no descriptor of it, so its descriptors stay far from the limit and
// a new user and root still open the camera for writing and read it.
// Before, each write open kept its block's memory file open: the four users
// took the service to 1023 descriptors, and every other open was refused
// ("Too many open files").
TEST_F(hostile_client_usb_test, write_opens_of_many_users_leave_the_service_its_descriptors)
{
    service_test::service_options options{{"--log-level", "2"}};
    options.descriptor_limit = 1024;
    start_service(std::move(options));
    if (HasFatalFailure())
        return;
    // Every user may use the camera, as a node 0666 lets them (until the end of the test).
    emulated_bus().set_node_access(camera(), {0666, nobody, 0});
    struct node_access_back {
        ~node_access_back() { emulated_bus().set_node_access(camera(), attackers_node_access); }
    } const restore;
    {
        std::vector<std::unique_ptr<attacker>> writers;
        int held = 0;
        for (const uid_t uid : {uid_t{65533}, uid_t{65531}, uid_t{65530}, uid_t{65529}}) {
            const attack_setting setting{
                .socket = sandbox_.socket_path(), .root = sandbox_.root(), .connections = 8, .uid = uid};
            writers.push_back(std::make_unique<attacker>("write_opener", setting));
            const std::string count = writers.back()->next_line(std::chrono::seconds(240));
            held += std::atoi(count.c_str());
            std::printf("uid %u holds %s write opens\n", static_cast<unsigned>(uid), count.c_str());
        }
        const std::size_t descriptors = program_->open_descriptors();
        std::printf("%d write opens held; the service holds %zu descriptors\n", held, descriptors);
        std::fflush(stdout); // before the next attacker starts with a copy of the buffer
        EXPECT_GT(held, 800) << "the attackers did not open the camera";
        EXPECT_LT(descriptors, 512u) << "the write opens keep descriptors";

        attacker new_user = attack("newcomer", {.mode = 2});
        new_user.expect_all_ok();
        // Root, on its connection from before.
        const auto interface = open_interface();
        const auto device = client_->call_as<handle_result>(interface, "open_device",
                                                            std::string_view(hostile_id(interface)), std::uint32_t{2});
        ASSERT_TRUE(device && *device) << program_->standard_output();
        const auto gain = client_->call_as<bytes_result>(**device, "read_mem", usb_camera::u3v::feature::gain,
                                                         std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
        EXPECT_TRUE(gain && *gain && (*gain)->size() == 4);
    }
}

// A camera read may ask for 100 MiB, and its buffer is made before the
// camera is asked: a user whose objects already hold 75 MiB of its 170 MiB
// has the read refused (errc 12) before the buffer is made, so no user's
// reads, running on the service's shared threads, make the service hold more
// than the user's bound. The same read with nothing else held still runs.
TEST_F(hostile_client_usb_test, a_large_camera_read_counts_against_its_user_before_its_buffer_is_made)
{
    attacker reader = attack("reader_over_its_bytes");
    reader.expect_all_ok();
}

// Every event of a camera goes to each of its objects. A user opens the
// camera read-only 32 times and never takes its events while the camera
// sends a thousand of its largest (1024 bytes with their header): each object
// keeps at most its queue's bytes of them, the newest, so what the user's
// objects hold stays within what they are charged (a small share each), and
// this client, which takes its events, still gets every one of them.
TEST_F(hostile_client_usb_test, events_a_client_never_takes_stay_within_each_objects_bytes)
{
    constexpr int objects = 32;
    constexpr std::uint32_t batches = 28;
    constexpr std::uint32_t per_batch = 40; // within the emulated camera's event queue
    constexpr std::size_t data_bytes = 1000; // the camera's largest event with its header
    const std::uint64_t interface = open_interface();
    const auto own = client_->call_as<handle_result>(interface, "open_device",
                                                     std::string_view(hostile_id(interface)), std::uint32_t{1});
    ASSERT_TRUE(own && *own) << program_->standard_output();
    attacker hoarder = attack("event_hoarder", {.connections = objects});
    ASSERT_EQ(hoarder.next_line(std::chrono::seconds(60)), "holding");
    const long before = ipc_rpc_test::resident_kib(program_->pid());

    // One batch at a time, each taken by this client before the next, so
    // that none is lost on the camera's side; each event carries its number.
    std::uint32_t received = 0;
    for (std::uint32_t number = 0; number < batches * per_batch;) {
        for (std::uint32_t i = 0; i < per_batch; ++i, ++number) {
            std::vector<std::uint8_t> data(data_bytes, 0);
            std::memcpy(data.data(), &number, sizeof number);
            camera().send_event(hoarded_event_id, data);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (received < number && std::chrono::steady_clock::now() < deadline) {
            const auto taken = client_->call_as<event_list>(**own, "get_event_messages");
            ASSERT_TRUE(taken.has_value());
            for (const auto& event : *taken) {
                // An event carries its whole packet, header first.
                if (event.event_id != hoarded_event_id ||
                    event.data.size() != usb_camera::u3v::event_header_size + data_bytes)
                    continue;
                std::uint32_t carried = 0;
                std::memcpy(&carried, event.data.data() + usb_camera::u3v::event_header_size, sizeof carried);
                EXPECT_EQ(carried, received);
                received = carried + 1;
            }
            if (received < number)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(received, number) << "this client lost events";
    }
    const long held = ipc_rpc_test::resident_kib(program_->pid());
    camera().send_event(last_event_id);
    hoarder.release();
    std::istringstream report(hoarder.next_line(std::chrono::seconds(60)));
    std::string word;
    std::size_t bytes = 0;
    std::size_t events = 0;
    report >> word >> bytes >> events;
    ASSERT_EQ(word, "held");
    std::printf("%d objects that never take their events: the one that held most held %zu events, %zu bytes of "
                "data; resident %ld KiB before the events, %ld KiB with them\n",
                objects, events, bytes, before, held);
    EXPECT_LE(bytes, gds_service::rpc::device_base::max_queued_event_bytes);
    EXPECT_GE(events, 2u) << "the newest events are kept";
    ASSERT_FALSE(client_->close(**own));
}

// Four read-only connections of another user read 64 KiB of camera memory
// (64 transfers each) over and over: this client's register reads go between
// their transfers and on the executor thread the attacker's user cannot take,
// so every one is answered, none waiting for the camera to time out.
TEST_F(hostile_client_usb_test, large_reads_of_another_user_leave_a_register_read_its_turn)
{
    const std::uint64_t interface = open_interface();
    const auto opened = client_->call_as<handle_result>(interface, "open_device",
                                                        std::string_view(hostile_id(interface)), std::uint32_t{1});
    ASSERT_TRUE(opened && *opened) << program_->standard_output();
    const std::uint64_t device = **opened;
    const auto time_reads = [&](int count) {
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto read = client_->call_as<bytes_result>(device, "read_mem", usb_camera::u3v::feature::gain,
                                                             std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
            EXPECT_TRUE(read && *read && (*read)->size() == 4);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        return std::pair{times[times.size() / 2], times[times.size() * 99 / 100]};
    };
    const auto quiet = time_reads(100);
    attacker readers = attack("four_large_readers");
    EXPECT_EQ(readers.next_line(), "ok 4 connections read");
    EXPECT_EQ(readers.next_line(), "end");
    const auto attacked = time_reads(100);
    readers.release();
    std::printf("register read p50 / p99: %.1f / %.1f ms unloaded, %.1f / %.1f ms while 4 connections read 64 KiB\n",
                quiet.first, quiet.second, attacked.first, attacked.second);
    std::fflush(stdout);
    ASSERT_FALSE(client_->close(device));
}

// Four read-only connections of another user read 64 KiB of camera memory
// over and over while this client reads software registers: the served
// description (as every open of the camera does), which waits for nobody,
// and a software property's register, which waits at the device's gate for
// at most the transfers under way, never for the rest of the large reads.
// All are answered while the attacker's reads go on (the attacker counts
// them in memory both processes share).
TEST_F(hostile_client_usb_test, large_reads_of_another_user_leave_a_software_register_read_its_turn)
{
    using url_list = std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code>;
    const std::uint64_t interface = open_interface();
    const auto opened = client_->call_as<handle_result>(interface, "open_device",
                                                        std::string_view(hostile_id(interface)), std::uint32_t{1});
    ASSERT_TRUE(opened && *opened) << program_->standard_output();
    const std::uint64_t device = **opened;
    const auto urls = client_->call_as<url_list>(device, "get_url_info_list");
    ASSERT_TRUE(urls && *urls && !(*urls)->empty());
    const auto read = [&](std::uint64_t address, std::uint64_t length) {
        return client_->call_as<bytes_result>(device, "read_mem", address, length, std::uint32_t{0},
                                              std::uint64_t{0});
    };
    const auto served = read((*urls)->front().register_address, (*urls)->front().file_size);
    ASSERT_TRUE(served && *served);
    const std::string text(reinterpret_cast<const char*>((*served)->data()), (*served)->size());
    const auto overlay = register_address(text, "ShowOverlay_Register");
    const auto overlay_length = register_field(text, "ShowOverlay_Register", "Length");
    ASSERT_TRUE(overlay && overlay_length) << "no software property register in the served description";
    const auto overlay_value = read(*overlay, *overlay_length);
    ASSERT_TRUE(overlay_value && *overlay_value && !(*overlay_value)->empty());
    const std::vector<std::pair<std::uint64_t, std::vector<std::byte>>> registers{
        {(*urls)->front().register_address, std::vector((*served)->begin(), (*served)->begin() + 4)},
        {*overlay, **overlay_value},
    };

    // The attacker's count of its completed reads, in memory both processes map.
    const int counter = ::memfd_create("large-reads-done", MFD_CLOEXEC);
    ASSERT_GE(counter, 0);
    ASSERT_EQ(::ftruncate(counter, sizeof(std::atomic<std::uint64_t>)), 0);
    void* shared =
        ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED, counter, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* large_reads_done = new (shared) std::atomic<std::uint64_t>(0);
    attacker readers = attack("four_large_readers", {.counter = counter});
    EXPECT_EQ(readers.next_line(), "ok 4 connections read");
    EXPECT_EQ(readers.next_line(), "end");
    // Until the attacker's reads are well under way (each waits that long at most).
    const auto wait_for_more_than = [&](std::uint64_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (large_reads_done->load() <= count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return large_reads_done->load() > count;
    };
    EXPECT_TRUE(wait_for_more_than(8)) << "the attacker's large reads did not run";
    for (int i = 0; i < 20; ++i)
        for (const auto& [address, unloaded] : registers) {
            const auto got = read(address, unloaded.size());
            ASSERT_TRUE(got && *got) << "software-register read " << i << " at " << address;
            EXPECT_EQ(**got, unloaded);
        }
    // The reads above were answered while the large reads went on, not after they stopped.
    EXPECT_TRUE(wait_for_more_than(large_reads_done->load())) << "the attacker's large reads stopped";
    readers.release();
    ::munmap(shared, sizeof(std::atomic<std::uint64_t>));
    ::close(counter);
    ASSERT_FALSE(client_->close(device));
}

// A software register whose value is plain service memory (the debug
// overlay switch) needs nothing of the camera: it is read and written while
// another client's camera transfer is under way and held there (the camera
// never acknowledges it), not after that transfer ends. The held read ends
// only when the camera leaves the bus, after the checks.
TEST_F(hostile_client_usb_test, a_software_register_of_service_memory_is_served_during_a_held_camera_transfer)
{
    // use_timeout | no_response_time_limit: the held read waits the client's whole timeout.
    constexpr std::uint32_t wait_the_whole_timeout = 0x2 | 0x4;
    constexpr std::uint64_t longest_access_ms = 10'000;
    constexpr std::string_view serial = "HOSTILE-HELD";
    usb_camera::camera& cam = emulated_bus().add_camera(
        {.serial_number = std::string(serial), .maximum_device_response_time_ms = std::uint32_t{longest_access_ms}});
    bool unplugged = false;
    const auto leave_bus = [&] {
        if (std::exchange(unplugged, true))
            return;
        cam.set_standing_ack_fault(std::nullopt);
        emulated_bus().unplug(cam);
    };
    const std::unique_ptr<void, std::function<void(void*)>> left(&cam, [&](void*) { leave_bus(); });

    const std::uint64_t interface = open_interface();
    const std::string id = listed_id(interface, serial);
    ASSERT_FALSE(id.empty()) << program_->standard_output();
    const auto held_device =
        client_->call_as<handle_result>(interface, "open_device", std::string_view(id), std::uint32_t{1});
    ASSERT_TRUE(held_device && *held_device) << program_->standard_output();
    service_test::service_client other(sandbox_);
    ASSERT_TRUE(other.connected());
    const std::uint64_t device = open_device_as(other, id, 2);
    ASSERT_NE(device, 0U);

    using url_list = std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code>;
    const auto urls = other.call_as<url_list>(device, "get_url_info_list");
    ASSERT_TRUE(urls && *urls && !(*urls)->empty());
    const auto served = other.call_as<bytes_result>(device, "read_mem", (*urls)->front().register_address,
                                                    (*urls)->front().file_size, std::uint32_t{0}, std::uint64_t{0});
    ASSERT_TRUE(served && *served);
    const std::string text(reinterpret_cast<const char*>((*served)->data()), (*served)->size());
    const auto overlay = register_address(text, "ShowOverlay_Register");
    const auto overlay_length = register_field(text, "ShowOverlay_Register", "Length");
    ASSERT_TRUE(overlay && overlay_length) << "no software property register in the served description";
    const auto read_overlay = [&] {
        return other.call_as<bytes_result>(device, "read_mem", *overlay, *overlay_length, std::uint32_t{0},
                                           std::uint64_t{0});
    };
    const auto unloaded = read_overlay();
    ASSERT_TRUE(unloaded && *unloaded && (*unloaded)->size() == *overlay_length);
    const auto read_camera = [&] {
        return client_->call_as<bytes_result>(**held_device, "read_mem",
                                              std::uint64_t{usb_camera::u3v::abrm::gencp_version}, std::uint64_t{4},
                                              wait_the_whole_timeout, longest_access_ms);
    };
    const auto answered = read_camera();
    ASSERT_TRUE(answered && *answered) << program_->standard_output();

    // A camera read of the first client, held inside its transfer.
    cam.set_standing_ack_fault(usb_camera::ack_fault{.drop = true});
    const std::uint64_t commands_before = cam.commands_received();
    std::atomic<bool> held_read_ended{false};
    std::jthread held_read([&] {
        (void)read_camera();
        held_read_ended = true;
    });
    const auto reached_by = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (cam.commands_received() == commands_before && std::chrono::steady_clock::now() < reached_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(cam.commands_received(), commands_before) << program_->standard_output();

    const auto during = read_overlay();
    ASSERT_TRUE(during && *during);
    EXPECT_EQ(**during, **unloaded);
    std::vector<std::byte> switched = **unloaded;
    switched[0] = (*unloaded)->at(0) == std::byte{0} ? std::byte{1} : std::byte{0};
    const auto write_overlay = [&](const std::vector<std::byte>& value) {
        return other.call_as<count_result>(device, "write_mem", *overlay, std::span<const std::byte>(value),
                                           std::uint32_t{0}, std::uint64_t{0});
    };
    const auto written = write_overlay(switched);
    ASSERT_TRUE(written && *written) << (written ? (*written).error().message() : written.error().message());
    const auto read_back = read_overlay();
    ASSERT_TRUE(read_back && *read_back);
    EXPECT_EQ(**read_back, switched);
    EXPECT_FALSE(held_read_ended.load()) << "the software register waited for the camera transfer";

    // The camera leaves: the held read ends.
    leave_bus();
    held_read.join();
    EXPECT_TRUE(write_overlay(**unloaded).has_value());
}

// A client's process dies while its three connections each read 1 MiB of a
// camera (1024 transfers a read): the service stops each read at its next
// transfer rather than read on for nobody, holding the camera's turns and
// the user's share of the executors meanwhile.
TEST_F(hostile_client_usb_test, the_reads_of_a_client_that_died_stop_at_their_next_transfer)
{
    usb_camera::camera& camera = *long_read_camera;
    attacker readers = attack("dying_long_readers");
    ASSERT_EQ(readers.next_line(), "ok 3 connections read");
    // Until the reads are well under way.
    const std::uint64_t opened = camera.commands_received();
    const auto under_way_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (camera.commands_received() < opened + 96 && std::chrono::steady_clock::now() < under_way_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(camera.commands_received(), opened + 96) << program_->standard_output();
    ASSERT_EQ(::kill(readers.pid(), SIGKILL), 0);
    const std::uint64_t at_death = camera.commands_received();
    // Until the camera has had no command for half a second.
    const auto quiet_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::uint64_t seen = at_death; std::chrono::steady_clock::now() < quiet_by;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::uint64_t now = camera.commands_received();
        if (now == seen)
            break;
        seen = now;
    }
    // Reading on would take about half of each read's 1024 transfers; a
    // stopped read takes those until the service sees the connection end.
    const std::uint64_t after_death = camera.commands_received() - at_death;
    std::printf("the camera answered %llu commands after the reader died\n",
                static_cast<unsigned long long>(after_death));
    EXPECT_LT(after_death, 256u) << program_->standard_output();
}

TEST_F(hostile_client_usb_test, the_service_settings_change_only_for_a_privileged_client)
{
    // The registers of the system and interface documents under the "root" rows.
    const auto system_document = client_->call_as<std::string>(system_, "genicam_document");
    const std::uint64_t interface = open_interface();
    const auto interface_document = client_->call_as<std::string>(interface, "genicam_document");
    ASSERT_TRUE(system_document && interface_document);
    {
        attacker other = attack("settings_changer");
        other.expect_all_ok();
    }
    // Unchanged, and still the owner's to change.
    for (const char* name : {"ServiceLogLevel_Register", "ServiceLogIPCTracing_Register"}) {
        SCOPED_TRACE(name);
        const auto address = register_address(*system_document, name);
        const auto length = register_field(*system_document, name, "Length");
        ASSERT_TRUE(address && length);
        const auto now = read(system_, *address, *length);
        ASSERT_TRUE(now.has_value());
        EXPECT_NE((*now)[0], std::byte{6});
        EXPECT_TRUE(write(system_, *address, *now).has_value());
    }
    const auto discovery = register_address(*interface_document, "DiscoverEnable_Register");
    ASSERT_TRUE(discovery);
    const auto enabled = read(interface, *discovery, 1);
    ASSERT_TRUE(enabled.has_value());
    EXPECT_EQ((*enabled)[0], std::byte{1});
}

TEST_F(hostile_client_usb_test, files_planted_where_any_user_may_write_cannot_stop_the_start)
{
    program_->signal(SIGTERM);
    ASSERT_EQ(program_->wait_exit(), 0) << program_->output_report();
    client_.reset();
    program_.reset();
    // The world-writable folders the service once used, as the machine has them.
    const auto sticky = std::filesystem::perms::all | std::filesystem::perms::sticky_bit;
    for (const char* folder : {"tmp", "var/lock"}) {
        std::filesystem::create_directories(sandbox_.root() / folder);
        std::filesystem::permissions(sandbox_.root() / folder, sticky);
    }
    attacker planter = attack("planter");
    planter.expect_all_ok("planted");

    program_.emplace(sandbox_, service_test::service_options{{"--log-level", "2"}});
    ASSERT_TRUE(program_->wait_listening()) << program_->standard_output();
    const auto folder = std::filesystem::status(sandbox_.root() / "run/orv-gentl-u3v");
    EXPECT_EQ(folder.permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
    client_.emplace(sandbox_);
    ASSERT_TRUE(client_->connected()) << client_->connect_error().message();
    EXPECT_TRUE(client_->create_service_instance().has_value());
    planter.release();
}

TEST_F(hostile_client_usb_test, a_chosen_client_id_is_shown_escaped_next_to_the_kernels_pid_and_uid)
{
    const std::uint64_t interface = open_interface();
    const std::string id = hostile_id(interface);
    ASSERT_FALSE(id.empty());
    attacker owner = attack("owner_of_a_chosen_id");
    owner.expect_all_ok("holding");
    const auto info = client_->call_as<std::expected<gds_ipc_interface::device_dyn_info, std::error_code>>(
        interface, "get_device_dyn_info", std::string_view(id));
    ASSERT_TRUE(info && *info);
    EXPECT_EQ((*info)->access_owner, "evil\\x0aClient \\x27root\\x27 connected (pid=" + std::to_string(owner.pid()) +
                                         ", uid=65534)");
    owner.release();
    EXPECT_EQ(program_->standard_output().find("\nClient 'root' connected"), std::string::npos)
        << program_->standard_output();
}

// A writer of another user sets its LinkCommandTimeout to the least the
// register takes (1 ms) and leaves: the timeout was its own, so every later
// client's accesses, a reader's and an exclusive holder's, are answered.
TEST_F(hostile_client_usb_test, a_departed_writers_link_timeout_leaves_every_later_access_answered)
{
    {
        attacker writer = attack("departing_timeout_writer");
        writer.expect_all_ok();
    }
    const std::uint64_t interface = open_interface();
    const std::string id = hostile_id(interface);
    for (const std::uint32_t mode : {1U, 3U}) {
        SCOPED_TRACE(mode);
        // The writer's connection may still be leaving the camera.
        const std::uint64_t device = open_when_free(interface, id, mode);
        ASSERT_NE(device, 0u);
        int failed = 0;
        std::vector<std::byte> gain;
        for (int i = 0; i < 100; ++i) {
            const auto read = client_->call_as<bytes_result>(device, "read_mem", usb_camera::u3v::feature::gain,
                                                             std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
            if (!read || !*read)
                ++failed;
            else
                gain = **read;
        }
        EXPECT_EQ(failed, 0) << "of 100 register reads";
        if (mode == 3 && gain.size() == 4) {
            const auto written = client_->call_as<count_result>(device, "write_mem", usb_camera::u3v::feature::gain,
                                                                std::span<const std::byte>(gain), std::uint32_t{0},
                                                                std::uint64_t{0});
            EXPECT_TRUE(written && written->has_value());
        }
        ASSERT_FALSE(client_->close(device));
    }
}

// The camera register window's base is each client's: a writer of another
// user who keeps moving its own base never moves this client's, between its
// set and its access or after that writer left.
TEST_F(hostile_client_usb_test, the_register_window_base_is_each_clients_own)
{
    const std::uint64_t interface = open_interface();
    const std::vector<std::uint8_t> bootstrap = camera().read_memory(0, 4).value_or(std::vector<std::uint8_t>{});
    ASSERT_EQ(bootstrap.size(), 4u);
    std::optional<std::uint64_t> base;
    std::optional<std::uint64_t> window;
    // The base this client's window has, and the first 4 bytes it shows.
    const auto window_of = [&](std::uint64_t device) {
        const auto at = client_->call_as<bytes_result>(device, "read_mem", *base, std::uint64_t{8}, std::uint32_t{0},
                                                       std::uint64_t{0});
        const auto shown = client_->call_as<bytes_result>(device, "read_mem", *window, std::uint64_t{4},
                                                          std::uint32_t{0}, std::uint64_t{0});
        std::uint64_t address = ~std::uint64_t{0};
        if (at && *at && (*at)->size() == 8)
            std::memcpy(&address, (*at)->data(), 8);
        std::vector<std::uint8_t> bytes;
        if (shown && *shown)
            for (const std::byte b : **shown)
                bytes.push_back(static_cast<std::uint8_t>(b));
        return std::pair(address, bytes);
    };
    {
        attacker mover = attack("departing_window_mover");
        ASSERT_EQ(mover.next_line(), "ok moved");
        const std::uint64_t writer = open_device_as(*client_, hostile_id(interface), 2);
        ASSERT_NE(writer, 0u);
        const auto text = served_document_text(writer).value_or("");
        base = register_address(text, "CameraRegisterAddressRegister");
        window = register_address(text, "CameraRegisterAddressSpace");
        ASSERT_TRUE(base && window);
        EXPECT_EQ(window_of(writer), std::pair(std::uint64_t{0}, bootstrap)) << "a new client's window";
        const std::vector<std::byte> zero(8);
        int moved = 0;
        for (int i = 0; i < 50; ++i) {
            const auto set = client_->call_as<count_result>(writer, "write_mem", *base, std::span<const std::byte>(zero),
                                                            std::uint32_t{0}, std::uint64_t{0});
            ASSERT_TRUE(set && set->has_value());
            if (window_of(writer) != std::pair(std::uint64_t{0}, bootstrap))
                ++moved;
        }
        EXPECT_EQ(moved, 0) << "of 50 sets and reads of the window, while another writer moves its own";
        ASSERT_FALSE(client_->close(writer));
    }
    // Once the mover left, a reader's window starts where it always did.
    const std::uint64_t reader = open_device_as(*client_, hostile_id(interface), 1);
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(window_of(reader), std::pair(std::uint64_t{0}, bootstrap));
    ASSERT_FALSE(client_->close(reader));
}

// A writer of another user maps the camera's property block, closes the
// camera and keeps posting into its mapping (the debug overlay, GainAuto on,
// a gain for the automatics) while this client holds the camera exclusively:
// nothing of it reaches the camera or this client's block, however often
// this client's software features run their write pass.
TEST_F(hostile_client_usb_test, a_former_writers_block_reaches_neither_the_camera_nor_the_holder)
{
    const std::uint64_t interface = open_interface();
    const std::string id = hostile_id(interface);
    attacker writer = attack("departing_block_writer");
    ASSERT_EQ(writer.next_line(), "ok closed");
    const std::uint64_t holder = open_when_free(interface, id, 3);
    ASSERT_NE(holder, 0u);
    const auto block = map_property_block(holder);
    ASSERT_TRUE(block);
    auto& fields = property_fields(block);
    ASSERT_TRUE(served_document_text(holder).has_value()); // the software features exist from here on
    const float gain = camera_gain();
    ASSERT_NE(gain, 9.0F);
    for (int pass = 0; pass < 10; ++pass) {
        ASSERT_TRUE(client_->call(holder, "send_write_auto_values_cmd").has_value());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(camera_gain(), gain) << "the former writer's gain reached the camera";
    EXPECT_EQ(std::atomic_ref<std::uint64_t>(fields.show_debug_overlay).load(), 0u);
    EXPECT_EQ(std::atomic_ref<std::uint32_t>(fields.drop_incomplete_frames).load(), 1u);
    EXPECT_EQ(std::atomic_ref<float>(fields.gain_result).load(), -1.0F);
    writer.release();
    ASSERT_FALSE(client_->close(holder));
}

// While this client holds the camera's stream and acquires, a writer of
// another user (several writers may share a camera) cannot stop, restart or
// reshape that acquisition: its writes of AcquisitionStop, TLParamsLocked,
// AcquisitionMode, a feature TLParamsLocked locks (Width) and the stream
// interface's control are refused naming the holder, on a camera whose
// description names an EnumEntry AcquisitionStop before the Command too,
// and, where the stop register's place is indexed by a register (never
// cached, or cached and moved behind the service's copy), the index's write
// as well; where the description reaches its registers through a pValueCopy,
// a pCommandValue, a pIsLocked formula over TLParamsLocked or an
// AcquisitionAbort command, each of those registers. The holder stops it
// itself, and once it let go of the stream another client may.
TEST_F(hostile_client_usb_test, another_writer_cannot_end_the_acquisition_of_the_streams_holder)
{
    // The stop command's register at an address the description gives, and
    // at one it computes (which the guard once did not find).
    const std::pair<std::string_view, usb_camera::camera*> cameras[] = {
        {hostile_serial, the_camera},
        {computed_stop_serial, computed_stop_camera},
        {entry_named_stop_serial, entry_named_stop_camera},
        {indexed_stop_serial, indexed_stop_camera},
        {cached_index_stop_serial, cached_index_stop_camera},
        {linked_stop_serial, linked_stop_camera},
    };
    const std::uint64_t interface = open_interface();
    for (const auto& [serial, emulated] : cameras) {
        SCOPED_TRACE(std::string(serial));
        const std::string id = listed_id(interface, serial);
        const std::uint64_t holder = open_when_free(interface, id, 2);
        ASSERT_NE(holder, 0u);
        ASSERT_TRUE(served_document_text(holder).has_value());
        const auto write_u32 = [&](std::uint64_t device, std::uint64_t address, std::uint32_t value) {
            std::vector<std::byte> bytes(4);
            std::memcpy(bytes.data(), &value, 4);
            const auto written = client_->call_as<count_result>(device, "write_mem", address,
                                                                std::span<const std::byte>(bytes), std::uint32_t{0},
                                                                std::uint64_t{0});
            return written && written->has_value();
        };
        if (serial == indexed_stop_serial || serial == cached_index_stop_serial) {
            // The service's copy of the description has read (and may cache) the index before.
            ASSERT_TRUE(write_u32(holder, usb_camera::u3v::layout::scratch_base, stop_index));
        }
        if (serial == linked_stop_serial) {
            ASSERT_TRUE(write_u32(holder, stop_code_address, 1));
        }
        const auto stream = client_->call_as<handle_result>(holder, "acquire_stream_channel");
        ASSERT_TRUE(stream && *stream);
        ASSERT_TRUE(write_u32(holder, usb_camera::u3v::feature::tl_params_locked, 1));
        ASSERT_TRUE(write_u32(holder, usb_camera::u3v::feature::acquisition_start, 1));
        ASSERT_TRUE(emulated->acquiring());
        {
            attacker stopper = attack("acquisition_stopper", {.serial = std::string(serial)});
            stopper.expect_all_ok();
        }
        EXPECT_TRUE(emulated->acquiring()) << "another user's writer stopped the acquisition";
        EXPECT_EQ(emulated->read_u32(usb_camera::u3v::feature::tl_params_locked).value_or(0), 1u);
        EXPECT_EQ(emulated->read_u32(usb_camera::u3v::feature::acquisition_mode).value_or(99),
                  usb_camera::u3v::acquisition_mode::continuous);
        if (serial == indexed_stop_serial || serial == cached_index_stop_serial) {
            EXPECT_EQ(emulated->read_u32(usb_camera::u3v::layout::scratch_base).value_or(0), stop_index);
        }
        if (serial == linked_stop_serial) {
            EXPECT_EQ(emulated->read_u32(stop_code_address).value_or(0), 1u);
            EXPECT_EQ(emulated->read_u32(abort_address).value_or(1), 0u);
        }
        EXPECT_NE(program_->standard_output().find("holds the stream channel."), std::string::npos)
            << program_->standard_output();

        // The holder's own stop passes; once it let go of the stream, so does another client's start.
        ASSERT_TRUE(write_u32(holder, usb_camera::u3v::feature::acquisition_stop, 1));
        EXPECT_FALSE(emulated->acquiring());
        ASSERT_TRUE(write_u32(holder, usb_camera::u3v::feature::tl_params_locked, 0));
        ASSERT_FALSE(client_->close(**stream));
        const std::uint64_t other = open_device_as(*client_, id, 2);
        ASSERT_NE(other, 0u);
        EXPECT_TRUE(write_u32(other, usb_camera::u3v::feature::acquisition_start, 1));
        EXPECT_TRUE(emulated->acquiring());
        EXPECT_TRUE(write_u32(other, usb_camera::u3v::feature::acquisition_stop, 1));
        ASSERT_FALSE(client_->close(other));
        ASSERT_FALSE(client_->close(holder));
    }
}

} // namespace
