// Where the producer library file itself lies, as the dynamic loader knows it.
#pragma once

#include <string>

namespace GenTL::Producer {

/// The file name of the shared object holding this code; empty when the
/// loader cannot tell. Asked anew on every call.
std::string own_module_path();

} // namespace GenTL::Producer
