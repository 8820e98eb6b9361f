// The usbfs ioctl emulation behind one device node. The kernel's behaviour is
// the model: implicit claims on first use, EBUSY for an interface another open
// file holds, -EPIPE on halted endpoints, -ENOENT for discarded URBs, -ENODEV
// after the device left, and bulk IN data delivered packet-wise (a URB ends on
// a short packet or when full; a packet that does not fit is an overflow).
#include "usb_camera/usbfs_node.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <umockdev.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "usb_camera/glib_strings.h"
#include "usb_camera/request_journal.h"
#include "usb_camera/usb_device_model.h"
#include "usb_camera/wire.h"

namespace usb_camera {
namespace {

// One URB may not exceed this, like usbfs's own memory limit.
constexpr size_t max_urb_bytes = 64u << 20;

using data_ptr = ioctl_data_ptr;

data_ptr resolve(UMockdevIoctlData* data, size_t offset, size_t length)
{
    GError* error = nullptr;
    data_ptr resolved{umockdev_ioctl_data_resolve(data, offset, length, &error)};
    if (error != nullptr) {
        g_error_free(error);
    }
    return resolved;
}

bool read_uint(const data_ptr& pointee, unsigned& value)
{
    if (!pointee) {
        return false;
    }
    std::memcpy(&value, pointee->data, sizeof value);
    return true;
}

// Bytes that the argument of an ioctl served under the lock points to; 0
// when there is nothing to copy (DISCARDURB carries its value in the
// argument itself, the others take none).
size_t argument_size(unsigned long request)
{
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
        return sizeof(uint32_t);
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETCONFIGURATION:
        return sizeof(unsigned);
    case USBDEVFS_DISCONNECT_CLAIM:
        return sizeof(usbdevfs_disconnect_claim);
    case USBDEVFS_SETINTERFACE:
        return sizeof(usbdevfs_setinterface);
    case USBDEVFS_CONNECTINFO:
        return sizeof(usbdevfs_connectinfo);
    case USBDEVFS_CONTROL:
        return sizeof(usbdevfs_ctrltransfer);
    default:
        return 0;
    }
}

uint64_t raw_argument(UMockdevIoctlData* arg)
{
    uint64_t value = 0;
    std::memcpy(&value, arg->data, std::min<size_t>(sizeof value, static_cast<size_t>(arg->data_len)));
    return value;
}

} // namespace

void ioctl_data_unref::operator()(UMockdevIoctlData* data) const
{
    g_object_unref(data);
}

struct usbfs_node::urb_record {
    client_state* owner = nullptr;
    UMockdevIoctlData* data = nullptr;  // the client's struct usbdevfs_urb, resolved
    uint64_t client_address = 0;        // what DISCARDURB names it by
    uint8_t type = 0;
    uint8_t endpoint = 0;
    unsigned flags = 0;
    int buffer_length = 0;
    std::vector<in_piece> in_data;      // bulk IN bytes, written to the client at reap
    size_t in_length = 0;
    int status = 0;
    int actual_length = 0;
    bool ready = false;
    std::vector<std::string> journal;   // its lines in the request journal, while that is on
};

struct usbfs_node::client_state {
    UMockdevIoctlClient* client = nullptr;
    unsigned long notify_handler = 0;
    uint32_t claimed = 0;
    std::list<std::unique_ptr<urb_record>> urbs;
    std::deque<urb_record*> ready;
};

