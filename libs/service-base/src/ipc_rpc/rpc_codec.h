// The byte encoding of parameters and results in parameter and result blocks.
// Items follow each other without padding, in declaration order:
//   bool, 8/32/64-bit integers, double, other trivially copyable records:
//     their object bytes (x86-64 layout, little-endian);
//   strings and string views: uint32 byte length, then the bytes;
//   spans and vectors: uint32 element count, then the elements (raw bytes
//     for trivially copyable elements, else each element by these rules);
//   records holding strings or vectors: their fields in order, as listed by
//     an `rpc_fields(record&)` function found by argument-dependent look-up
//     that returns std::tie of the fields;
//   std::error_code: uint64 0 for success, else int64 value and uint64
//     category id from the error category registry;
//   std::expected<T, std::error_code>: uint64 0 then T, or the error as above.
// Decoding reads through rpc_param_reader and fails (returns false) on a
// block that is too short; counts from the block are checked against the
// bytes left before anything is allocated.
#pragma once

#include "ipc_rpc/error_category_registry.h"
#include "ipc_rpc/rpc_error_category.h"
#include "ipc_rpc/rpc_param_reader.h"

#include <bit>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <vector>

namespace ipc_rpc {

static_assert(std::endian::native == std::endian::little, "the wire format is the little-endian object layout");

namespace codec_detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_span : std::false_type {};
template <class T, std::size_t N>
struct is_span<std::span<T, N>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T>
struct is_expected<std::expected<T, std::error_code>> : std::true_type {};

template <class T>
concept has_fields = requires(T& value) { rpc_fields(value); };

template <class T>
concept is_string_like = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>;

/// Types sent as their raw object bytes. Pointers are refused: an address
/// means nothing in the other process and would reveal this one's layout.
template <class T>
concept is_raw = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_member_pointer_v<T> &&
                 !is_span<T>::value && !is_string_like<T> && !std::is_same_v<T, std::error_code> &&
                 !is_expected<T>::value && !has_fields<T>;

template <class T>
void append_raw(std::vector<std::byte>& out, const T& value)
{
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

inline void append_u32(std::vector<std::byte>& out, uint32_t value)
{
    append_raw(out, value);
}

inline void append_u64(std::vector<std::byte>& out, uint64_t value)
{
    append_raw(out, value);
}

} // namespace codec_detail

template <class T>
void encode(std::vector<std::byte>& out, const T& value);
template <class T>
bool decode(rpc_param_reader& reader, T& value);

/// The fewest bytes one encoded T can take; bounds element counts on decoding.
template <class T>
constexpr std::size_t min_encoded_size()
{
    using namespace codec_detail;
    if constexpr (std::is_same_v<T, std::error_code> || is_expected<T>::value)
        return 8;
    else if constexpr (is_string_like<T> || is_vector<T>::value || is_span<T>::value)
        return 4;
    else if constexpr (has_fields<T>) {
        using fields = decltype(rpc_fields(std::declval<T&>()));
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return (std::size_t{0} + ... + min_encoded_size<std::remove_cvref_t<std::tuple_element_t<I, fields>>>());
        }(std::make_index_sequence<std::tuple_size_v<fields>>{});
    } else
        return sizeof(T);
}

namespace codec_detail {

inline void encode_error(std::vector<std::byte>& out, const std::error_code& code)
{
    auto [value, id] = error_code_to_wire(code);
    append_u64(out, static_cast<uint64_t>(value));
    append_u64(out, id);
}

template <class Element>
void encode_sequence(std::vector<std::byte>& out, std::span<const Element> items)
{
    append_u32(out, static_cast<uint32_t>(items.size()));
    if constexpr (is_raw<Element>) {
        const auto bytes = std::as_bytes(items);
        out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
        for (const Element& item : items)
            encode(out, item);
    }
}

template <class Element>
bool decode_sequence(rpc_param_reader& reader, std::vector<Element>& items)
{
    if constexpr (is_raw<Element>) {
        uint32_t count = 0;
        std::span<const std::byte> bytes;
        if (!reader.read_counted(sizeof(Element), count, bytes))
            return false;
        items.resize(count);
        if (count != 0)
            std::memcpy(items.data(), bytes.data(), bytes.size());
        return true;
    } else {
        constexpr std::size_t element_min = min_encoded_size<Element>();
        static_assert(element_min > 0, "every encoded element must take at least one byte");
        uint32_t count = 0;
        if (!reader.read_u32(count) || count > reader.remaining() / element_min)
            return false;
        std::vector<Element> decoded(count);
        for (Element& item : decoded) {
            if (!decode(reader, item))
                return false;
        }
        items = std::move(decoded);
        return true;
    }
}

} // namespace codec_detail

