// One register of a module's register space: an object that produces the
// bytes on a read and consumes them on a write, from a module variable or
// through module functions. Owned by the register map.
#pragma once

#include "gentl_producer/Error.h"

#include <cstddef>
#include <cstdint>

namespace GenTL::Producer::Util {

class RegisterMapEntry {
public:
    virtual ~RegisterMapEntry() = default;

    /// `offset` is below the register's length; *size is the number of bytes
    /// asked for, which some kinds lower to what they serve.
    virtual Error read(uint64_t offset, void* buffer, size_t* size) = 0;
    virtual Error write(uint64_t offset, const void* buffer, size_t* size) = 0;

protected:
    RegisterMapEntry() = default;
    RegisterMapEntry(const RegisterMapEntry&) = default;
    RegisterMapEntry& operator=(const RegisterMapEntry&) = default;
};

} // namespace GenTL::Producer::Util