usbfs_node::usbfs_node(std::recursive_mutex& lock, UMockdevTestbed* server, std::string root_dir,
                       std::string dev_path, uint8_t device_address, usb_device_model& model)
    : lock_(lock), server_(server), root_dir_(std::move(root_dir)), dev_path_(std::move(dev_path)),
      device_address_(device_address), model_(model), journal_(request_journal::get())
{
    if (journal_ != nullptr) {
        static std::atomic<unsigned> nodes_made{0};
        journal_name_ = fmt::format("node#{} {}", ++nodes_made, dev_path_);
        journal_->write(fmt::format("{}: made", journal_name_));
    }
    const std::string fifo_path = root_dir_ + dev_path_;
    const std::string dir = fifo_path.substr(0, fifo_path.rfind('/'));
    g_mkdir_with_parents(dir.c_str(), 0755);
    // FIFOs instead of a regular file: one polls writable only while we
    // drain it, which is while a URB of its opener is ready to reap.
    ::unlink(fifo_path.c_str());
    // umockdev serves the node's clients on a socket at the same path below
    // "ioctl" in the serving testbed; clients look for it in the main one.
    const std::string socket_path = take_string(umockdev_testbed_get_root_dir(server_)) + "/ioctl" + dev_path_;
    readiness_ = std::make_unique<readiness_fifos>(fifo_path, socket_path);

    // Endpoints and the interfaces they belong to, from the configuration.
    const auto& config = model_.descriptors().configuration;
    uint8_t current_interface = 0;
    for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        const uint8_t type = config[at + 1];
        if (type == USB_DT_INTERFACE && at + 9 <= config.size()) {
            current_interface = config[at + 2];
            interface_count_ = std::max<uint8_t>(interface_count_, static_cast<uint8_t>(current_interface + 1));
        } else if (type == USB_DT_ENDPOINT && at + 7 <= config.size()) {
            endpoint_state ep;
            ep.address = config[at + 2];
            ep.attributes = config[at + 3];
            ep.max_packet = wire::get<uint16_t>(config, at + 4);
            ep.interface = current_interface;
            endpoints_.emplace(ep.address, std::move(ep));
        }
    }

    default_pipe_ = std::make_unique<control_pipe>(model_, static_cast<endpoint_halts&>(*this), interface_count_);

    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&usbfs_node::on_ioctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(&usbfs_node::on_client_connected), this);
    GError* error = nullptr;
    // Served by the main testbed itself (a bus of a test's own), the socket is at its path already.
    const std::string link_path = root_dir_ + "/ioctl" + dev_path_;
    const bool linked = link_path != socket_path;
    if (linked) {
        g_mkdir_with_parents(link_path.substr(0, link_path.rfind('/')).c_str(), 0755);
        ::unlink(link_path.c_str());
    }
    if (!readiness_->usable() || !umockdev_testbed_attach_ioctl(server_, dev_path_.c_str(), handler_, &error) ||
        (linked && ::symlink(socket_path.c_str(), link_path.c_str()) != 0)) {
        attached_ = false;
        if (error != nullptr) {
            g_error_free(error);
        }
    }
}

void usbfs_node::set_access(const node_access& access)
{
    std::lock_guard guard(lock_);
    readiness_->set_access(access);
}

usbfs_node::~usbfs_node()
{
    if (!stopped_serving_) {
        umockdev_testbed_detach_ioctl(server_, dev_path_.c_str(), nullptr);
    }
    std::unique_lock guard(lock_);
    // An ioctl under way copies without the lock: it ends before the node
    // goes (its client cannot be forgotten meanwhile), and none starts after.
    closing_ = true;
    served_.wait(guard, [this] { return serving_ == nullptr; });
    g_signal_handlers_disconnect_by_data(handler_, this);
    while (!clients_.empty()) {
        forget_client(clients_.begin()->first, "the node goes");
    }
    g_object_unref(handler_);
    readiness_.reset();
}

int usbfs_node::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* node = static_cast<usbfs_node*>(self);
    {
        // Who is connected is noted first, on the serving testbed's worker
        // thread: it alone closes the connections that readiness_fifos reads.
        std::lock_guard guard(node->lock_);
        if (node->closing_) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        node->forget_disconnected_clients();
        node->readiness_->note_client(client);
        node->forget_released_clients(client);
        node->state_of(client);
        // Served from here on, so that the node waits for this ioctl if it
        // goes meanwhile.
        node->serving_ = client;
    }
    node->serve(client);
    return TRUE;
}

void usbfs_node::serve(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    outcome result{-1, ENOTTY};
    std::unique_ptr<urb_record> reaped;
    if (request == USBDEVFS_SUBMITURB) {
        result = serve_submit(client, arg);
    } else if (request == USBDEVFS_REAPURBNDELAY) {
        result = serve_reap(client, arg, reaped);
    } else {
        // Copied before the lock: a client that is slow to answer (or
        // stopped) holds up its own camera's worker thread, never the
        // lock that every camera and the scheduler share.
        const argument_copies copies = copy_argument(request, arg);
        std::lock_guard guard(lock_);
        if (refused(client, request)) {
            result = {-1, ENODEV};
        } else {
            handle(*clients_.at(client), request, arg, copies, result);
        }
    }
    umockdev_ioctl_client_complete(client, result.result, result.error);
    if (reaped) {
        g_object_unref(reaped->data);  // after the completion, which copies it back to the client
    }
    end_serving();
}

bool usbfs_node::refused(UMockdevIoctlClient* client, unsigned long request) const
{
    // A client forgotten since it was handed over (or since its ioctl
    // arrived) has closed its file. After the device left, usbfs still lets a
    // file reap what ended, discard and release; everything else fails.
    const bool forgotten = !clients_.contains(client) || std::ranges::find(vanished_, client) != vanished_.end();
    const bool always_allowed = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_DISCARDURB ||
                                request == USBDEVFS_RELEASEINTERFACE;
    return forgotten || (!attached_ && !always_allowed);
}

