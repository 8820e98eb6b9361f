// Device discovery against emulated cameras through the real libusb: the
// first pass, hot-plug passes (plug, unplug, re-plug, bursts), a foreign root
// hub and a device that is no camera, discovery disabled, the device
// functions, and stop. Every device listener call also checks that devices
// gone from the list were marked lost before it (discovery_watch).
#include <gtest/gtest.h>

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "discovery_journal.h"
#include "discovery_watch.h"
#include "emulated_bus.h"
#include "gds_helper/logging_fixture.h"
#include "libusb_wrapper/context.h"
#include "u3v_device/adapter.h"
#include "u3v_device/adapter_enumerator.h"
#include "u3v_device/root_hub_info.h"
#include "u3v_device/u3v_device_base.h"
#include "u3v_device/u3v_device_ref.h"
#include "u3v_device/u3vdrv_error_category.h"
#include "usb_camera/extra_bus.h"

namespace {

using discovery_test::count_starting_with;
using discovery_test::journal;
using lines_t = journal::lines_t;

constexpr const char* bus1_id = "USB RootHub Bus 001: ID 1d6b:0003";

class discovery_usb_test : public ::testing::Test {
protected:
    discovery_usb_test() : logging_(set_up_quiet_logging(gds_helper::log::level::trace)) { usb_test::bus(); }

    ~discovery_usb_test() override
    {
        // Listeners first, then the driver (it owns the USB handles), then the cameras.
        watch_.reset();
        driver_.reset();
        for (auto& [label, cam] : cameras_) {
            if (cam->plugged())
                usb_test::bus().unplug(*cam);
        }
    }

    // A camera with a serial number no other test uses; its device id is
    // "EMU-U3V-1 (<serial>)".
    usb_camera::camera& plug(const std::string& label, usb_camera::camera_options options = {})
    {
        static int next_serial = 1;
        options.serial_number = fmt::format("D{:03}-{}", next_serial++, label);
        usb_camera::camera& cam = usb_test::bus().add_camera(std::move(options));
        cameras_[label] = &cam;
        return cam;
    }
    std::string id_of(const std::string& label) const
    {
        return fmt::format("EMU-U3V-1 ({})", cameras_.at(label)->options().serial_number);
    }
    usb_camera::camera& cam(const std::string& label) { return *cameras_.at(label); }

    void make_driver()
    {
        driver_ = std::make_unique<u3vdrv::adapter_enumerator>();
        ASSERT_NE(driver_->usb_context(), nullptr);
        watch_ = std::make_unique<discovery_test::discovery_watch>(*driver_, journal_);
    }
    std::shared_ptr<u3vdrv::adapter> adapter_with_id(const std::string& id) const
    {
        for (const auto& hub : driver_->get_adapters()) {
            if (hub->id() == id)
                return hub;
        }
        return nullptr;
    }
    std::shared_ptr<u3vdrv::u3v_device_ref> find(const std::string& label) const
    {
        const auto hub = adapter_with_id(bus1_id);
        if (!hub)
            return nullptr;
        const auto found = hub->find_device(id_of(label));
        return found ? *found : nullptr;
    }
    std::vector<std::string> listed_ids() const
    {
        std::vector<std::string> ids;
        if (const auto hub = adapter_with_id(bus1_id)) {
            for (const auto& info : hub->get_device_info_list())
                ids.push_back(info.id);
        }
        return ids;
    }

