// The GenICam document a producer module's port serves, read back through
// the port from the address its "local:" URL names; what the Store features
// write to a file.
#pragma once

#include "gentl_producer/Error.h"

#include <string>

namespace GenTL::Producer {
class PortImpl;
}

namespace gds_producer {

GenTL::Expected<std::string> read_module_document(GenTL::Producer::PortImpl& port);

} // namespace gds_producer