void usbfs_node::end_serving()
{
    std::lock_guard guard(lock_);
    serving_ = nullptr;
    for (UMockdevIoctlClient* gone : std::exchange(vanished_, {})) {
        forget_client(gone, "gone while its ioctl was served");
    }
    served_.notify_all();
}

usbfs_node::outcome usbfs_node::serve_submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    {
        std::lock_guard guard(lock_);
        if (refused(client, USBDEVFS_SUBMITURB)) {
            return {-1, ENODEV};  // before copying anything
        }
    }
    data_ptr urb_data = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!urb_data) {
        return {-1, EFAULT};
    }
    usbdevfs_urb urb{};
    std::memcpy(&urb, urb_data->data, sizeof urb);
    // The bytes the device takes (a control transfer's setup and data, an OUT
    // transfer's data), fetched before the lock; an unreadable buffer is
    // reported where submit checks for it.
    data_ptr buffer;
    const bool to_device = urb.type == USBDEVFS_URB_TYPE_CONTROL || (urb.endpoint & USB_DIR_IN) == 0;
    if (to_device && urb.buffer_length >= 0 && static_cast<size_t>(urb.buffer_length) <= max_urb_bytes) {
        buffer = resolve(urb_data.get(), offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb.buffer_length));
    }
    std::lock_guard guard(lock_);
    // Asked again: the device may have left while the copies ran. usbfs
    // serves a submission and the device's removal one after the other, so a
    // URB is either ended by the removal or refused; one queued after the
    // removal would wait for ever.
    if (refused(client, USBDEVFS_SUBMITURB)) {
        return {-1, ENODEV};
    }
    client_state& state = *clients_.at(client);
    const uint64_t address = urb_data->client_addr;
    const outcome submitted = submit(state, std::move(urb_data), std::move(buffer));
    if (submitted.result != 0 && journal_ != nullptr) {
        journal(state, fmt::format("urb {:#x} type {} ep {:#04x} length {}: submission refused, errno {}", address,
                                   urb.type, urb.endpoint, urb.buffer_length, submitted.error));
    }
    return submitted;
}

usbfs_node::outcome usbfs_node::serve_reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg,
                                           std::unique_ptr<urb_record>& reaped)
{
    {
        std::lock_guard guard(lock_);
        if (refused(client, USBDEVFS_REAPURBNDELAY)) {
            return {-1, ENODEV};
        }
        client_state& state = *clients_.at(client);
        if (state.ready.empty()) {
            return {-1, attached_ ? EAGAIN : ENODEV};
        }
        urb_record* urb = state.ready.front();
        state.ready.pop_front();
        readiness_->set_ready(state.client, !state.ready.empty());
        journal(*urb, "reaped");
        // Out of the client's records: nothing else touches it from here on,
        // and the copies below run without the lock.
        const auto owned = std::ranges::find_if(state.urbs, [urb](const auto& record) { return record.get() == urb; });
        reaped = std::move(*owned);
        state.urbs.erase(owned);
    }
    urb_record& urb = *reaped;
    if (urb.in_length != 0 && !copy_in_data(urb)) {
        urb.status = -EFAULT;
        urb.actual_length = 0;
    }
    urb.in_data.clear();
    usbdevfs_urb fields{};
    std::memcpy(&fields, urb.data->data, sizeof fields);
    fields.status = urb.status;
    fields.actual_length = urb.actual_length;
    std::memcpy(urb.data->data, &fields, sizeof fields);

    data_ptr slot = resolve(arg, 0, sizeof(void*));
    if (!slot || !umockdev_ioctl_data_set_ptr(slot.get(), 0, urb.data)) {
        return {-1, EFAULT};
    }
    return {0, 0};
}

void usbfs_node::on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* node = static_cast<usbfs_node*>(self);
    std::lock_guard guard(node->lock_);
    node->state_of(client);
}

void usbfs_node::on_client_notify(void* client, void*, void* self)
{
    // umockdev reports a closed file or a dead process only through this property.
    auto* node = static_cast<usbfs_node*>(self);
    auto* ioctl_client = static_cast<UMockdevIoctlClient*>(client);
    std::lock_guard guard(node->lock_);
    if (umockdev_ioctl_client_get_connected(ioctl_client)) {
        return;
    }
    node->forget_client(ioctl_client, "umockdev says it disconnected");
}

