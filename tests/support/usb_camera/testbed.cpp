// The emulated bus: sysfs entries of the root hub and the cameras, their
// device nodes, and the uevents of plugging and unplugging.
#include "usb_camera/testbed.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "usb_camera/descriptors.h"
#include "usb_camera/glib_strings.h"
#include "usb_camera/scheduler.h"
#include "usb_camera/uevent_listeners.h"
#include "usb_camera/usbfs_node.h"

namespace usb_camera {
namespace {

constexpr int bus_number = 1;
// Serving testbeds (worker threads) the cameras' nodes are spread over.
constexpr size_t node_server_count = 8;
// How often every node forgets its closed files without an ioctl of its own.
constexpr std::chrono::seconds closed_client_sweep_interval{1};
// Failed opens of device nodes forgotten at each sweep (see forget_failed_opens).
constexpr int failed_opens_forgotten_per_sweep = 8;
// How long a uevent listener may read nothing while its queue is full before
// the program ends naming it: far longer than a reading thread waits for a
// processor on a loaded machine, so only a process that stopped reading.
constexpr std::chrono::seconds uevent_listener_patience{60};

// umockdev's preload wraps every open of a /dev path, also one that fails
// (such as an open of a camera's node just after the camera left, from a
// device list read before): the failure takes a row of its table of 50
// wrapped descriptors, as descriptor -1, with a socket connected to the
// node's server, and nothing ever gives them back. A long test with cameras
// coming and going then kept one socket per such open, and aborted when the
// table overflowed ("fd_map_add(): overflow"). Closing descriptor -1 through
// the preload drops one such row and its socket (the close itself fails
// harmlessly with EBADF). Only this process's rows: other processes of the
// bus (a service) keep theirs.
void forget_failed_opens()
{
    for (int i = 0; i < failed_opens_forgotten_per_sweep; ++i)
        (void)::close(-1);
}

// umockdev's ioctl worker allocates a zeroed buffer of a URB's full length
// twice for every bulk IN URB it hands back (to resolve the client's buffer
// and to load it), and frees both at once. With glibc's defaults a buffer of
// a few MiB is then either mmapped afresh or given back to the kernel by the
// heap's trimming, so that every URB faults in and zeroes its pages anew:
// above about 2 MiB per URB the emulation's cost per byte grew tenfold, and
// a 32 MiB URB fell behind any frame rate. One heap that keeps what it got
// makes the next URB reuse pages already mapped. The process is a test or the
// emulator: holding on to its peak heap is the price.
void keep_heap_pages_for_reuse()
{
    mallopt(M_ARENA_MAX, 1);       // the worker's buffers live in the main heap, which may grow past 64 MiB
    mallopt(M_MMAP_MAX, 0);        // no chunk of its own mapping, whatever its size
    mallopt(M_TRIM_THRESHOLD, -1); // never trim: freed pages stay mapped
}

} // namespace

struct testbed::slot {
    std::unique_ptr<camera> cam;
    unsigned port = 0;
    std::string syspath;       // empty while unplugged
    usbfs_node* node = nullptr;
};

std::expected<std::unique_ptr<testbed>, std::string> testbed::create()
{
    // Every emulated ioctl sleeps in the kernel a few times; a small timer slack
    // takes most of the latency away.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    keep_heap_pages_for_reuse();
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
        return std::unexpected(std::string(
            "the process does not run under the umockdev preload (start it with umockdev-wrapper)"));
    }
    UMockdevTestbed* bed = umockdev_testbed_new();
    if (bed == nullptr || !umockdev_in_mock_environment()) {
        if (bed != nullptr) {
            g_object_unref(bed);
        }
        return std::unexpected(std::string("umockdev does not see a mock environment"));
    }
    std::unique_ptr<testbed> self(new testbed(bed, take_string(umockdev_testbed_get_root_dir(bed))));
    // umockdev serves each device node through a Unix socket below the root.
    constexpr size_t socket_path_limit = 107;
    if (self->root_dir_.size() + std::strlen("/ioctl/dev/bus/usb/001/001") > socket_path_limit) {
        return std::unexpected("the testbed folder " + self->root_dir_ +
                               " is too long for umockdev's sockets: use a shorter TMPDIR");
    }
    // Each testbed sets UMOCKDEV_DIR to its own root, which is what the
    // preload of this process and of every child resolves paths against: set
    // back to the main testbed's at once, here, before the test starts threads
    // that could look meanwhile.
    for (size_t i = 0; i < node_server_count; ++i) {
        UMockdevTestbed* server = umockdev_testbed_new();
        if (server == nullptr) {
            break;
        }
        self->node_servers_.push_back(server);
    }
    ::setenv("UMOCKDEV_DIR", self->root_dir_.c_str(), 1);
    if (self->node_servers_.empty()) {
        return std::unexpected(std::string("umockdev could not make a testbed to serve the cameras"));
    }