    std::string devices_line(const std::vector<std::string>& labels) const
    {
        std::vector<std::string> ids;
        for (const auto& label : labels)
            ids.push_back(id_of(label));
        return fmt::format("devices@1: {}", fmt::join(ids, ", "));
    }
    // Waits until the last device-list notification of bus 1 is `line`.
    bool wait_for_devices_line(const std::string& line) const
    {
        return journal_.wait_for([&](const lines_t& lines) {
            for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
                if (it->starts_with("devices@1:"))
                    return *it == line;
            }
            return false;
        });
    }
    // Runs passes by hand until `done`; libusb takes uevents on a thread of its own.
    bool passes_until(const std::function<bool()>& done)
    {
        for (int attempt = 0; attempt < 3000; ++attempt) {
            driver_->fetch_and_update_current_devices_linux();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::shared_ptr<gds_helper::log::log_control> logging_;
    journal journal_;
    discovery_test::journal_log_sink sink_{journal_};
    std::map<std::string, usb_camera::camera*> cameras_;
    std::unique_ptr<u3vdrv::adapter_enumerator> driver_;
    std::unique_ptr<discovery_test::discovery_watch> watch_;
};

// Root hub passes, counted by the pass's trace line of bus 1's root hub.
std::size_t passes_in(const lines_t& lines)
{
    return count_starting_with(lines, "trace|bus:1, ven:1d6b, prod:   3 port-num:[]");
}

// One hot-plug story, step by step: after each step the device list of bus 1
// holds the devices a pass added, in front, then the ones it kept in their
// earlier order. Removed devices are marked lost before the listeners hear
// of it (checked in every listener call), and the log says what happened.
TEST_F(discovery_usb_test, hot_plug_steps_keep_the_device_list_of_the_root_hub_up_to_date)
{
    struct step {
        const char* name;
        std::function<void()> act;
        std::set<std::string> added;
        std::set<std::string> removed;
    };
    const std::vector<step> steps = {
        {"start with two cameras on one root hub", [&] { plug("A"); plug("B"); make_driver(); driver_->start(); },
         {"A", "B"}, {}},
        {"plug a third camera", [&] { plug("C"); }, {"C"}, {}},
        {"unplug one", [&] { usb_test::bus().unplug(cam("A")); }, {}, {"A"}},
        {"re-plug it: a new address, so a new device in front", [&] { usb_test::bus().replug(cam("A")); }, {"A"}, {}},
        {"unplug two", [&] { usb_test::bus().unplug(cam("B")); usb_test::bus().unplug(cam("C")); }, {}, {"B", "C"}},
    };
    std::vector<std::string> current;  // labels, in list order
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        const std::size_t mark = journal_.size();
        s.act();
        ASSERT_NE(driver_, nullptr);
        std::vector<std::string> kept;
        for (const auto& label : current) {
            if (!s.removed.contains(label))
                kept.push_back(label);
        }
        // The added devices come first in libusb's order, which the test does not know.
        ASSERT_TRUE(journal_.wait_for([&](const lines_t& lines) {
            for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
                if (!it->starts_with("devices@1:"))
                    continue;
                std::vector<std::string> front(s.added.begin(), s.added.end());
                do {
                    std::vector<std::string> expected = front;
                    expected.insert(expected.end(), kept.begin(), kept.end());
                    if (*it == devices_line(expected)) {
                        current = expected;
                        return true;
                    }
                } while (std::next_permutation(front.begin(), front.end()));
                return false;
            }
            return false;
        })) << fmt::format("{}", fmt::join(journal_.since(mark), "\n"));

        const lines_t lines = journal_.since(mark);
        EXPECT_EQ(count_starting_with(lines, "VIOLATION"), 0u) << fmt::format("{}", fmt::join(lines, "\n"));
        for (const auto& label : s.added) {
            EXPECT_TRUE(discovery_test::contains(lines, fmt::format("info||{}| added on adapter '{}'", id_of(label), bus1_id)));
            const auto reference = find(label);
            ASSERT_NE(reference, nullptr);
            EXPECT_FALSE(reference->is_device_lost());
            EXPECT_EQ(reference->get_usb_location_name(), fmt::format("usb@1.{} ", cam(label).device_address()));
        }
        for (const auto& label : s.removed) {
            EXPECT_TRUE(discovery_test::contains(lines, fmt::format("info|Device removed '{}' on adapter '{}'", id_of(label), bus1_id)));
            const auto references = watch_->references_of(id_of(label));
            ASSERT_FALSE(references.empty());
            EXPECT_TRUE(references.back()->is_device_lost());
            EXPECT_EQ(count_starting_with(lines, fmt::format("lost {} ", id_of(label))), 1u);
        }
    }
    // The re-plugged camera was a new device: two references, the first lost.
    const auto references = watch_->references_of(id_of("A"));
    ASSERT_EQ(references.size(), 2u);
    EXPECT_NE(references[0]->get_usb_location_name(), references[1]->get_usb_location_name());
}


// Hot-plug messages as a second and third callback on the driver's own
// context see them. The driver's callback sits between one registered before
// start and one registered after it, so once both have seen a message, the
// driver's callback has run for it and for all before it.
class hotplug_observer {
public:
    explicit hotplug_observer(libusb_context* ctx) : ctx_(ctx)
    {
        libusb_hotplug_register_callback(
            ctx_, static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, &hotplug_observer::on_event, this, &handle_);
    }
    ~hotplug_observer() { libusb_hotplug_deregister_callback(ctx_, handle_); }
    hotplug_observer(const hotplug_observer&) = delete;
    hotplug_observer& operator=(const hotplug_observer&) = delete;