usbfs_node::client_state& usbfs_node::state_of(UMockdevIoctlClient* client)
{
    auto found = clients_.find(client);
    if (found != clients_.end()) {
        return *found->second;
    }
    forget_disconnected_clients();
    auto state = std::make_unique<client_state>();
    state->client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    state->notify_handler =
        g_signal_connect(client, "notify::connected", G_CALLBACK(&usbfs_node::on_client_notify), this);
    readiness_->note_client(client);
    client_state& noted = *clients_.emplace(client, std::move(state)).first->second;
    if (journal_ != nullptr) {
        journal(noted, fmt::format("file noted; {}", readiness_->identification(client)));
    }
    return noted;
}

void usbfs_node::forget_client(UMockdevIoctlClient* client, std::string_view why)
{
    if (client == serving_) {
        // The node's thread is serving its ioctl: forgotten right after.
        if (std::ranges::find(vanished_, client) == vanished_.end()) {
            vanished_.push_back(client);
        }
        return;
    }
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        return;
    }
    client_state& state = *found->second;
    requests_left_ += state.urbs.size();
    if (journal_ != nullptr) {
        journal(state, fmt::format("file forgotten ({}) with {} requests not reaped", why, state.urbs.size()));
        for (const auto& urb : state.urbs) {
            journal_->write_group(
                fmt::format("LEFT {}: {} urb {:#x} ep {:#04x} of {} when its file went ({}):", journal_name_,
                            urb->ready ? "answered, never reaped," : "never answered,", urb->client_address,
                            urb->endpoint, journal_file(state), why),
                urb->journal);
        }
    }
    for (auto& urb : state.urbs) {
        if (!urb->ready) {
            if (auto* ep = find_endpoint(urb->endpoint)) {
                std::erase(ep->pending, urb.get());
            }
        }
        g_object_unref(urb->data);
    }
    g_signal_handler_disconnect(state.client, state.notify_handler);
    g_object_unref(state.client);
    clients_.erase(found);
    readiness_->forget_client(client);
}

usbfs_node::endpoint_state* usbfs_node::find_endpoint(uint8_t address)
{
    auto found = endpoints_.find(address);
    return found == endpoints_.end() ? nullptr : &found->second;
}

void usbfs_node::forget_disconnected_clients()
{
    // umockdev marks a closed file or a dead process as disconnected but does
    // not always say so; every ioctl looks first, so an interface held by a
    // file that is gone never blocks the next claimer. Also before the
    // readiness looks at the clients' connections: umockdev has closed these,
    // and their descriptor numbers may already serve another thread's file.
    std::vector<UMockdevIoctlClient*> closed;
    for (const auto& [client, state] : clients_) {
        if (!umockdev_ioctl_client_get_connected(client)) {
            closed.push_back(client);
        }
    }
    for (UMockdevIoctlClient* client : closed) {
        forget_client(client, "umockdev counts it disconnected");
    }
}

void usbfs_node::forget_released_clients(UMockdevIoctlClient* current)
{
    // The kernel drops a file's claims and URBs the moment the file is
    // released, also when its process was killed: so do we, as soon as the
    // release is seen, even while umockdev still counts the client as connected.
    for (readiness_fifos::client_id released : readiness_->released_clients()) {
        if (released != current) {
            forget_client(static_cast<UMockdevIoctlClient*>(const_cast<void*>(released)),
                          "its connection hung up: the file is released");
        }
    }
}

usbfs_node::argument_copies usbfs_node::copy_argument(unsigned long request, UMockdevIoctlData* arg)
{
    argument_copies copies;
    if (const size_t size = argument_size(request); size != 0) {
        copies.value = resolve(arg, 0, size);
    }
    if (request == USBDEVFS_CONTROL && copies.value) {
        usbdevfs_ctrltransfer ct{};
        std::memcpy(&ct, copies.value->data, sizeof ct);
        if (ct.wLength > 0) {
            copies.buffer = resolve(copies.value.get(), offsetof(usbdevfs_ctrltransfer, data), ct.wLength);
        }
    }
    return copies;
}