    const std::vector<std::string> attributes = {
        "busnum", "1", "devnum", "1", "speed", "5000", "bConfigurationValue", "1",
        "idVendor", "1d6b", "idProduct", "0003", "bcdDevice", "0601", "bDeviceClass", "09",
        "bNumConfigurations", "1", "bNumInterfaces", " 1", "bMaxPacketSize0", "9", "version", " 3.00",
        "maxchild", "15", "devpath", "0", "authorized", "1", "removable", "unknown",
        "manufacturer", "Linux xhci-hcd", "product", "xHCI Host Controller", "serial", "0000:00:14.0"};
    const std::vector<std::string> properties = {
        "DEVTYPE", "usb_device", "DEVNAME", "bus/usb/001/001", "BUSNUM", "001", "DEVNUM", "001",
        "PRODUCT", "1d6b/3/601", "TYPE", "9/0/3", "DRIVER", "usb"};
    const auto attribute_lines = sysfs_attribute_lines(attributes);
    auto attr = c_strings(attribute_lines);
    auto props = c_strings(properties);
    {
        const auto room = self->room_for_one_uevent();
        self->root_hub_path_ =
            take_string(umockdev_testbed_add_devicev(bed, "usb", "usb1", nullptr, attr.data(), props.data()));
    }
    auto hub = make_root_hub_descriptors();
    umockdev_testbed_set_attribute_binary(bed, self->root_hub_path_.c_str(), "descriptors", hub.data(),
                                          static_cast<gint>(hub.size()));
    return self;
}

testbed::testbed(UMockdevTestbed* bed, std::string root_dir)
    : bed_(bed), root_dir_(std::move(root_dir)), timer_(std::make_unique<scheduler>(lock_))
{
    std::lock_guard guard(lock_);
    sweep_closed_clients();
}

void testbed::sweep_closed_clients()
{
    // A node forgets a closed file's claims, URBs and readiness FIFO at its
    // next ioctl. One that gets none (its camera left the bus, or nobody
    // opens it any more) kept the FIFOs of its last files for good: in a
    // long test with cameras coming and going they piled up by the thousand
    // in the test's process, and every new client's identification, which
    // reads each descriptor of its process under the lock every camera
    // shares, grew slower with them (a third of a second per open at 6000).
    for (auto& node : nodes_) {
        node->forget_closed_clients();
    }
    forget_failed_opens();
    timer_->at(scheduler::clock::now() + closed_client_sweep_interval, this, [this] { sweep_closed_clients(); });
}

testbed::~testbed()
{
    {
        // No camera sends anything from here on: their scheduled work is dropped
        // and they forget their nodes before the nodes go.
        std::lock_guard guard(lock_);
        timer_->cancel(this);
        for (auto& s : slots_) {
            s->cam->detach();
        }
    }
    nodes_.clear();
    slots_.clear();
    timer_.reset();
    // Each serving testbed clears UMOCKDEV_DIR as it goes; the main one last.
    for (UMockdevTestbed* server : node_servers_) {
        g_object_unref(server);
    }
    ::setenv("UMOCKDEV_DIR", root_dir_.c_str(), 1);
    g_object_unref(bed_);
}

camera& testbed::add_camera(camera_options options)
{
    slot* s = nullptr;
    {
        std::lock_guard guard(lock_);
        auto owned = std::make_unique<slot>();
        owned->cam = std::make_unique<camera>(lock_, *timer_, std::move(options));
        owned->port = static_cast<unsigned>(slots_.size() + 1);
        s = owned.get();
        slots_.push_back(std::move(owned));
    }
    plug(*s);
    return *s->cam;
}

size_t testbed::requests_left(const camera& cam) const
{
    std::lock_guard guard(lock_);
    size_t left = 0;
    for (const auto& node : nodes_) {
        if (node->serves(cam.model())) {
            left += node->requests_left();
        }
    }
    return left;
}