    bool wait_for(const std::string& message)
    {
        std::unique_lock lock(mutex_);
        return seen_changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(seen_.begin(), seen_.end(), message) != seen_.end();
        });
    }

private:
    static int LIBUSB_CALL on_event(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self)
    {
        auto* observer = static_cast<hotplug_observer*>(self);
        std::lock_guard lock(observer->mutex_);
        observer->seen_.push_back(fmt::format("{} {}.{}", event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT ? "left" : "arrived",
                                              libusb_get_bus_number(dev), libusb_get_device_address(dev)));
        observer->seen_changed_.notify_all();
        return 0;
    }

    libusb_context* ctx_;
    libusb_hotplug_callback_handle handle_ = 0;
    std::mutex mutex_;
    std::condition_variable seen_changed_;
    std::vector<std::string> seen_;
};

// Holds the pass that next notifies the adapter's device listeners inside
// that notification, until released; never holds twice. Releases and goes
// away with the test, also when the test ends early.
class pass_holder {
public:
    pass_holder(std::shared_ptr<u3vdrv::adapter> hub, journal& out) : hub_(std::move(hub)), out_(out)
    {
        hub_->device_listeners().add(key(), [this] {
            std::unique_lock lock(mutex_);
            if (!holding_)
                return;
            out_.add("held");
            changed_.wait(lock, [this] { return !holding_; });
        });
    }
    ~pass_holder()
    {
        release();
        hub_->device_listeners().remove(key());
    }
    pass_holder(const pass_holder&) = delete;
    pass_holder& operator=(const pass_holder&) = delete;

    void release()
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

private:
    std::uint64_t key() const { return reinterpret_cast<std::uintptr_t>(this); }

    std::shared_ptr<u3vdrv::adapter> hub_;
    journal& out_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = true;
};

// Hot-plug events that arrive while a pass runs (held up here in a device
// listener) lead to exactly one further pass, however many there are.
TEST_F(discovery_usb_test, a_burst_of_hot_plug_events_during_a_pass_gives_exactly_one_more_pass)
{
    plug("A");
    plug("B");
    make_driver();
    libusb_context* ctx = driver_->usb_context()->native_handle();
    hotplug_observer before_start(ctx);
    driver_->start();
    hotplug_observer after_start(ctx);
    ASSERT_TRUE(journal_.wait_for([&](const lines_t& lines) {
        return discovery_test::contains(lines, devices_line({"A", "B"})) ||
               discovery_test::contains(lines, devices_line({"B", "A"}));
    }));

    const auto hub = adapter_with_id(bus1_id);
    ASSERT_NE(hub, nullptr);
    pass_holder holder(hub, journal_);
    plug("C");
    ASSERT_TRUE(journal_.wait_for([](const lines_t& lines) { return discovery_test::contains(lines, "held"); }));

    usb_camera::camera& d = plug("D");
    usb_test::bus().unplug(d);
    plug("E");
    usb_test::bus().unplug(cam("C"));
    usb_test::bus().replug(d);
    const std::string last_message = fmt::format("arrived 1.{}", d.device_address());
    const bool delivered = before_start.wait_for(last_message) && after_start.wait_for(last_message);
    const std::size_t passes_so_far = passes_in(journal_.lines());
    holder.release();
    ASSERT_TRUE(delivered);

    // The one further pass: D and E new in front, C gone.
    ASSERT_TRUE(journal_.wait_for([&](const lines_t& lines) {
        for (const auto& front : {std::vector<std::string>{"D", "E"}, std::vector<std::string>{"E", "D"}}) {
            for (const auto& rest : {std::vector<std::string>{"A", "B"}, std::vector<std::string>{"B", "A"}}) {
                std::vector<std::string> all = front;
                all.insert(all.end(), rest.begin(), rest.end());
                if (discovery_test::contains(lines, devices_line(all)))
                    return true;
            }
        }
        return false;
    }));
    // A later event brings a pass of its own; none came in between.
    plug("F");
    ASSERT_TRUE(journal_.wait_for([&](const lines_t& lines) {
        return count_starting_with(lines, fmt::format("devices@1: {}, ", id_of("F"))) == 1;
    }));
    EXPECT_EQ(passes_in(journal_.lines()), passes_so_far + 2);
    EXPECT_EQ(count_starting_with(journal_.lines(), "VIOLATION"), 0u);
}

