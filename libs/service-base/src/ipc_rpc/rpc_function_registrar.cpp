// Registration of global functions and interface methods.
#include "ipc_rpc/rpc_function_registrar.h"

namespace ipc_rpc {

// Both functions feed one table set: a global function is stored as a method of the empty class
// key, and the result of tables_.add goes back unchanged.
int rpc_function_registrar::add_method(std::string_view class_key, std::string_view name, rpc_function function,
                                       call_site site)
{
    return tables_.add(class_key, name, std::move(function), site);
}

int rpc_function_registrar::add_function(std::string_view name, rpc_function function, call_site site)
{
    return add_method({}, name, std::move(function), site);
}

} // namespace ipc_rpc