void testbed::stop_serving_unreachable_nodes()
{
    // A node whose camera left stays while files are open on it. Once none
    // is, nothing can reach it, but its serving testbed still listened on its
    // path: one socket per camera that ever left, in the test's process.
    // (umockdev knows a path by its name: while another node of the same
    // address is served on the same serving testbed, none of them stops.)
    std::vector<usbfs_node*> unreachable;
    {
        std::lock_guard guard(lock_);
        for (auto& node : nodes_) {
            const bool path_taken_again = std::ranges::any_of(nodes_, [&](const auto& other) {
                return other != node && other->serving_path() && other->server() == node->server() &&
                       other->dev_path() == node->dev_path();
            });
            if (node->serving_path() && node->unreachable() && !path_taken_again) {
                unreachable.push_back(node.get());
            }
        }
    }
    for (usbfs_node* node : unreachable) {
        node->stop_serving();
    }
}

bool testbed::plug(slot& s)
{
    stop_serving_unreachable_nodes();
    uint8_t address = 0;
    UMockdevTestbed* server = nullptr;
    std::string dev_path;
    {
        std::lock_guard guard(lock_);
        address = next_address_;
        next_address_ = next_address_ >= 127 ? 2 : static_cast<uint8_t>(next_address_ + 1);
        dev_path = fmt::format("/dev/bus/usb/{:03}/{:03}", bus_number, address);
        // Not a serving testbed that still serves an earlier node of the
        // same address (a file on it still open): umockdev allows one
        // handler per path and aborts the program on a second. Addresses
        // come round every 126 plug-ins, and the same address on the same
        // serving testbed every 504.
        for (size_t tried = 0; tried < node_servers_.size() && server == nullptr; ++tried) {
            UMockdevTestbed* candidate = node_servers_[next_server_++ % node_servers_.size()];
            const bool path_served = std::ranges::any_of(nodes_, [&](const auto& node) {
                return node->serving_path() && node->server() == candidate && node->dev_path() == dev_path;
            });
            if (!path_served)
                server = candidate;
        }
        if (server == nullptr)
            return false;
    }
    const camera_options& o = s.cam->options();
    // umockdev calls stay outside the lock: its worker thread takes the lock in every ioctl.
    auto node = std::make_unique<usbfs_node>(lock_, server, root_dir_, dev_path, address, s.cam->model());
    if (!node->attached()) {
        return false;
    }
    const auto& descriptors = s.cam->descriptors_;
    const std::string name = fmt::format("{}-{}", bus_number, s.port);
    const std::vector<std::string> attributes = {
        "busnum", std::to_string(bus_number), "devnum", std::to_string(address), "speed", "5000",
        "bConfigurationValue", "1", "idVendor", fmt::format("{:04x}", o.vendor_id),
        "idProduct", fmt::format("{:04x}", o.product_id), "bcdDevice", fmt::format("{:04x}", o.bcd_device),
        "bDeviceClass", "ef", "bDeviceSubClass", "02", "bDeviceProtocol", "01", "bNumConfigurations", "1",
        "bNumInterfaces", fmt::format("{:2}", o.event_interface ? 3 : 2), "bMaxPacketSize0", "9",
        "version", " 3.00", "maxchild", "0", "devpath", std::to_string(s.port), "authorized", "1",
        "removable", "removable", "manufacturer", o.vendor_name, "product", o.model_name, "serial", o.serial_number};
    const std::vector<std::string> properties = {
        "DEVTYPE", "usb_device", "DEVNAME", fmt::format("bus/usb/{:03}/{:03}", bus_number, address),
        "BUSNUM", fmt::format("{:03}", bus_number), "DEVNUM", fmt::format("{:03}", address),
        "PRODUCT", fmt::format("{:x}/{:x}/{:x}", o.vendor_id, o.product_id, o.bcd_device), "TYPE", "239/2/1",
        "DRIVER", "usb"};
    const auto attribute_lines = sysfs_attribute_lines(attributes);
    auto attr = c_strings(attribute_lines);
    auto props = c_strings(properties);
    std::string syspath;
    {
        const auto room = room_for_one_uevent();
        syspath = take_string(
            umockdev_testbed_add_devicev(bed_, "usb", name.c_str(), root_hub_path_.c_str(), attr.data(), props.data()));
    }
    std::vector<uint8_t> sysfs_descriptors = descriptors.device;
    sysfs_descriptors.insert(sysfs_descriptors.end(), descriptors.configuration.begin(), descriptors.configuration.end());
    umockdev_testbed_set_attribute_binary(bed_, syspath.c_str(), "descriptors", sysfs_descriptors.data(),
                                          static_cast<gint>(sysfs_descriptors.size()));
    // The "add" that umockdev sent came before the binary descriptors existed; a
    // listener that missed the device then gets it with this one.
    {
        const auto room = room_for_one_uevent();
        umockdev_testbed_uevent(bed_, syspath.c_str(), "add");
    }

    std::lock_guard guard(lock_);
    s.syspath = syspath;
    s.node = node.get();
    s.cam->attach(node.get(), address, name);
    nodes_.push_back(std::move(node));
    if (open_to_others_)
        share_sockets();
    return true;
}

