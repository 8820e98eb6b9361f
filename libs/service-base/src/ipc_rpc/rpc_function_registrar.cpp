// Registration of global functions and interface methods.
#include "ipc_rpc/rpc_function_registrar.h"

namespace ipc_rpc {

int rpc_function_registrar::add_method(std::string_view class_key, std::string_view name, rpc_function function)
{
    return tables_.add(class_key, name, std::move(function));
}

int rpc_function_registrar::add_function(std::string_view name, rpc_function function)
{
    return add_method({}, name, std::move(function));
}

} // namespace ipc_rpc
