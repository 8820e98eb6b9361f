// Object handles of one connection and the look-up of a call's target.
#include "ipc_rpc/impl/object_function_table_root.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "ipc_rpc/rpc_error_category.h"

#include <algorithm>
#include <mutex>

namespace ipc_rpc::impl {

// Keeps a connection's objects in a list of entries, each with its handle, its byte charge and the
// method table found for its type on registration. A call's target is looked up by handle first
// and by function name second, while handle 0 goes straight to the global functions. The list and
// the handle counter are guarded by one shared mutex, which look-ups take shared and changes take
// exclusively; the function tables are constant and are read without it.
object_function_table_root::object_function_table_root(function_table_set tables, peer_account account,
                                                       uint64_t object_bytes)
    : tables_(std::move(tables)), account_(std::move(account)), object_bytes_(object_bytes)
{
}

object_function_table_root::~object_function_table_root()
{
    // Each object before its charge, as unregister_object releases them.
    for (object_entry& entry : objects_) {
        entry.strong.reset();
        entry.weak.reset();
    }
}

std::expected<object_handle, std::error_code> object_function_table_root::register_object(
    object_registration registration)
{
    // An expired weak reference with no strong one could never yield a target, so it is refused
    // before anything is charged or a handle is used up.
    if (!registration.strong && registration.weak.expired())
        return std::unexpected(make_error_code(status::null_registration));
    held_bytes charge;
    if (const auto refused = account_.try_charge(object_bytes_, charge); refused != peer_byte_budget::refusal::none) {
        // The exchange lets only the first refusal of this connection reach the log. objects()
        // takes the shared lock itself, so this must run before lock_ is taken below.
        if (!refusal_logged_.exchange(true))
            GDS_LOG_LIMITED_PER(refused == peer_byte_budget::refusal::uid_bound ? 0 : 1, 2,
                                gds_helper::log::level::warn, gds_helper::log::channel::def,
                                "Client of uid {} holds {} objects; one more would pass the bytes the service keeps "
                                "for {} (each counts {} bytes); refused.",
                                account_.uid, objects(),
                                refused == peer_byte_budget::refusal::uid_bound ? "one user" : "all clients",
                                object_bytes_);
        return std::unexpected(make_error_code(status::resource_exhausted));
    }
    // A type with no table gives null here and is still registered; find() then answers
    // method_missing for it.
    const function_table* methods = tables_.find_class(registration.type_name);
    std::unique_lock lock(lock_);
    // The counter starts at 1 and is raised before use, so the first handles are 2, 3 and so on; a
    // wrap to 0 is moved to 1 because 0 means the global functions.
    if (++last_handle_ == 0)
        last_handle_ = 1;
    const object_handle handle = last_handle_;
    objects_.push_back({std::move(charge), handle, std::move(registration.strong), std::move(registration.weak), methods});
    return handle;
}

function_lookup_result object_function_table_root::find(object_handle handle, std::string_view name) const
{
    if (handle == 0) {
        // The function tables never change once the connection exists.
        const function_table* globals = tables_.find_class({});
        const function_table::entry* function = globals == nullptr ? nullptr : globals->find_entry(name);
        if (function == nullptr)
            return {function_lookup_result::global_function_missing, {}, nullptr};
        return {function_lookup_result::found, {}, &function->function, function->site};
    }
    std::shared_lock lock(lock_);
    auto it = std::find_if(objects_.begin(), objects_.end(), [handle](const object_entry& e) { return e.handle == handle; });
    if (it == objects_.end())
        return {function_lookup_result::object_missing, {}, nullptr};
    const function_table::entry* function = it->methods == nullptr ? nullptr : it->methods->find_entry(name);
    if (function == nullptr)
        return {function_lookup_result::method_missing, {}, nullptr};
    // The result owns a strong reference taken under the lock, so the target outlives a concurrent
    // unregister_object until the caller drops the result.
    std::shared_ptr<void> target = it->strong ? it->strong : it->weak.lock();
    if (!target)
        return {function_lookup_result::object_expired, {}, nullptr};
    return {function_lookup_result::found, std::move(target), &function->function, function->site};
}

std::size_t object_function_table_root::objects() const
{
    std::shared_lock lock(lock_);
    return objects_.size();
}

bool object_function_table_root::unregister_object(object_handle handle)
{
    object_entry removed{};
    {
        std::unique_lock lock(lock_);
        auto it = std::find_if(objects_.begin(), objects_.end(), [handle](const object_entry& e) { return e.handle == handle; });
        if (it == objects_.end())
            return false;
        // Moving the entry out first leaves nothing in it for erase to release, so no object is
        // destroyed while the lock is held.
        removed = std::move(*it);
        objects_.erase(it);
    }
    // The object's destructor may run here; it runs outside the lock so that
    // it can itself register or close objects on this connection.
    return true;
}

} // namespace ipc_rpc::impl