void testbed::open_to_other_users()
{
    std::lock_guard guard(lock_);
    open_to_others_ = true;
    namespace fs = std::filesystem;
    for (fs::path folder = fs::path(root_dir_).parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        std::error_code ec;
        fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add, ec);
    }
    std::error_code ec;
    fs::permissions(root_dir_, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace, ec);
    share_sockets();
}

void testbed::share_sockets() const
{
    share_sockets(root_dir_);
    for (UMockdevTestbed* server : node_servers_) {
        const std::string server_root = take_string(umockdev_testbed_get_root_dir(server));
        std::error_code ec;
        std::filesystem::permissions(server_root, std::filesystem::perms::others_exec, std::filesystem::perm_options::add,
                                     ec);
        share_sockets(server_root);
    }
}

void testbed::share_sockets(const std::string& root)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::recursive_directory_iterator entry(root, ec), end; !ec && entry != end; entry.increment(ec)) {
        std::error_code each;
        if (entry->is_socket(each))
            fs::permissions(entry->path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::group_write | fs::perms::others_read |
                                               fs::perms::others_write,
                            fs::perm_options::add, each);
        else if (entry->is_directory(each))
            fs::permissions(entry->path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add, each);
    }
}

void testbed::set_node_access(camera& cam, const node_access& access)
{
    std::lock_guard guard(lock_);
    for (auto& s : slots_)
        if (s->cam.get() == &cam && s->node != nullptr)
            s->node->set_access(access);
}

void testbed::unplug(camera& cam)
{
    std::string syspath;
    {
        std::lock_guard guard(lock_);
        for (auto& s : slots_) {
            if (s->cam.get() == &cam && s->node != nullptr) {
                s->node->disconnect();
                s->cam->detach();
                s->node = nullptr;
                syspath = std::exchange(s->syspath, {});
            }
        }
    }
    if (syspath.empty()) {
        return;
    }
    // "remove" first: once the sysfs entry is gone umockdev sends nothing.
    {
        const auto room = room_for_one_uevent();
        umockdev_testbed_uevent(bed_, syspath.c_str(), "remove");
    }
    umockdev_testbed_remove_device(bed_, syspath.c_str());
}

bool testbed::replug(camera& cam)
{
    slot* found = nullptr;
    {
        std::lock_guard guard(lock_);
        for (auto& s : slots_) {
            if (s->cam.get() == &cam && s->node == nullptr) {
                found = s.get();
                s->cam->power_on();
            }
        }
    }
    return found != nullptr && plug(*found);
}

std::unique_lock<std::recursive_mutex> testbed::hold_still() const
{
    return std::unique_lock(lock_);
}

testbed::uevent_send testbed::room_for_one_uevent() const
{
    std::unique_lock room(uevent_lock_);
    if (auto waited = wait_for_uevent_room(root_dir_, uevent_listener_patience); !waited) {
        // umockdev's send would end the program without a word about why.
        std::fprintf(stderr, "usb_camera::testbed: %s\n", waited.error().c_str());
        std::abort();
    }
    // Taken after the wait: a listener that closes instead of reading
    // leaves room (its socket refuses the connection), so a close must not
    // wait for the room to come.
    auto held = uevent_sends_held::hold(root_dir_);
    if (!held) {
        std::fprintf(stderr, "usb_camera::testbed: %s\n", held.error().c_str());
        std::abort();
    }
    return {std::move(room), std::move(*held)};
}

size_t testbed::camera_count() const
{
    std::lock_guard guard(lock_);
    return slots_.size();
}

camera& testbed::camera_at(size_t index)
{
    std::lock_guard guard(lock_);
    return *slots_.at(index)->cam;
}

} // namespace usb_camera
