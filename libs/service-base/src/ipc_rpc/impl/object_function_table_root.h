// The tables of one connection endpoint: the objects it has handed to its
// peer, each under a handle, and its own copy of the registered functions.
// Created with the connection from the registrar's tables (later
// registrations do not reach it) and destroyed with it, which releases every
// object still registered. Any thread may register, look up and unregister.
#pragma once

#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/object_registration.h"
#include "ipc_rpc/rpc_types.h"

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
    explicit object_function_table_root(function_table_set tables);
    ~object_function_table_root();
    object_function_table_root(const object_function_table_root&) = delete;
    object_function_table_root& operator=(const object_function_table_root&) = delete;

    /// RPC code 10 when neither reference holds an object. The first handle
    /// of a connection is 2; handles are never 0.
    std::expected<object_handle, std::error_code> register_object(object_registration registration);
    function_lookup_result find(object_handle handle, std::string_view name) const;
    /// False when no object has the handle.
    bool unregister_object(object_handle handle);

private:
    struct object_entry {
        object_handle handle;
        std::shared_ptr<void> strong;
        std::weak_ptr<void> weak;
        const function_table* methods; // null: the object answers no method
    };

    mutable std::shared_mutex lock_;
    std::vector<object_entry> objects_;
    uint64_t last_handle_ = 1;
    const function_table_set tables_;
};

} // namespace ipc_rpc::impl
