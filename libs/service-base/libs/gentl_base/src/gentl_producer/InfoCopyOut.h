// The one implementation of GenTL's info-query contract (piType, pBuffer,
// piSize): every info and ID query of every module answers through these.
// A null pBuffer asks for the size; a short buffer gets -1016 with *piSize
// already set to what is needed, so the consumer can retry.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace GenTL::Producer::Util {

/// STRING, size length + 1: the text and its NUL, nothing past them is written.
Error copy_info_string(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, std::string_view text);
/// The same for ID queries, whose prototypes carry no type.
Error copy_info_string_untyped(void* pBuffer, size_t* piSize, std::string_view text);
Error copy_info_int32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, int32_t value);
Error copy_info_uint32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint32_t value);
Error copy_info_uint64(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value);
Error copy_info_sizet(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, size_t value);
Error copy_info_ptr(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* value);
/// One byte, 1 or 0; never -1016: a zero capacity leaves the buffer unwritten.
Error copy_info_bool8(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool value);
/// BUFFER, size `size` (no terminator); bytes past it stay untouched.
Error copy_info_buffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* data, size_t size);

} // namespace GenTL::Producer::Util