// Starting a running driver again replaces its discovery thread; the new one
// holds the hot-plug registration, so later plugs are still seen.
TEST_F(discovery_usb_test, a_second_start_keeps_hot_plug_working)
{
    plug("A");
    make_driver();
    driver_->start();
    ASSERT_TRUE(wait_for_devices_line(devices_line({"A"})));
    const std::size_t passes = passes_in(journal_.lines());
    driver_->start();
    // The new thread's first pass finds nothing new; only hot-plug can bring B.
    ASSERT_TRUE(journal_.wait_for([&](const lines_t& lines) { return passes_in(lines) > passes; }));
    plug("B");
    ASSERT_TRUE(wait_for_devices_line(devices_line({"B", "A"})));
    EXPECT_EQ(count_starting_with(journal_.lines(), "VIOLATION"), 0u);
}

// A root hub of another vendor is named from its sysfs attributes; a device
// on it that is no camera is offered at every pass, fails, is reported and
// tells the adapter's listeners each time. Devices of a bus whose root hub
// is missing belong to no adapter while other root hubs exist.
TEST_F(discovery_usb_test, a_foreign_root_hub_and_a_device_that_is_no_camera)
{
    struct row {
        const char* name;
        bool with_root_hub;
        std::set<std::string> adapter_ids;
    };
    const row rows[] = {
        {"root hub of another vendor", true, {bus1_id, "USB RootHub Bus 002: ID 8086:0002"}},
        {"bus without a root hub", false, {bus1_id}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::size_t mark = 0;
        {
            usb_camera::root_hub_options hub_options;
            hub_options.with_root_hub = r.with_root_hub;
            usb_camera::extra_bus bus2(usb_test::bus(), hub_options);
            const std::uint8_t address = bus2.add_plain_device();
            ASSERT_NE(address, 0);
            make_driver();
            mark = journal_.size();
            driver_->fetch_and_update_current_devices_linux();
            driver_->fetch_and_update_current_devices_linux();

            std::set<std::string> ids;
            for (const auto& hub : driver_->get_adapters())
                ids.insert(hub->id());
            EXPECT_EQ(ids, r.adapter_ids);
            const lines_t lines = journal_.since(mark);
            const std::string warning =
                fmt::format("warning|Failed to create device for 'usb@2.{} ' on adapter 'USB RootHub Bus 002: ID 8086:0002'",
                            address);
            if (r.with_root_hub) {
                const auto hub = adapter_with_id("USB RootHub Bus 002: ID 8086:0002");
                ASSERT_NE(hub, nullptr);
                // sysfs ends each attribute with a line break, which the name leaves out.
                EXPECT_EQ(hub->display_name(), "Orv Test Silicon USB Host Controller Bus 002: ID 8086:0002");
                EXPECT_EQ(u3vdrv::read_root_hub_attribute(2, "manufacturer"), "Orv Test Silicon");
                EXPECT_EQ(hub->bus_number(), 2u);
                EXPECT_EQ(count_starting_with(lines, warning), 2u);
                EXPECT_EQ(count_starting_with(lines, "devices@2: "), 2u);
                EXPECT_TRUE(hub->get_device_info_list().empty());
                EXPECT_TRUE(discovery_test::contains(
                    lines, fmt::format("trace|bus:2, ven:1209, prod:   2 port-num:[{}]", 1)));
            } else {
                EXPECT_EQ(count_starting_with(lines, "warning|Failed to create device"), 0u);
                EXPECT_EQ(count_starting_with(lines, "devices@2"), 0u);
            }
            mark = journal_.size();
        }
        // The bus is gone: its adapter goes with the next pass that sees it gone.
        ASSERT_TRUE(passes_until([&] { return driver_->get_adapters().size() == 1; }));
        EXPECT_EQ(driver_->get_adapters().front()->id(), bus1_id);
        if (r.with_root_hub) {
            EXPECT_TRUE(discovery_test::contains(journal_.since(mark),
                                                 "info|Adapter removed 'USB RootHub Bus 002: ID 8086:0002'"));
        }
        watch_.reset();
        driver_.reset();
    }
}

// The record of a device carries the camera's identity strings; the display
// name shows the user-defined name when there is one.
TEST_F(discovery_usb_test, device_records_carry_the_identity_of_the_camera)
{
    usb_camera::camera_options named;
    named.user_defined_name = "Left";
    plug("A");
    plug("B", named);
    make_driver();
    driver_->fetch_and_update_current_devices_linux();
    const auto hub = adapter_with_id(bus1_id);
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->display_name(), "Linux Foundation 3.0 root hub Bus 001: ID 1d6b:0003");

    std::map<std::string, gds_ipc_interface::device_info> by_id;
    for (const auto& info : hub->get_device_info_list())
        by_id[info.id] = info;
    ASSERT_EQ(by_id.size(), 2u);
    struct row {
        const char* label;
        const char* user_defined_name;
        const char* display_name;
    };
    for (const row& r : {row{"A", "", "Orv Test Optics EMU-U3V-1"}, row{"B", "Left", "Orv Test Optics EMU-U3V-1 [Left]"}}) {
        SCOPED_TRACE(r.label);
        const gds_ipc_interface::device_info& info = by_id[id_of(r.label)];
        EXPECT_EQ(info.model_name, "EMU-U3V-1");
        EXPECT_EQ(info.vendor_name, "Orv Test Optics");
        EXPECT_EQ(info.tl_type, "U3V");
        EXPECT_EQ(info.display_name, r.display_name);
        EXPECT_EQ(info.serial_number, cam(r.label).options().serial_number);
        EXPECT_EQ(info.device_version, "1.0.0");
        EXPECT_EQ(info.user_defined_name, r.user_defined_name);
        EXPECT_EQ(info.manufacturer_info, "Emulated USB3 Vision camera");
        EXPECT_EQ(info.family_name, "EMU");
        EXPECT_EQ(info.availability, 2u);
        EXPECT_EQ(info.access_mode, 0u);
        EXPECT_EQ(info.reserved, (std::array<std::uint64_t, 3>{}));
    }
}