void usbfs_node::handle(client_state& state, unsigned long request, UMockdevIoctlData* arg,
                        const argument_copies& copies, outcome& result)
{
    unsigned value = 0;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        const data_ptr& caps = copies.value;
        const uint32_t bits = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                              USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                              USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        result = caps ? (std::memcpy(caps->data, &bits, sizeof bits), outcome{0, 0}) : outcome{-1, EFAULT};
        break;
    }
    case USBDEVFS_DISCARDURB:
        result = discard(state, arg);
        break;
    case USBDEVFS_CLAIMINTERFACE:
        result = read_uint(copies.value, value) ? claim(state, value) : outcome{-1, EFAULT};
        break;
    case USBDEVFS_DISCONNECT_CLAIM: {
        if (const data_ptr& claim_arg = copies.value) {
            std::memcpy(&value, claim_arg->data + offsetof(usbdevfs_disconnect_claim, interface), sizeof value);
            result = claim(state, value);
        } else {
            result = {-1, EFAULT};
        }
        break;
    }
    case USBDEVFS_RELEASEINTERFACE:
        result = read_uint(copies.value, value) ? release(state, value) : outcome{-1, EFAULT};
        break;
    case USBDEVFS_CLEAR_HALT:
        result = read_uint(copies.value, value) ? clear_halt(state, value) : outcome{-1, EFAULT};
        break;
    case USBDEVFS_RESETEP:
        if (!read_uint(copies.value, value)) {
            result = {-1, EFAULT};
        } else if (auto* ep = find_endpoint(static_cast<uint8_t>(value))) {
            result = check_interface(state, ep->interface);
        } else {
            result = {-1, ENOENT};
        }
        break;
    case USBDEVFS_SETINTERFACE: {
        const data_ptr& setting = copies.value;
        if (!setting) {
            result = {-1, EFAULT};
            break;
        }
        usbdevfs_setinterface s{};
        std::memcpy(&s, setting->data, sizeof s);
        result = check_interface(state, s.interface);
        if (result.result == 0 && s.altsetting != 0) {
            result = {-1, EINVAL};
        } else if (result.result == 0) {
            for (auto& [address, ep] : endpoints_) {
                if (ep.interface == s.interface) {
                    ep.halted = false;
                    reset_endpoint(ep);
                }
            }
        }
        break;
    }
    case USBDEVFS_SETCONFIGURATION: {
        if (!read_uint(copies.value, value)) {
            result = {-1, EFAULT};
            break;
        }
        const bool others_claim = std::any_of(clients_.begin(), clients_.end(), [&](const auto& entry) {
            return entry.second.get() != &state && entry.second->claimed != 0;
        });
        if (static_cast<int>(value) != 1) {
            result = {-1, EINVAL};
        } else if (others_claim) {
            result = {-1, EBUSY};
        } else {
            for (auto& [address, ep] : endpoints_) {
                ep.halted = false;
                reset_endpoint(ep);
            }
            result = {0, 0};
        }
        break;
    }
    case USBDEVFS_RESET:
        for (auto& [address, ep] : endpoints_) {
            ep.halted = false;
            reset_endpoint(ep);
        }
        result = {0, 0};
        break;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        result = {-1, ENODATA};  // no kernel driver is bound to any interface
        break;
    case USBDEVFS_CONNECTINFO: {
        const data_ptr& info = copies.value;
        if (info) {
            usbdevfs_connectinfo ci{};
            ci.devnum = device_address_;
            ci.slow = 0;
            std::memcpy(info->data, &ci, sizeof ci);
            result = {0, 0};
        } else {
            result = {-1, EFAULT};
        }
        break;
    }
    case USBDEVFS_GET_SPEED:
        result = {USB_SPEED_SUPER, 0};
        break;
    case USBDEVFS_CONTROL:
        result = control(state, copies);
        break;
    default:
        break;
    }
}

