// The tables of one connection endpoint: the objects it has handed to its
// peer, each under a handle, and its own copy of the registered functions.
// Created with the connection from the registrar's tables (later
// registrations do not reach it) and destroyed with it, which releases every
// object still registered. Any thread may register, look up and unregister.
//
// On the service's side each object is charged to the peer's account
// (resource_limits::object_bytes) while it is registered; the charge is
// given back after the object is released, so the allocator's pages it
// used go back to the system with the other charged blocks'.
#pragma once

#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/object_registration.h"
#include "ipc_rpc/rpc_types.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace ipc_rpc::impl {

struct function_lookup_result {
    enum code : int {
        found = 0,
        global_function_missing = 1,
        object_missing = 2,
        method_missing = 3,
        object_expired = 4,
    };
    code result = found;
    std::shared_ptr<void> target; // empty for global functions and failures
    const rpc_function* function = nullptr;
    call_site site = call_site::executor;
};

class object_function_table_root {
public:
    explicit object_function_table_root(function_table_set tables, peer_account account = {},
                                        uint64_t object_bytes = 0);
    ~object_function_table_root();
    object_function_table_root(const object_function_table_root&) = delete;
    object_function_table_root& operator=(const object_function_table_root&) = delete;

    /// RPC code 10 when neither reference holds an object, 43 when its
    /// charge would pass the peer's bounds (the object is released). The
    /// first handle of a connection is 2; handles are never 0.
    std::expected<object_handle, std::error_code> register_object(object_registration registration);
    function_lookup_result find(object_handle handle, std::string_view name) const;
    /// False when no object has the handle.
    bool unregister_object(object_handle handle);
    std::size_t objects() const;

private:
    struct object_entry {
        held_bytes charge; // first: given back after the object is released
        object_handle handle;
        std::shared_ptr<void> strong;
        std::weak_ptr<void> weak;
        const function_table* methods; // null: the object answers no method
    };

    mutable std::shared_mutex lock_;
    std::vector<object_entry> objects_;
    uint64_t last_handle_ = 1;
    const function_table_set tables_;
    const peer_account account_;
    const uint64_t object_bytes_;
    std::atomic<bool> refusal_logged_{false};
};

} // namespace ipc_rpc::impl