// Disabling discovery on an adapter changes nothing until the next pass,
// which removes every device (lost, listeners told); enabling it lets the
// next pass add the cameras again as new devices.
TEST_F(discovery_usb_test, discovery_disabled_on_an_adapter)
{
    plug("A");
    plug("B");
    make_driver();
    driver_->fetch_and_update_current_devices_linux();
    const auto hub = adapter_with_id(bus1_id);
    ASSERT_NE(hub, nullptr);
    const auto a = find("A");
    const auto b = find("B");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    hub->set_discovery_enabled(false);
    EXPECT_EQ(listed_ids().size(), 2u);
    std::size_t mark = journal_.size();
    driver_->fetch_and_update_current_devices_linux();
    EXPECT_TRUE(listed_ids().empty());
    EXPECT_TRUE(a->is_device_lost());
    EXPECT_TRUE(b->is_device_lost());
    lines_t lines = journal_.since(mark);
    EXPECT_EQ(count_starting_with(lines, "devices@1: "), 1u);
    EXPECT_EQ(count_starting_with(lines, "info|Device removed"), 2u);
    EXPECT_EQ(count_starting_with(lines, "VIOLATION"), 0u);

    mark = journal_.size();
    driver_->fetch_and_update_current_devices_linux();
    EXPECT_EQ(count_starting_with(journal_.since(mark), "devices@1"), 0u);

    hub->set_discovery_enabled(true);
    EXPECT_TRUE(listed_ids().empty());
    driver_->fetch_and_update_current_devices_linux();
    const auto a_again = find("A");
    ASSERT_NE(a_again, nullptr);
    EXPECT_NE(a_again, a);
    EXPECT_FALSE(a_again->is_device_lost());
    EXPECT_EQ(listed_ids().size(), 2u);
}

