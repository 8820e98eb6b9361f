// Writes a byte block to a file, replacing it: the service-backed layer dumps
// GenICam documents with it.
#pragma once

#include "gentl_producer/Error.h"

#include <cstddef>
#include <string>

namespace GenTL::Producer::Util {

/// -1001 "Failed to open file '{path}'. Err: {text}." when the file cannot be
/// opened; -1010 when not every byte reaches it (a short write or a failed close).
Error write_binary_file(const std::string& path, const void* data, size_t size);
Error write_binary_file(const std::string& path, size_t size, const void* data);

} // namespace GenTL::Producer::Util