usbfs_node::outcome usbfs_node::submit(client_state& state, data_ptr urb_data, data_ptr buffer)
{
    usbdevfs_urb urb{};
    std::memcpy(&urb, urb_data->data, sizeof urb);
    if (urb.buffer_length < 0) {
        return {-1, EINVAL};
    }
    if (static_cast<size_t>(urb.buffer_length) > max_urb_bytes) {
        return {-1, ENOMEM};
    }
    endpoint_state* ep = nullptr;
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
        if ((urb.endpoint & 0x7F) != 0 || urb.buffer_length < 8) {
            return {-1, EINVAL};
        }
    } else if (urb.type == USBDEVFS_URB_TYPE_BULK || urb.type == USBDEVFS_URB_TYPE_INTERRUPT) {
        ep = find_endpoint(urb.endpoint);
        if (ep == nullptr) {
            return {-1, ENOENT};
        }
        const uint8_t wanted = urb.type == USBDEVFS_URB_TYPE_BULK ? USB_ENDPOINT_XFER_BULK : USB_ENDPOINT_XFER_INT;
        if ((ep->attributes & USB_ENDPOINT_XFERTYPE_MASK) != wanted) {
            return {-1, EINVAL};
        }
        if (outcome claimed = check_interface(state, ep->interface); claimed.result != 0) {
            return claimed;
        }
    } else {
        return {-1, EINVAL};  // isochronous transfers are not emulated
    }

    auto record = std::make_unique<urb_record>();
    record->owner = &state;
    record->client_address = urb_data->client_addr;
    record->type = urb.type;
    record->endpoint = urb.endpoint;
    record->flags = urb.flags;
    record->buffer_length = urb.buffer_length;
    urb_record* rec = record.get();
    const size_t length = static_cast<size_t>(urb.buffer_length);

    if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
        if (!buffer) {
            return {-1, EFAULT};
        }
        std::span<uint8_t> bytes{buffer->data, length};
        const setup_packet setup{bytes[0], bytes[1], wire::get<uint16_t>(bytes, 2), wire::get<uint16_t>(bytes, 4),
                                 wire::get<uint16_t>(bytes, 6)};
        if (setup.length > length - 8) {
            return {-1, EINVAL};
        }
        if (journal_ != nullptr) {
            journal(*rec, fmt::format("control submitted: {} bytes, setup {:02x} {:02x} {:04x} {:04x} {:04x}", length,
                                      setup.request_type, setup.request, setup.value, setup.index, setup.length));
        }
        if (model_.leaves_unanswered(setup)) {
            journal(*rec, "held: the camera leaves it unanswered until it is discarded");
            rec->data = urb_data.release();
            state.urbs.push_back(std::move(record));
            return {0, 0};  // pending until discarded, as a device that never answers leaves it
        }
        const bool device_to_host = (setup.request_type & USB_DIR_IN) != 0;
        auto answer = default_pipe_->handle(setup, device_to_host ? std::span<const uint8_t>{}
                                                         : std::span<const uint8_t>{bytes.subspan(8, setup.length)});
        rec->data = urb_data.release();
        state.urbs.push_back(std::move(record));
        if (!answer) {
            finish(rec, -EPIPE);
        } else {
            const size_t n = device_to_host ? std::min<size_t>(answer->size(), setup.length) : setup.length;
            if (device_to_host) {
                std::memcpy(bytes.data() + 8, answer->data(), n);
            }
            rec->actual_length = static_cast<int>(n);
            finish(rec, 0);
        }
        return {0, 0};
    }

    const bool in = (urb.endpoint & USB_DIR_IN) != 0;
    if (!in && !buffer) {
        return {-1, EFAULT};
    }
    if (journal_ != nullptr) {
        journal(*rec, fmt::format("{} submitted: {} bytes",
                                  urb.type == USBDEVFS_URB_TYPE_BULK ? "bulk" : "interrupt", length));
    }
    rec->data = urb_data.release();
    state.urbs.push_back(std::move(record));
    if (ep->halted) {
        finish(rec, -EPIPE);
    } else if (!in) {
        if (model_.bulk_out(ep->address, {buffer->data, length})) {
            rec->actual_length = static_cast<int>(length);
            finish(rec, 0);
        } else {
            halt(ep->address);
            finish(rec, -EPIPE);
        }
    } else {
        ep->pending.push_back(rec);
        pump(*ep);
    }
    return {0, 0};
}

bool usbfs_node::copy_in_data(urb_record& urb)
{
    // One range per URB: umockdev keeps one resolved range per pointer, so
    // the client's buffer cannot be taken in pieces.
    data_ptr target = resolve(urb.data, offsetof(usbdevfs_urb, buffer), urb.in_length);
    if (!target) {
        return false;
    }
    size_t at = 0;
    for (const in_piece& piece : urb.in_data) {
        std::memcpy(target->data + at, piece.bytes->data() + piece.offset, piece.length);
        at += piece.length;
    }
    return true;
}

usbfs_node::outcome usbfs_node::discard(client_state& state, UMockdevIoctlData* arg)
{
    const uint64_t address = raw_argument(arg);
    for (auto& urb : state.urbs) {
        if (urb->client_address == address && !urb->ready) {
            if (model_.keeps_discarded(urb->endpoint)) {
                journal(*urb, "discard taken, the URB kept: a stall the camera chose");
                return {0, 0};
            }
            journal(*urb, "discarded");
            if (auto* ep = find_endpoint(urb->endpoint)) {
                std::erase(ep->pending, urb.get());
            }
            finish(urb.get(), -ENOENT);
            return {0, 0};
        }
    }
    if (journal_ != nullptr) {
        journal(state, fmt::format("discard of urb {:#x}: none pending, EINVAL", address));
    }
    return {-1, EINVAL};
}

usbfs_node::outcome usbfs_node::claim(client_state& state, unsigned interface)
{
    if (interface >= interface_count_) {
        return {-1, ENOENT};
    }
    const uint32_t bit = 1u << interface;
    if ((state.claimed & bit) != 0) {
        return {0, 0};
    }
    for (const auto& [client, other] : clients_) {
        if (other.get() != &state && (other->claimed & bit) != 0) {
            return {-1, EBUSY};
        }
    }
    state.claimed |= bit;
    return {0, 0};
}