// One client switching discovery off never takes another client's open
// camera: a held camera stays listed and usable, the others go; a held
// camera that is unplugged meanwhile still goes.
TEST_F(discovery_usb_test, discovery_disabled_keeps_a_held_camera_until_it_is_unplugged)
{
    plug("E");
    plug("F");
    make_driver();
    driver_->fetch_and_update_current_devices_linux();
    const auto hub = adapter_with_id(bus1_id);
    ASSERT_NE(hub, nullptr);
    const auto held = find("E");
    const auto free = find("F");
    ASSERT_NE(held, nullptr);
    ASSERT_NE(free, nullptr);
    const auto token = std::make_shared<gds_service::client_ownership_token_base>(
        gds_service::client_ownership_token_base{"holder"});
    ASSERT_FALSE(held->set_mode(token, gds_service::access_mode::read));

    hub->set_discovery_enabled(false);
    driver_->fetch_and_update_current_devices_linux();
    EXPECT_EQ(listed_ids().size(), 1u);
    EXPECT_EQ(find("E"), held);
    EXPECT_FALSE(held->is_device_lost());
    EXPECT_TRUE(free->is_device_lost());
    std::vector<std::uint8_t> buffer(4);
    EXPECT_TRUE(held->read_mem(0, buffer, u3vdrv::mem_access_flags::none, 0).has_value());

    usb_test::bus().unplug(cam("E"));
    ASSERT_TRUE(passes_until([&] { return listed_ids().empty(); }));
    EXPECT_TRUE(held->is_device_lost());
}

// "install" and "device-reset" on a present camera, other names, and the
// same calls once the camera is gone.
TEST_F(discovery_usb_test, device_functions_on_a_present_and_on_a_removed_camera)
{
    plug("A");
    make_driver();
    driver_->fetch_and_update_current_devices_linux();
    const auto hub = adapter_with_id(bus1_id);
    ASSERT_NE(hub, nullptr);
    const std::string id = id_of("A");
    const auto reference = find("A");
    ASSERT_NE(reference, nullptr);

    std::size_t mark = journal_.size();
    EXPECT_EQ(hub->execute_device_function(id, "install"), std::errc::device_or_resource_busy);
    EXPECT_TRUE(discovery_test::contains(journal_.since(mark),
                                         "warning|Installing returned err: Device already has a compatible driver."));
    for (const char* name : {"Install", "device_reset", "reset", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hub->execute_device_function(id, name), std::errc::invalid_argument);
    }
    // Device ids match as whole texts only.
    EXPECT_EQ(hub->execute_device_function(id.substr(0, id.size() - 1), "install"), std::errc::invalid_argument);
    EXPECT_EQ(hub->execute_device_function(reference->get_usb_location_name(), "install"), std::errc::invalid_argument);
    EXPECT_EQ(hub->execute_device_function(id, "device-reset"), std::error_code());

    const auto dyn = hub->get_device_dyn_info(id);
    ASSERT_TRUE(dyn.has_value());
    EXPECT_EQ(*dyn, (gds_ipc_interface::device_dyn_info{2, "", "", reference->get_usb_node_path()}));
    EXPECT_TRUE(dyn->device_node.starts_with("/dev/bus/usb/")) << dyn->device_node;

    usb_test::bus().unplug(cam("A"));
    ASSERT_TRUE(passes_until([&] { return listed_ids().empty(); }));
    EXPECT_TRUE(reference->is_device_lost());
    EXPECT_EQ(reference->reset_device(), u3vdrv::make_error_code(u3vdrv::u3vdrv_errc::device_lost));
    const auto open = reference->get_open_device();
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error(), u3vdrv::make_error_code(u3vdrv::u3vdrv_errc::device_lost));
    mark = journal_.size();
    EXPECT_EQ(hub->execute_device_function(id, "install"), std::errc::invalid_argument);
    EXPECT_EQ(hub->execute_device_function(id, "device-reset"), std::errc::invalid_argument);
    EXPECT_EQ(count_starting_with(journal_.since(mark), "warning|Installing"), 0u);
    const auto found = hub->find_device(id);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, nullptr);
    EXPECT_FALSE(hub->get_device_dyn_info(id).has_value());
}

