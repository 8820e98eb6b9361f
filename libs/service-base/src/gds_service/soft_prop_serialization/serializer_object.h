// The registry of one device's software-feature settings that travel with the
// camera's user sets: each software feature registers the values it wants
// saved, and the registry writes them into a compact binary blob (stored in a
// file in the camera by the user-set hook) and applies such a blob again.
// Values from a blob are outside input: every record is bounds-checked and
// each entry's setter accepts only values in its range.
//
// No lock: entries are registered while the device's documents are built, and
// blobs are written and applied afterwards on the user-set command's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace gds_service::soft_prop_serialization {

inline constexpr std::uint32_t blob_magic = 0xEF445BA7;
inline constexpr std::uint32_t range_magic = 0xEF445BA8;
inline constexpr std::size_t max_range_value = 10000;

/// 8 bytes: 0 or 1 for bool entries, an IEEE-754 double for float entries,
/// a signed 64-bit integer for int entries.
union ser_entry_value {
    std::int64_t integer;
    double floating;
};
static_assert(sizeof(ser_entry_value) == 8);

/// djb2 over the name's bytes, wrapping modulo 2^64.
constexpr std::uint64_t entry_id(std::string_view name) noexcept
{
    std::uint64_t hash = 5381;
    for (const char each : name)
        hash = hash * 33 + static_cast<unsigned char>(each);
    return hash;
}

struct fixed_entry {
    std::uint64_t id = 0;
    std::function<void(ser_entry_value)> setter;
    std::function<std::optional<ser_entry_value>()> getter;
    std::function<void(std::string_view)> reset;
};

struct range_entry {
    std::uint64_t id = 0;
    std::function<void(std::span<const std::byte>)> setter;
    std::function<std::vector<std::byte>()> getter;
    std::function<void(std::string_view)> reset;
};

/// A setter that stores the value only when it lies in [min, max]; a float
/// value that is NaN is ignored.
template <class T>
std::function<void(ser_entry_value)> make_assign_if_in_range_func(T min, T max, T* target)
{
    return [min, max, target](ser_entry_value value) {
        if constexpr (std::is_floating_point_v<T>) {
            const double v = value.floating;
            if (v == v && v >= static_cast<double>(min) && v <= static_cast<double>(max))
                *target = static_cast<T>(v);
        } else {
            const std::int64_t v = value.integer;
            if (v >= static_cast<std::int64_t>(min) && v <= static_cast<std::int64_t>(max))
                *target = static_cast<T>(v);
        }
    };
}

class serializer_object {
public:
    void add_entry(std::string_view name, std::function<void(ser_entry_value)> setter,
                   std::function<std::optional<ser_entry_value>()> getter, std::function<void(std::string_view)> reset);
    void add_range_entry(std::string_view name, std::function<void(std::span<const std::byte>)> setter,
                         std::function<std::vector<std::byte>()> getter, std::function<void(std::string_view)> reset);
    /// A bool saved as 0 or 1, applied as "not 0", reset to `default_value`.
    void add_bool(std::string_view name, bool* target, bool default_value);
    /// A float or int saved as double or 64-bit integer, applied only in [min, max].
    template <class T>
    void add_checked(std::string_view name, T* target, T min, T max, T default_value)
    {
        add_entry(
            name, make_assign_if_in_range_func<T>(min, max, target),
            [target]() -> std::optional<ser_entry_value> {
                ser_entry_value value{};
                if constexpr (std::is_floating_point_v<T>)
                    value.floating = static_cast<double>(*target);
                else
                    value.integer = static_cast<std::int64_t>(*target);
                return value;
            },
            [target, default_value](std::string_view) { *target = default_value; });
    }

    std::vector<std::byte> serialize_to_blob() const;
    /// False (and nothing applied) for a wrong magic or version, or a blob too
    /// short for its fixed records; true otherwise.
    bool deserialize_from_blob(std::span<const std::byte> blob) const;
    /// The range section: its header, then records of id, u16 length and bytes.
    void deserialize_range_entries_blob_from_span(std::span<const std::byte> span) const;
    void reset_to_defaults(std::string_view user_set) const;

    const std::vector<fixed_entry>& fixed_entries() const noexcept { return fixed_; }
    const std::vector<range_entry>& range_entries() const noexcept { return ranges_; }

private:
    std::vector<fixed_entry> fixed_;
    std::vector<range_entry> ranges_;
};

} // namespace gds_service::soft_prop_serialization