template <class T>
void encode(std::vector<std::byte>& out, const T& value)
{
    using namespace codec_detail;
    if constexpr (std::is_same_v<T, std::error_code>) {
        if (!value)
            append_u64(out, 0);
        else
            encode_error(out, value);
    } else if constexpr (is_expected<T>::value) {
        if (value.has_value()) {
            append_u64(out, 0);
            if constexpr (!std::is_void_v<typename T::value_type>)
                encode(out, *value);
        } else if (value.error().value() == 0) {
            // An error whose value is 0 would read back as "a value follows"
            // and the id would be taken for the value's bytes.
            encode_error(out, make_error_code(status::unregistered_error_category));
        } else {
            encode_error(out, value.error());
        }
    } else if constexpr (is_string_like<T>) {
        append_u32(out, static_cast<uint32_t>(value.size()));
        const auto* bytes = reinterpret_cast<const std::byte*>(value.data());
        out.insert(out.end(), bytes, bytes + value.size());
    } else if constexpr (is_vector<T>::value || is_span<T>::value) {
        using element = std::remove_cv_t<typename T::value_type>;
        encode_sequence<element>(out, std::span<const element>(value.data(), value.size()));
    } else if constexpr (has_fields<T>) {
        // rpc_fields only reads the fields here; it takes a non-const record so
        // that one function serves encoding and decoding.
        std::apply([&out](const auto&... field) { (encode(out, field), ...); },
                   rpc_fields(const_cast<T&>(value)));
    } else if constexpr (std::is_same_v<T, bool>) {
        out.push_back(std::byte{value ? uint8_t{1} : uint8_t{0}});
    } else {
        static_assert(is_raw<T>, "this type has no wire encoding");
        append_raw(out, value);
    }
}

namespace codec_detail {

template <class T>
bool decode_item(rpc_param_reader& reader, T& value)
{
    if constexpr (std::is_same_v<T, std::error_code>) {
        uint64_t first = 0;
        if (!reader.read_u64(first))
            return false;
        if (first == 0) {
            value = {};
            return true;
        }
        uint64_t id = 0;
        if (!reader.read_u64(id))
            return false;
        value = error_code_from_wire(id, static_cast<int64_t>(first));
        return true;
    } else if constexpr (is_expected<T>::value) {
        using value_type = typename T::value_type;
        uint64_t first = 0;
        if (!reader.read_u64(first))
            return false;
        if (first == 0) {
            if constexpr (std::is_void_v<value_type>) {
                value = T{};
                return true;
            } else {
                value_type item{};
                if (!decode(reader, item))
                    return false;
                value = std::move(item);
                return true;
            }
        }
        uint64_t id = 0;
        if (!reader.read_u64(id))
            return false;
        value = std::unexpected(error_code_from_wire(id, static_cast<int64_t>(first)));
        return true;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        std::span<const std::byte> bytes;
        if (!reader.read_view(bytes))
            return false;
        value = T(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    } else if constexpr (is_vector<T>::value) {
        return decode_sequence(reader, value);
    } else if constexpr (has_fields<T>) {
        return std::apply([&reader](auto&... field) { return (decode(reader, field) && ...); },
                          rpc_fields(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        uint8_t byte = 0;
        if (!reader.read_u8(byte))
            return false;
        value = byte != 0;
        return true;
    } else {
        static_assert(is_raw<T>, "this type has no wire decoding");
        std::span<const std::byte> bytes;
        if (!reader.read_bytes(sizeof(T), bytes))
            return false;
        std::memcpy(&value, bytes.data(), sizeof(T));
        return true;
    }
}

} // namespace codec_detail

/// Decodes one item; on failure the read position is where it was before.
template <class T>
bool decode(rpc_param_reader& reader, T& value)
{
    const std::size_t start = reader.position();
    if (codec_detail::decode_item(reader, value))
        return true;
    reader.rewind_to(start);
    return false;
}

} // namespace ipc_rpc
