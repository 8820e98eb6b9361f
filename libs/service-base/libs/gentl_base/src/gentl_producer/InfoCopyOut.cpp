// Copy-out of info answers into the consumer's buffer.
#include "gentl_producer/InfoCopyOut.h"

#include <cstring>

namespace GenTL::Producer::Util {
namespace {

Error null_type()
{
    return {GC_ERR_INVALID_PARAMETER, "piType == nullptr"};
}

// Unlike pBuffer, which may be null to ask for the size alone, piSize must exist: it carries the
// capacity in and the needed size out.
Error null_size()
{
    return {GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
}

// Steps shared by the strings after the type is written.
Error copy_string(void* pBuffer, size_t* piSize, std::string_view text)
{
    if (piSize == nullptr)
        return null_size();
    // The capacity has to be read before the needed size overwrites it. For "U3V" with a capacity
    // of 3, *piSize becomes 4 and the call fails as too small, leaving the buffer untouched.
    const size_t capacity = *piSize;
    *piSize = text.size() + 1;
    if (pBuffer == nullptr)
        return {};
    if (capacity < text.size() + 1)
        return {GC_ERR_BUFFER_TOO_SMALL, std::string{}};
    // The text and its terminator only: the bytes past them are the consumer's.
    auto* out = static_cast<char*>(pBuffer);
    // An empty view may hold a null data pointer, which memcpy must not be given even for zero
    // bytes; the terminator is still written.
    if (!text.empty())
        std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return {};
}

// T alone decides the size reported and copied, so each caller must pass a value whose width
// matches the type code next to it. An int32_t query with a capacity of 2 sets *piSize to 4 and
// fails without writing the value.
template <typename T>
Error copy_number(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, INFO_DATATYPE type, T value)
{
    if (piType == nullptr)
        return null_type();
    *piType = type;
    if (piSize == nullptr)
        return null_size();
    const size_t capacity = *piSize;
    *piSize = sizeof(T);
    if (pBuffer == nullptr)
        return {};
    if (capacity < sizeof(T))
        return {GC_ERR_BUFFER_TOO_SMALL, "Buffer too small"};
    // The consumer's buffer need not be aligned for T.
    std::memcpy(pBuffer, &value, sizeof(T));
    return {};
}

} // namespace

// The type is stored before piSize is checked, so a caller that gets an error for a null or short
// size still learns the type.
Error copy_info_string(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, std::string_view text)
{
    if (piType == nullptr)
        return null_type();
    *piType = INFO_DATATYPE_STRING;
    return copy_string(pBuffer, piSize, text);
}

Error copy_info_string_untyped(void* pBuffer, size_t* piSize, std::string_view text)
{
    return copy_string(pBuffer, piSize, text);
}

Error copy_info_int32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, int32_t value)
{
    return copy_number(piType, pBuffer, piSize, INFO_DATATYPE_INT32, value);
}

Error copy_info_uint32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint32_t value)
{
    return copy_number(piType, pBuffer, piSize, INFO_DATATYPE_UINT32, value);
}

Error copy_info_uint64(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value)
{
    return copy_number(piType, pBuffer, piSize, INFO_DATATYPE_UINT64, value);
}

// The width is that of size_t on the platform, 8 bytes in a 64-bit build, so a consumer should
// size its buffer from *piSize.
Error copy_info_sizet(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, size_t value)
{
    return copy_number(piType, pBuffer, piSize, INFO_DATATYPE_SIZET, value);
}

// The pointer itself is copied out, not what it points to; whoever supplies the value keeps the
// pointee alive.
Error copy_info_ptr(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* value)
{
    return copy_number(piType, pBuffer, piSize, INFO_DATATYPE_PTR, value);
}

Error copy_info_bool8(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool value)
{
    // Like every other number: a zero capacity with a buffer is too small,
    // never a success that wrote nothing.
    return copy_number(piType, pBuffer, piSize, INFO_DATATYPE_BOOL8, static_cast<bool8_t>(value ? 1 : 0));
}

Error copy_info_buffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* data, size_t size)
{
    if (piType == nullptr)
        return null_type();
    // Both pointers are checked before anything is written, so here a null piSize leaves *piType
    // unchanged, unlike in the string and number copies.
    if (piSize == nullptr)
        return null_size();
    *piType = INFO_DATATYPE_BUFFER;
    const size_t capacity = *piSize;
    *piSize = size;
    if (pBuffer == nullptr)
        return {};
    if (capacity < size)
        return {GC_ERR_BUFFER_TOO_SMALL, "Buffer too small"};
    // With a size of 0 the data pointer may be null, so memcpy is skipped; the answer is still a
    // success with *piSize at 0.
    if (size > 0)
        std::memcpy(pBuffer, data, size);
    return {};
}

} // namespace GenTL::Producer::Util
