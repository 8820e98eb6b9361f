// The functions one class (or the global scope) answers, by name.
#pragma once

#include "ipc_rpc/rpc_error_category.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ipc_rpc {
struct rpc_call_context;
using rpc_function = std::function<status(rpc_call_context&)>;

/// Where an incoming call runs. Most run on the executor pool, so that a
/// slow one never holds the connection's receive thread. A function that
/// answers from the program's own memory (bounded work, no device I/O, no
/// lock that a slow call can hold) may run on the receive thread at once:
/// it spares the hand-off to an executor and back.
enum class call_site : unsigned char { executor, receive_thread };
} // namespace ipc_rpc

namespace ipc_rpc::impl {

class function_table {
public:
    struct entry {
        std::string name;
        rpc_function function;
        call_site site = call_site::executor;
    };

    /// 11 when the name is taken, else 0.
    int add(std::string_view name, rpc_function function, call_site site = call_site::executor);
    const rpc_function* find(std::string_view name) const noexcept;
    const entry* find_entry(std::string_view name) const noexcept;
    const std::vector<entry>& entries() const noexcept { return entries_; }

private:
    std::vector<entry> entries_;
};

/// The global functions and the methods of every registered class, keyed by
/// the class key (empty for the global functions).
class function_table_set {
public:
    struct class_entry {
        std::string key;
        function_table methods;
    };

    /// 10 for an empty function, 11 for a name the class already has, else 0.
    int add(std::string_view class_key, std::string_view name, rpc_function function,
            call_site site = call_site::executor);
    /// The global table for the empty key; null for a class never registered.
    const function_table* find_class(std::string_view class_key) const noexcept;
    const rpc_function* find(std::string_view class_key, std::string_view name) const noexcept;

private:
    function_table global_;
    std::vector<class_entry> classes_;
};

} // namespace ipc_rpc::impl
