// The per-device registry of software-feature settings that a camera's user
// sets carry: each software feature registers the values it wants saved, and
// the serializer turns them into a compact blob (see ser_header.h) and applies
// such a blob again, or resets every value to its default.
//
// Owned by the device object, one per camera. Entries hold callables that
// point at the values they serve; whoever registers an entry keeps its value
// alive as long as the serializer may call it. No lock: entries are added
// while the device's documents are assembled, and serialising, applying and
// resetting run afterwards, one at a time.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gds_service/soft_prop_serialization/ser_entry_value.h"

namespace gds_service::soft_prop_serialization {

using value_setter = std::function<void(const ser_entry_value&)>;
using value_getter = std::function<std::optional<ser_entry_value>()>;
using range_setter = std::function<void(std::span<const std::byte>)>;
using range_getter = std::function<std::vector<std::byte>()>;
using reset_function = std::function<void(std::string_view)>;

struct fixed_entry {
    std::uint64_t id = 0;
    value_setter set;
    value_getter get;
    reset_function reset;
};

struct range_entry {
    std::uint64_t id = 0;
    range_setter set;
    range_getter get;
    reset_function reset;
};

/// A setter that stores the value in `target` only when it lies in
/// [Min, Max]; a float value that is NaN, and any value out of range, leave
/// the target as it is. The range is checked before the value is narrowed to
/// T, so a large integer never wraps into the range. The targets are fields
/// other threads reach at the same time: each access is atomic.
template <auto Min, auto Max, typename T>
value_setter make_assign_if_in_range_func(std::atomic_ref<T> target)
{
    static_assert(std::is_floating_point_v<T> || std::is_integral_v<T>);
    return [target](const ser_entry_value& value) {
        if constexpr (std::is_floating_point_v<T>) {
            const double decoded = value.as_double();
            if (std::isnan(decoded) || decoded < static_cast<double>(Min) || decoded > static_cast<double>(Max))
                return;
            target.store(static_cast<T>(decoded));
        } else {
            const std::int64_t decoded = value.as_int64();
            if (decoded < static_cast<std::int64_t>(Min) || decoded > static_cast<std::int64_t>(Max))
                return;
            target.store(static_cast<T>(decoded));
        }
    };
}

class serializer_object {
public:
    /// The longest range value written; longer ones are left out with an error.
    static constexpr std::size_t max_range_value_size = 10000;
    /// The most fixed records one blob holds (its count is 16 bits wide).
    static constexpr std::size_t max_fixed_record_count = 0xFFFF;

    void add_entry(std::string_view name, value_setter set, value_getter get, reset_function reset);
    void add_range_entry(std::string_view name, range_setter set, range_getter get, reset_function reset);

    /// A switch saved as 0 or 1; any non-zero value loads as true.
    template <bool Default>
    void add_bool(std::string_view name, bool* target)
    {
        add_entry(
            name, [target](const ser_entry_value& value) { *target = value.as_int64() != 0; },
            [target] { return std::optional(ser_entry_value::from_bool(*target)); },
            [target](std::string_view) { *target = Default; });
    }

    /// A float (saved as a double) or integer (saved as a signed 64-bit
    /// integer) value with the range and reset value of `Traits`
    /// (Traits::min, Traits::max, Traits::default_value).
    template <typename Traits, typename T>
    void add_checked(std::string_view name, std::atomic_ref<T> target)
    {
        add_entry(
            name, make_assign_if_in_range_func<Traits::min, Traits::max, T>(target),
            [target] {
                if constexpr (std::is_floating_point_v<T>)
                    return std::optional(ser_entry_value::from_double(static_cast<double>(target.load())));
                else
                    return std::optional(ser_entry_value::from_int64(static_cast<std::int64_t>(target.load())));
            },
            [target](std::string_view) { target.store(static_cast<T>(Traits::default_value)); });
    }

    std::vector<std::byte> serialize_to_blob() const;
    /// Applies a blob; false, with nothing applied, when its header is not
    /// ours or it is too short for its fixed records. Values an entry refuses
    /// and records of unknown entries are skipped one by one.
    bool deserialize_from_blob(std::span<const std::byte> blob);
    /// Applies a range section (its header and records); a section that is
    /// not one, or is shorter than its header says, applies nothing.
    void deserialize_range_entries_blob_from_span(std::span<const std::byte> section);
    /// Resets every fixed entry, then every range entry, in registration order.
    void reset_to_defaults(std::string_view user_set);

private:
    std::vector<fixed_entry> fixed_entries_;
    std::vector<range_entry> range_entries_;
};

} // namespace gds_service::soft_prop_serialization
