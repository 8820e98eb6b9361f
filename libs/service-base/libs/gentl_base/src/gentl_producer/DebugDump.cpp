// Argument and result forms of the call trace.
#include "gentl_producer/DebugDump.h"

#include "gentl_producer/ProducerInfoIds.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace GenTL::Producer::Debug {
namespace {

// Turns the arguments and results of traced calls into text. Several dumps receive the source text
// of their own call as a label and let label_name cut the argument's name out of it; the others
// get the plain name. Info buffers are shown by their INFO_DATATYPE, with values copied out by
// memcpy because a consumer's buffer need not be aligned for the type. Null pointers are tested
// before anything is read through them, and enum values without a name fall back to their number.
template <typename T>
T read_unaligned(const void* buffer) noexcept
{
    T value;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

// Starts at the highest byte and shifts it up, so the result does not depend on the host's byte
// order: 01 02 03 04 gives 0x04030201. A count of 0 gives 0; more than 8 bytes would push the
// first ones taken out of the value.
uint64_t little_endian_value(const unsigned char* bytes, size_t count) noexcept
{
    uint64_t value = 0;
    for (size_t i = count; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

uintptr_t address_of(const void* pointer) noexcept
{
    return reinterpret_cast<uintptr_t>(pointer);
}

} // namespace

// The result is a view into the label and must not outlive its text. Closing at the last
// occurrence keeps commas inside the argument: "Debug::dump_buffer(f(a, b), n)" with '(' and ','
// gives "f(a, b)", where the first comma would give "f(a".
std::string_view label_name(std::string_view label, char open, char close, bool close_at_last) noexcept
{
    const size_t open_at = label.find(open);
    const size_t begin = open_at == std::string_view::npos ? 0 : open_at + 1;
    const std::string_view rest = label.substr(begin);
    const size_t close_at = close_at_last ? rest.rfind(close) : rest.find(close);
    return close_at == std::string_view::npos ? rest : rest.substr(0, close_at);
}

// Four bytes 01 02 03 04 under the name pData give "pData = <01020304> Bytes (u32 0x4030201)". A
// size of 20 shows 16 bytes and then "... > Bytes"; a size of 0 shows "<> Bytes". The caller
// vouches that size bytes are readable, since the first 16 of them are read.
std::string dump_buffer(std::string_view label, const void* data, size_t size)
{
    const std::string_view name = label_name(label, '(', ',', true);
    if (data == nullptr)
        return fmt::format("{} = <null>", name);
    const auto* bytes = static_cast<const unsigned char*>(data);
    fmt::memory_buffer out;
    fmt::format_to(std::back_inserter(out), "{} = <", name);
    for (size_t i = 0; i < std::min<size_t>(size, 16); ++i)
        fmt::format_to(std::back_inserter(out), "{:02x}", bytes[i]);
    if (size > 16)
        fmt::format_to(std::back_inserter(out), "... ");
    fmt::format_to(std::back_inserter(out), "> Bytes");
    if (size == 4)
        fmt::format_to(std::back_inserter(out), " (u32 0x{:x})", little_endian_value(bytes, 4));
    else if (size == 8)
        fmt::format_to(std::back_inserter(out), " (u64 0x{:x})", little_endian_value(bytes, 8));
    return fmt::to_string(out);
}

// The type decides how the buffer is read, so both must come from the same query: a string is read
// up to its terminating zero and a number over its full width, with no size to check against.
std::string dump_void_ptr(std::string_view label, const void* buffer, const INFO_DATATYPE* type)
{
    const std::string_view name = label_name(label, '(', ',', false);
    if (type == nullptr)
        return fmt::format("{} = <no type>", name);
    const INFO_DATATYPE kind = *type;
    // Handled before the common null test because a missing string keeps its "(char*)" prefix and
    // reads "<nullptr>" instead of "<null>".
    if (kind == INFO_DATATYPE_STRING) {
        if (buffer == nullptr)
            return fmt::format("(char*){} = <nullptr>", name);
        return fmt::format("(char*){} = \"{}\"", name, static_cast<const char*>(buffer));
    }
    if (buffer == nullptr)
        return fmt::format("{} = <null>", name);
    switch (kind) {
    case INFO_DATATYPE_INT16: return fmt::format("*(int16_t*) {} = {}", name, read_unaligned<int16_t>(buffer));
    case INFO_DATATYPE_UINT16: return fmt::format("*(uint16_t*) {} = {}", name, read_unaligned<uint16_t>(buffer));
    case INFO_DATATYPE_INT32: return fmt::format("*(int32_t*) {} = {}", name, read_unaligned<int32_t>(buffer));
    case INFO_DATATYPE_UINT32: return fmt::format("*(uint32_t*) {} = {}", name, read_unaligned<uint32_t>(buffer));
    case INFO_DATATYPE_INT64: return fmt::format("*(int64_t*) {} = {}", name, read_unaligned<int64_t>(buffer));
    case INFO_DATATYPE_UINT64: return fmt::format("*(uint64_t*) {} = {}", name, read_unaligned<uint64_t>(buffer));
    case INFO_DATATYPE_FLOAT64: return fmt::format("*(double*) {} = {}", name, read_unaligned<double>(buffer));
    case INFO_DATATYPE_PTR:
        return fmt::format("*(void**) {} = {}", name, fmt::ptr(read_unaligned<const void*>(buffer)));
    case INFO_DATATYPE_BOOL8: return fmt::format("*(bool*) {} = {}", name, read_unaligned<bool8_t>(buffer) != 0);
    case INFO_DATATYPE_SIZET: return fmt::format("*(size_t*) {} = {}", name, read_unaligned<size_t>(buffer));
    case INFO_DATATYPE_PTRDIFF: return fmt::format("*(ptrdiff_t*) {} = {}", name, read_unaligned<ptrdiff_t>(buffer));
    // These types do not tell how many bytes the buffer holds and no size is passed in, so only
    // the address is shown.
    case INFO_DATATYPE_UNKNOWN:
    case INFO_DATATYPE_STRINGLIST:
    case INFO_DATATYPE_BUFFER: return fmt::format("{} = {:#x}", name, address_of(buffer));
    // The record of the stream's query_announced_queued_awaiting: announced, queued with pending,
    // awaiting delivery. Its {10, 7, 2} reads "[0]: 10, [1]: 7 [2]: 2".
    case INFO_DATATYPE_VLM_SIZET3: {
        const auto* values = static_cast<const unsigned char*>(buffer);
        return fmt::format("{} = [0]: {}, [1]: {} [2]: {}", name, read_unaligned<size_t>(values),
                           read_unaligned<size_t>(values + sizeof(size_t)),
                           read_unaligned<size_t>(values + 2 * sizeof(size_t)));
    }
    default: return fmt::format("(unknown type id={}){} = {:#x}", kind, name, address_of(buffer));
    }
}

std::string dump_pointer(std::string_view name, const void* pointer)
{
    if (pointer == nullptr)
        return fmt::format("{} = <null>", name);
    return fmt::format("{} = {:#x}", name, address_of(pointer));
}

// Blanks inside the braces stay part of the name, since label_name does not trim.
std::string dump_hex(std::string_view label, uint64_t value)
{
    return fmt::format("{} = {:#x}", label_name(label, '{', '}', true), value);
}

std::string dump_string(std::string_view name, const char* text)
{
    if (text == nullptr)
        return fmt::format("{} = <null>", name);
    const std::string_view whole(text);
    // A carriage return wins even when a line feed stands before it. "one\r\ntwo" becomes "one
    // (...)" without a stray carriage return at its end.
    size_t cut = whole.find('\r');
    if (cut == std::string_view::npos)
        cut = whole.find('\n');
    if (cut == std::string_view::npos)
        return fmt::format("{} = \"{}\"", name, whole);
    return fmt::format("{} = \"{} (...)\"", name, whole.substr(0, cut));
}

std::string dump_enum(std::string_view name, EnumKind kind, int32_t value)
{
    if (const char* value_name = enum_name(kind, value))
        return fmt::format("{} = {}", name, value_name);
    return fmt::format("{} = {}", name, value);
}

// Shows pBuffer by address only, because on entry it is still the space the query will write to. A
// typical text is "iInfoCmd = STREAM_INFO_ID, *piType = INFO_DATATYPE_UNKNOWN, pBuffer = <null>,
// *piSize = 0".
std::string dump_get_info_args(EnumKind command_kind, int32_t iInfoCmd, const INFO_DATATYPE* piType,
                               const void* pBuffer, const size_t* piSize)
{
    std::string text = dump_enum("iInfoCmd", command_kind, iInfoCmd);
    text += ", ";
    text += piType == nullptr ? std::string("piType = <null>") : dump_enum("*piType", EnumKind::InfoDatatype, *piType);
    text += ", ";
    text += dump_pointer("pBuffer", pBuffer);
    text += ", ";
    text += piSize == nullptr ? std::string("piSize = <null>") : fmt::format("*piSize = {}", *piSize);
    return text;
}

} // namespace GenTL::Producer::Debug
