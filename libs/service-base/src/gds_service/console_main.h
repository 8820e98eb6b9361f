// The service program's run from its command line to its exit status: the
// order of the start-up steps, the wait for the quit request and the stop.
// All real work is the service instance's (service_instance.h).
#pragma once

#include <string>
#include <vector>

namespace gds_service {

/// console_main with the arguments after the program name.
int run_console_main(int argc, char** argv);

/// The whole run on the main thread; the result is the exit status: 0 after
/// a quit request, help or --version; the command-line library's code for a
/// command-line error; -1 when another instance holds the lock or the
/// service cannot start.
int console_main(const std::vector<std::string>& args);

} // namespace gds_service
