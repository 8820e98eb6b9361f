// The access bookkeeping of a device reference: clients' modes, the
// exclusive holder, the stream-channel owner and the hooks on the first
// attach and the last leave.
#include "gds_service/device_ref_base.h"

#include "gds_service/device_property_block.h"
#include "gds_service/property_block_holds.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/log_channel.h"
#include "genicam_parser/genicam_error_category.h"

#include <algorithm>
#include <utility>

namespace gds_service {

namespace {

namespace level = gds_helper::log::level;

std::error_code permission_denied()
{
    return std::make_error_code(std::errc::permission_denied);
}

} // namespace

device_ref_base::device_ref_base(std::string_view name) : name_(name) {}

// The members are set in declaration order, so property_block_ already holds the block when
// block_holds_ is built. The test and the reference must use the member, because the parameter is
// empty after the move.
device_ref_base::device_ref_base(std::string_view name, std::unique_ptr<device_property_block> block)
    : name_(name), property_block_(std::move(block)),
      block_holds_(property_block_ ? std::make_unique<property_block_holds>(*property_block_) : nullptr)
{
}

// Defaulted here, where both block types are complete; the header only forward-declares them, and
// unique_ptr needs the full type to delete.
device_ref_base::~device_ref_base() = default;

access_mode device_ref_base::get_access_mode() const
{
    // Loaded once, so the value tested is the value returned even if another thread commits a new
    // mode in between.
    const access_mode mode = get_mode();
    return mode >= access_mode::read && mode <= access_mode::write_exclusive ? mode : access_mode::none;
}

access_mode device_ref_base::get_mode() const
{
    return committed_mode_.load();
}

access_mode device_ref_base::get_client_mode(const client_token& token) const
{
    std::lock_guard lock(mutex_);
    return client_mode_locked(token);
}

// `act` runs under mutex_, which is not recursive: it must not call set_mode, get_client_mode or
// another member that takes that mutex. An error from `act` is passed on unchanged.
std::error_code device_ref_base::run_if_held_only_by_writer(std::span<const client_token> tokens,
                                                            const std::function<std::error_code()>& act)
{
    std::lock_guard lock(mutex_);
    const auto theirs = [&](const client_entry& entry) {
        return std::find(tokens.begin(), tokens.end(), entry.token) != tokens.end();
    };
    const bool others_hold = std::any_of(clients_.begin(), clients_.end(), [&](const client_entry& entry) {
        return entry.mode != access_mode::none && !theirs(entry);
    });
    // With no client attached this is false and `act` may run with any tokens, even none. If the
    // sole client is one of `tokens` but has only read, held is true and they_write false, so the
    // call is refused.
    const bool held = effective_mode_ != access_mode::none;
    const bool they_write = std::any_of(clients_.begin(), clients_.end(), [&](const client_entry& entry) {
        return entry.mode >= access_mode::write && theirs(entry);
    });
    if (others_hold || (held && !they_write))
        return std::make_error_code(std::errc::permission_denied);
    return act();
}

std::string device_ref_base::get_access_owner_name() const
{
    // Takes only the holders mutex, so it does not wait for a camera being opened under mutex_.
    // Holding it over both the test and the naming keeps the token from being replaced between
    // them.
    std::lock_guard lock(holders_mutex_);
    return exclusive_holder_ ? token_name(exclusive_holder_) : std::string();
}

std::string device_ref_base::get_stream_channel_owner_name() const
{
    std::lock_guard lock(holders_mutex_);
    return stream_channel_owner_ ? token_name(stream_channel_owner_) : std::string();
}

client_token device_ref_base::stream_channel_owner() const
{
    std::lock_guard lock(holders_mutex_);
    return stream_channel_owner_;
}

bool device_ref_base::held_or_changing() const noexcept
{
    // The order of the two loads matters. A change commits its mode before its count drops, so a
    // count of 0 left by a finished change guarantees that its mode is seen next. Read the other
    // way round, an open that ended between the loads would be missed.
    return mode_changes_under_way_.load() != 0 || committed_mode_.load() != access_mode::none;
}

std::error_code device_ref_base::set_mode(const client_token& token, access_mode mode)
{
    {
        // Counted before the wait for the mutex: a change waiting there is under way too.
        struct under_way {
            std::atomic<std::uint32_t>& count;
            explicit under_way(std::atomic<std::uint32_t>& changes) : count(changes) { count.fetch_add(1); }
            // Runs on every way out of the scope. The counter is declared before the lock and so
            // destroyed after it: the count drops only once the new mode is committed and the
            // mutex released.
            ~under_way() { count.fetch_sub(1); }
        } counted(mode_changes_under_way_);
        std::lock_guard lock(mutex_);
        // Tested after the wait for the mutex, so a request that queued behind a slow change still
        // notices a loss reported meanwhile.
        if (lost_.load())
            return GenICam::make_error_code(GenICam::errors::device_lost);
        if (const std::error_code error = set_mode_locked(token, mode)) {
            GDS_LOG_LIMITED(level::info, log_channel, "{} Set mode to '{}' for '{}' failed.", get_log_id(),
                            access_mode_text(mode), token_name(token));
            return error;
        }
        GDS_LOG(level::info, log_channel, "{} Set mode to '{}' for '{}' succeeded", get_log_id(),
                access_mode_text(mode), token_name(token));
    }
    // Reached with mutex_ released, so a hook may call members that lock it. A refused or failed
    // change returns earlier, as it leaves the effective mode as it was.
    run_open_close_hooks();
    return {};
}

// Expects mutex_ held. Compares the request with the effective mode, not with the client's own: an
// equal or lower request can never fail past the exclusive check, and only a higher one has to
// raise the device.
std::error_code device_ref_base::set_mode_locked(const client_token& token, access_mode mode)
{
    const access_mode effective = effective_mode_;
    if (effective == access_mode::write_exclusive && exclusive_holder_ && exclusive_holder_ != token) {
        GDS_LOG_LIMITED(
            level::warn, log_channel,
            "{} Failed to call set_mode, because the client ('{}') has write_exclusive access. Requester: '{}'",
            get_log_id(), token_name(exclusive_holder_), token_name(token));
        return permission_denied();
    }
    // Below write a client cannot stream: it gives the channel up first.
    if (stream_channel_owner_ == token && (mode == access_mode::none || mode == access_mode::read))
        release_stream_channel_locked(token);

    // The device is already in this mode, so only the list changes. Example: A holds write and B
    // asks for write; B is recorded and the camera is not touched.
    if (mode == effective) {
        record_client_mode(token, mode);
        return {};
    }
    if (mode < effective) {
        // Recorded first because highest_client_mode reads the list. Example: A has write and B
        // read; when A asks for none, its entry goes, the highest becomes read and the device is
        // lowered to read. Had B been the one to leave, the highest would stay write and the
        // device be left alone.
        record_client_mode(token, mode);
        const access_mode highest = highest_client_mode();
        if (highest != effective) {
            // Lowering cannot be refused: the client has let go either way.
            (void)set_actual_device_mode(highest);
            if (effective == access_mode::write_exclusive)
                set_exclusive_holder({});
            set_effective_mode(highest);
        }
        return {};
    }
    // Only requests above the effective mode get here. A sole client may go from read or write to
    // write_exclusive, but one other entry, even with read, refuses it.
    if (effective != access_mode::none && mode == access_mode::write_exclusive) {
        const auto other = std::find_if(clients_.begin(), clients_.end(),
                                        [&](const client_entry& entry) { return entry.token != token; });
        if (other != clients_.end()) {
            GDS_LOG_LIMITED(
                level::warn, log_channel,
                "{} Failed to get exclusive rights for id={}. Other clients (eg. {}) are currently attached.",
                get_log_id(), token_name(token), token_name(other->token));
            return permission_denied();
        }
    }
    // The device goes first and the bookkeeping follows, so a failure leaves the list, the
    // effective mode and the holder unchanged.
    if (const std::error_code error = set_actual_device_mode(mode))
        return error;
    // The request exceeds every recorded mode here, so it is the new highest without a search of
    // the list.
    set_effective_mode(mode);
    record_client_mode(token, mode);
    if (mode == access_mode::write_exclusive)
        set_exclusive_holder(token);
    return {};
}

// A client with mode none has no entry, so set_mode_locked can take any entry of another token as
// an attached client. Recording none for an unknown token does nothing.
void device_ref_base::record_client_mode(const client_token& token, access_mode mode)
{
    const auto found = std::find_if(clients_.begin(), clients_.end(),
                                    [&](const client_entry& entry) { return entry.token == token; });
    if (found != clients_.end()) {
        if (mode == access_mode::none)
            clients_.erase(found);
        else
            found->mode = mode;
    } else if (mode != access_mode::none) {
        clients_.push_back({token, mode});
    }
}

access_mode device_ref_base::client_mode_locked(const client_token& token) const
{
    const auto found = std::find_if(clients_.begin(), clients_.end(),
                                    [&](const client_entry& entry) { return entry.token == token; });
    return found != clients_.end() ? found->mode : access_mode::none;
}

access_mode device_ref_base::highest_client_mode() const
{
    // The starting value is also the result for an empty list; that is how the last client's
    // leaving takes the device to none.
    access_mode highest = access_mode::none;
    for (const client_entry& entry : clients_)
        highest = std::max(highest, entry.mode);
    return highest;
}

// The hooks follow the effective mode as it is when they run, one at a
// time: a "closed" that comes late never undoes what a newer first attach
// opened, and an "opened" for a device already left again is skipped.
void device_ref_base::run_open_close_hooks()
{
    // Held while the hook runs, which keeps the hooks one at a time. A hook must therefore not
    // change the mode through set_mode on its own thread, as that would come back to this mutex.
    std::lock_guard hooks(hooks_mutex_);
    // Read under the hooks mutex, not passed in by the caller. Example: A leaves and B attaches
    // before A's thread gets here; the mode is no longer none and hooks_opened_ is still true, so
    // neither hook runs.
    const bool open = get_mode() != access_mode::none;
    if (open && !hooks_opened_) {
        hooks_opened_ = true;
        notify_device_opened();
    } else if (!open && hooks_opened_) {
        hooks_opened_ = false;
        notify_device_closed();
    }
}

std::error_code device_ref_base::acquire_stream_channel_ownership(const client_token& token)
{
    std::lock_guard lock(mutex_);
    const access_mode mode = client_mode_locked(token);
    // A token without an entry reads as none and is refused here too, so an owner is always an
    // attached client with at least write.
    if (mode < access_mode::write) {
        GDS_LOG_LIMITED(level::warn, log_channel,
                        "{} Stream channel failed to be acquired by client '{}', because it has only '{}' access.",
                        get_log_id(), token_name(token), access_mode_text(mode));
        return permission_denied();
    }
    // Asking again as the owner succeeds and changes nothing.
    if (stream_channel_owner_ == token)
        return {};
    if (!stream_channel_owner_) {
        set_stream_channel_owner(token);
        GDS_LOG(level::info, log_channel, "{} Stream channel acquired by '{}'.", get_log_id(), token_name(token));
        return {};
    }
    GDS_LOG_LIMITED(level::warn, log_channel,
                    "{} Stream channel failed to be acquired stream channel by '{}'. Current owner is '{}'",
                    get_log_id(), token_name(token), token_name(stream_channel_owner_));
    return permission_denied();
}

void device_ref_base::release_stream_channel_ownership(const client_token& token)
{
    if (!token)
        return;
    std::lock_guard lock(mutex_);
    release_stream_channel_locked(token);
}

// Expects mutex_ held. set_mode_locked calls this form because the public one would lock the same
// mutex a second time.
void device_ref_base::release_stream_channel_locked(const client_token& token)
{
    if (!stream_channel_owner_)
        return;
    if (stream_channel_owner_ == token) {
        set_stream_channel_owner({});
        GDS_LOG(level::info, log_channel, "{} Stream channel closed by '{}'.", get_log_id(), token_name(token));
        return;
    }
    GDS_LOG_LIMITED(level::warn, log_channel, "{} Stream channel cannot be closed by '{}'. Current owner is '{}'",
                    get_log_id(), token_name(token), token_name(stream_channel_owner_));
}

// Called with mutex_ held, taking holders_mutex_ inside it. Since a write needs both, code under
// mutex_ may read the owner without the second lock.
void device_ref_base::set_stream_channel_owner(client_token token)
{
    std::lock_guard lock(holders_mutex_);
    stream_channel_owner_ = std::move(token);
    has_stream_channel_owner_.store(stream_channel_owner_ != nullptr);
}

void device_ref_base::set_exclusive_holder(client_token token)
{
    std::lock_guard lock(holders_mutex_);
    exclusive_holder_ = std::move(token);
}

// Called after set_actual_device_mode has returned, so lock-free readers see the former mode for
// as long as the camera is being opened or closed.
void device_ref_base::set_effective_mode(access_mode mode)
{
    effective_mode_ = mode;
    committed_mode_.store(mode);
}

std::error_code device_ref_base::transfer_owner(const client_token& from, const client_token& to)
{
    std::lock_guard lock(mutex_);
    // Refused for any owner, `from` included: the channel has to be released before the attachment
    // can move.
    if (stream_channel_owner_) {
        GDS_LOG_LIMITED(
            level::warn, log_channel,
            "{} Failed to transfer owner, because the client ('{}') has stream_channel access. Requester: '{}'",
            get_log_id(), token_name(stream_channel_owner_), token_name(from));
        return permission_denied();
    }
    const bool exclusive = effective_mode_ == access_mode::write_exclusive;
    if (exclusive && exclusive_holder_ && exclusive_holder_ != from) {
        GDS_LOG_LIMITED(
            level::warn, log_channel,
            "{} Failed to transfer owner, because the client ('{}') has write_exclusive access. Requester: '{}'",
            get_log_id(), token_name(exclusive_holder_), token_name(from));
        return permission_denied();
    }
    if (exclusive)
        set_exclusive_holder(to);
    // The mode moves along with the entry, so the effective mode stays the same and neither the
    // device nor the hooks are involved. A `from` that is not attached matches nothing, and the
    // call still succeeds.
    for (client_entry& entry : clients_)
        if (entry.token == from)
            entry.token = to;
    return {};
}

void device_ref_base::notify_device_lost()
{
    // Set before the listeners are told, so one that asks is_lost or set_mode already finds the
    // device lost.
    lost_.store(true);
    // Outside the device's mutex: a listener may query the device.
    device_lost_listeners_.notify();
}

void device_ref_base::notify_device_event(gds_ipc_interface::device_event_entry entry)
{
    device_events_.post(std::move(entry));
}

void device_ref_base::raise_device_event(std::uint64_t event_id, std::uint64_t timestamp)
{
    notify_device_event({event_id, 0, timestamp, {}});
}

} // namespace gds_service