// A client's access opens the camera over the real libusb: the first attach
// claims it (events switched on in the camera, the link command timeout on
// the control channel), the last leave closes its channels, and an unplug
// while it is open makes it lost for every listener and every register access.
TEST_F(discovery_usb_test, client_access_opens_and_closes_the_camera)
{
    plug("A");
    make_driver();
    driver_->fetch_and_update_current_devices_linux();
    const auto reference = find("A");
    ASSERT_NE(reference, nullptr);
    const std::uint64_t eirm = usb_test::eirm_address_of(cam("A"));
    const auto events_enabled = [&] {
        const auto control = cam("A").read_memory(eirm, 4);
        return control && !control->empty() && ((*control)[0] & 1) != 0;
    };
    const auto token = [](std::string name) {
        return std::make_shared<gds_service::client_ownership_token_base>(
            gds_service::client_ownership_token_base{std::move(name)});
    };
    const auto first = token("first");
    const auto second = token("second");

    EXPECT_FALSE(events_enabled());
    ASSERT_FALSE(reference->set_link_command_timeout(2'500'000));
    ASSERT_FALSE(reference->set_mode(first, gds_service::access_mode::read));
    EXPECT_TRUE(events_enabled());
    const auto open = reference->get_open_device();
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ((*open)->control_channel_timeout(), 2500);
    ASSERT_FALSE(reference->set_mode(second, gds_service::access_mode::read));

    const auto setup = reference->get_stream_channel_setup_info(0);
    EXPECT_EQ(setup.product_id, 0x0001u);
    EXPECT_EQ(setup.vendor_id, 0x1209u);
    EXPECT_EQ(setup.serial_number, cam("A").options().serial_number);
    EXPECT_NE(setup.sirm_address, 0u);

    ASSERT_FALSE(reference->set_mode(first, gds_service::access_mode::none));
    EXPECT_TRUE(events_enabled());
    EXPECT_TRUE((*open)->channels_open());
    ASSERT_FALSE(reference->set_mode(second, gds_service::access_mode::none));
    EXPECT_FALSE((*open)->channels_open());

    ASSERT_FALSE(reference->set_mode(first, gds_service::access_mode::write));
    bool lost_when_told = false;
    reference->device_lost_listeners().add(7, [&] { lost_when_told = reference->is_lost(); });
    usb_test::bus().unplug(cam("A"));
    ASSERT_TRUE(passes_until([&] { return listed_ids().empty(); }));
    EXPECT_TRUE(lost_when_told);
    std::vector<std::uint8_t> buffer(4);
    EXPECT_EQ(reference->read_mem(0, buffer, u3vdrv::mem_access_flags::none, 0).error(),
              u3vdrv::make_error_code(u3vdrv::u3vdrv_errc::device_lost));
    reference->device_lost_listeners().remove(7);
}

// Stopping, and destroying the driver while it runs, marks every device lost
// and calls no listener; stop keeps the adapters. (The test lets go of the
// references first: they hold USB handles of the driver's context.)
TEST_F(discovery_usb_test, stop_marks_every_device_lost_and_calls_no_listener)
{
    for (const bool explicit_stop : {true, false}) {
        SCOPED_TRACE(explicit_stop ? "stop" : "destroyed while running");
        const std::string a = explicit_stop ? "A" : "C";
        const std::string b = explicit_stop ? "B" : "D";
        plug(a);
        plug(b);
        make_driver();
        driver_->start();
        ASSERT_TRUE(journal_.wait_for([&](const lines_t& lines) {
            return discovery_test::contains(lines, devices_line({a, b})) ||
                   discovery_test::contains(lines, devices_line({b, a}));
        }));
        const auto hub = adapter_with_id(bus1_id);
        ASSERT_NE(hub, nullptr);
        int device_listener_calls = 0;
        hub->device_listeners().add(1, [&] { ++device_listener_calls; });
        for (const auto& label : {a, b}) {
            find(label)->device_lost_listeners().add(1, [this, label] { journal_.add("stopped " + label); });
        }
        const std::size_t mark = journal_.size();
        if (explicit_stop) {
            driver_->stop();
            EXPECT_EQ(driver_->get_adapters(), std::vector<std::shared_ptr<u3vdrv::adapter>>{hub});
            EXPECT_TRUE(hub->get_device_info_list().empty());
            EXPECT_EQ(count_starting_with(journal_.since(mark), "VIOLATION"), 0u);
            EXPECT_EQ(count_starting_with(journal_.since(mark), "adapters:"), 0u);
        }
        watch_.reset();
        driver_.reset();
        const lines_t lines = journal_.since(mark);
        EXPECT_TRUE(discovery_test::contains(lines, "stopped " + a));
        EXPECT_TRUE(discovery_test::contains(lines, "stopped " + b));
        EXPECT_EQ(device_listener_calls, 0);
        EXPECT_TRUE(hub->get_device_info_list().empty());
        usb_test::bus().unplug(cam(a));
        usb_test::bus().unplug(cam(b));
    }
}

} // namespace