usbfs_node::outcome usbfs_node::release(client_state& state, unsigned interface)
{
    const uint32_t bit = interface < 32 ? 1u << interface : 0;
    if ((state.claimed & bit) == 0) {
        return {-1, EINVAL};
    }
    state.claimed &= ~bit;
    // Like the kernel, releasing an interface ends the URBs still pending on it.
    for (auto& urb : state.urbs) {
        auto* ep = find_endpoint(urb->endpoint);
        if (!urb->ready && ep != nullptr && ep->interface == interface) {
            if (model_.keeps_released(urb->endpoint)) {
                journal(*urb, "interface released, the URB kept: a stall the camera chose");
                continue;
            }
            journal(*urb, "interface released");
            std::erase(ep->pending, urb.get());
            finish(urb.get(), -ENOENT);
        }
    }
    return {0, 0};
}

usbfs_node::outcome usbfs_node::check_interface(client_state& state, unsigned interface)
{
    // usbfs claims an interface implicitly on first use.
    return claim(state, interface);
}

usbfs_node::outcome usbfs_node::clear_halt(client_state& state, unsigned endpoint)
{
    auto* ep = find_endpoint(static_cast<uint8_t>(endpoint));
    if (ep == nullptr) {
        return {-1, ENOENT};
    }
    if (outcome claimed = check_interface(state, ep->interface); claimed.result != 0) {
        return claimed;
    }
    ++ep->halt_clears;
    clear_endpoint_halt(ep->address);
    return {0, 0};
}

void usbfs_node::forget_closed_clients()
{
    // Only the clients umockdev has disconnected: its worker thread is done
    // with them. A client whose file is released but still connected may
    // still be answered on that thread, and dropping our reference here, off
    // that thread, could close its connection under a send; the node's next
    // ioctl forgets those, on the worker thread.
    std::lock_guard guard(lock_);
    forget_disconnected_clients();
}

size_t usbfs_node::halt_clears(uint8_t endpoint) const
{
    auto found = endpoints_.find(endpoint);
    return found == endpoints_.end() ? 0 : found->second.halt_clears;
}

usbfs_node::outcome usbfs_node::control(client_state&, const argument_copies& copies)
{
    const data_ptr& transfer = copies.value;
    if (!transfer) {
        return {-1, EFAULT};
    }
    usbdevfs_ctrltransfer ct{};
    std::memcpy(&ct, transfer->data, sizeof ct);
    const setup_packet setup{ct.bRequestType, ct.bRequest, ct.wValue, ct.wIndex, ct.wLength};
    const data_ptr& buffer = copies.buffer;
    if (ct.wLength > 0 && !buffer) {
        return {-1, EFAULT};
    }
    const bool device_to_host = (setup.request_type & USB_DIR_IN) != 0;
    auto answer = default_pipe_->handle(setup, device_to_host || !buffer ? std::span<const uint8_t>{}
                                                                : std::span<const uint8_t>{buffer->data, ct.wLength});
    if (!answer) {
        return {-1, EPIPE};
    }
    if (!device_to_host) {
        return {ct.wLength, 0};
    }
    const size_t n = std::min<size_t>(answer->size(), ct.wLength);
    if (n > 0) {
        std::memcpy(buffer->data, answer->data(), n);
    }
    return {static_cast<long>(n), 0};
}

bool usbfs_node::endpoint_exists(uint8_t address) const
{
    return endpoints_.contains(address);
}

bool usbfs_node::endpoint_halted(uint8_t address) const
{
    auto found = endpoints_.find(address);
    return found != endpoints_.end() && found->second.halted;
}

void usbfs_node::halt_endpoint(uint8_t address)
{
    halt(address);
}

void usbfs_node::clear_endpoint_halt(uint8_t address)
{
    if (endpoint_state* ep = find_endpoint(address)) {
        ep->halted = false;
        reset_endpoint(*ep);
    }
}

void usbfs_node::reset_endpoint(endpoint_state& ep)
{
    ep.data.clear();
    ep.data_offset = 0;
    model_.endpoint_reset(ep.address);
}

void usbfs_node::halt(uint8_t endpoint)
{
    endpoint_state* ep = find_endpoint(endpoint);
    if (ep == nullptr) {
        return;
    }
    ep->halted = true;
    for (urb_record* urb : std::exchange(ep->pending, {})) {
        finish(urb, -EPIPE);
    }
    reset_endpoint(*ep);
}

