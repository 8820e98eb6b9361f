// Collects the functions a program offers to its peers before its server or
// client starts: global functions by name and interface methods by class key
// and name. Every new connection takes a copy of the tables. Used by one
// thread during start-up.
#pragma once

#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/impl/method_invoker.h"
#include "ipc_rpc/object_registration.h"

#include <string_view>

namespace ipc_rpc {

class rpc_function_registrar {
public:
    /// 10 for an empty function, 11 when the class already has the name, else
    /// 0. The empty class key adds a global function. `site`: see call_site;
    /// receive_thread only for a function that can never block.
    int add_method(std::string_view class_key, std::string_view name, rpc_function function,
                   call_site site = call_site::executor);
    int add_function(std::string_view name, rpc_function function, call_site site = call_site::executor);

    /// Registers member function `method` of interface C under C's class key,
    /// with an invoker that decodes its parameters, calls it on the target
    /// object and encodes its result (see rpc_codec.h).
    template <class C, class R, class... Args>
    int register_method_(std::string_view name, R (C::*method)(Args...))
    {
        return add_method(class_key<C>(), name, impl::make_method_invoker<C, R, Args...>(method));
    }
    template <class C, class R, class... Args>
    int register_method_(std::string_view name, R (C::*method)(Args...) const)
    {
        return add_method(class_key<C>(), name, impl::make_method_invoker<const C, R, Args...>(method));
    }

    const impl::function_table_set& tables() const noexcept { return tables_; }

private:
    impl::function_table_set tables_;
};

} // namespace ipc_rpc
