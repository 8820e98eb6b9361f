// Prints upload statuses readably in test failure messages.
#pragma once

#include <ostream>

#include "libtrel/firmware_update/upload_status.h"

namespace libtrel::firmware_update {

inline void PrintTo(const upload_status& status, std::ostream* out) {
    *out << "{" << status.code << ", \"" << status.message << "\"}";
}

} // namespace libtrel::firmware_update