void usbfs_node::queue_in(uint8_t endpoint, std::vector<uint8_t> transfer)
{
    const size_t length = transfer.size();
    queue_in(endpoint, std::make_shared<const std::vector<uint8_t>>(std::move(transfer)), 0, length);
}

void usbfs_node::queue_in(uint8_t endpoint, std::shared_ptr<const std::vector<uint8_t>> bytes, size_t offset,
                          size_t length)
{
    endpoint_state* ep = find_endpoint(endpoint);
    if (!attached_ || ep == nullptr || ep->halted || !bytes || offset > bytes->size() ||
        length > bytes->size() - offset) {
        return;
    }
    ep->data.push_back({std::move(bytes), offset, length});
    pump(*ep);
}

size_t usbfs_node::queued_in(uint8_t endpoint) const
{
    auto found = endpoints_.find(endpoint);
    return found == endpoints_.end() ? 0 : found->second.data.size();
}

void usbfs_node::drop_in(uint8_t endpoint)
{
    if (endpoint_state* ep = find_endpoint(endpoint)) {
        ep->data.clear();
        ep->data_offset = 0;
    }
}

void usbfs_node::pump(endpoint_state& ep)
{
    while (!ep.pending.empty() && !ep.data.empty()) {
        urb_record* urb = ep.pending.front();
        const in_piece& transfer = ep.data.front();
        const size_t room = static_cast<size_t>(urb->buffer_length) - urb->in_length;
        const size_t left = transfer.length - ep.data_offset;
        const size_t take = std::min(room, left);
        if (take != 0) {
            urb->in_data.push_back({transfer.bytes, transfer.offset + ep.data_offset, take});
            urb->in_length += take;
        }
        ep.data_offset += take;
        int status = 0;
        if (ep.data_offset == transfer.length) {
            ep.data.pop_front();  // the transfer ended with a short or zero-length packet
            ep.data_offset = 0;
        } else if (ep.max_packet != 0 && urb->buffer_length % ep.max_packet != 0) {
            status = -EOVERFLOW;  // the next packet does not fit: babble, the rest is lost
            ep.data.pop_front();
            ep.data_offset = 0;
        }
        // else the URB is full and the rest of the transfer goes to the next URB
        ep.pending.pop_front();
        urb->actual_length = static_cast<int>(urb->in_length);
        if (status == 0 && (urb->flags & USBDEVFS_URB_SHORT_NOT_OK) != 0 &&
            urb->actual_length < urb->buffer_length) {
            status = -EREMOTEIO;
        }
        finish(urb, status);
    }
}

void usbfs_node::finish(urb_record* urb, int status)
{
    urb->status = status;
    urb->ready = true;
    urb->owner->ready.push_back(urb);
    readiness_->set_ready(urb->owner->client, true);
    if (journal_ != nullptr) {
        journal(*urb, fmt::format("answered: status {}, {} bytes; {}", status, urb->actual_length,
                                  journal_file(*urb->owner)));
    }
}

std::string usbfs_node::journal_file(const client_state& state) const
{
    return fmt::format("file {} ({})", static_cast<const void*>(state.client), readiness_->describe(state.client));
}

void usbfs_node::journal(const client_state& state, std::string_view what) const
{
    if (journal_ != nullptr) {
        journal_->write(fmt::format("{} {}: {}", journal_name_, journal_file(state), what));
    }
}

void usbfs_node::journal(urb_record& urb, std::string_view what) const
{
    if (journal_ != nullptr) {
        urb.journal.push_back(journal_->write(fmt::format("{} file {} urb {:#x} ep {:#04x}: {}", journal_name_,
                                                          static_cast<const void*>(urb.owner->client),
                                                          urb.client_address, urb.endpoint, what)));
    }
}

bool usbfs_node::unreachable() const
{
    return !attached_ && clients_.empty() && serving_ == nullptr;
}

void usbfs_node::stop_serving()
{
    umockdev_testbed_detach_ioctl(server_, dev_path_.c_str(), nullptr);
    std::lock_guard guard(lock_);
    stopped_serving_ = true;
}

void usbfs_node::disconnect()
{
    if (journal_ != nullptr) {
        journal_->write(fmt::format("{}: the camera left, with {} files open", journal_name_, clients_.size()));
    }
    attached_ = false;
    readiness_->retire();
    for (auto& [address, ep] : endpoints_) {
        ep.pending.clear();
        ep.data.clear();
        ep.data_offset = 0;
    }
    // Every request still pending ends, also those on no endpoint's queue
    // (a control request the device never answered).
    for (auto& [client, state] : clients_) {
        for (auto& urb : state->urbs) {
            if (!urb->ready) {
                finish(urb.get(), -ENODEV);
            }
        }
    }
}

} // namespace usb_camera
