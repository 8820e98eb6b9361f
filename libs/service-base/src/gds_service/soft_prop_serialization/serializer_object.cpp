// Writing and applying the blob of a device's software-feature settings.
#include "gds_service/soft_prop_serialization/serializer_object.h"

#include "gds_helper/log/log.h"

#include <cstring>

namespace gds_service::soft_prop_serialization {

namespace {

namespace level = gds_helper::log::level;
constexpr int log_channel = gds_helper::log::channel::def;

constexpr std::size_t header_size = 8;
constexpr std::size_t fixed_record_size = 16;
constexpr std::size_t range_record_header_size = 10;

template <class T>
void append(std::vector<std::byte>& out, T value)
{
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

template <class T>
T load(std::span<const std::byte> bytes, std::size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

template <class Entry>
const Entry* find_entry(const std::vector<Entry>& entries, std::uint64_t id)
{
    for (const Entry& entry : entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

} // namespace

void serializer_object::add_entry(std::string_view name, std::function<void(ser_entry_value)> setter,
                                  std::function<std::optional<ser_entry_value>()> getter,
                                  std::function<void(std::string_view)> reset)
{
    fixed_.push_back({entry_id(name), std::move(setter), std::move(getter), std::move(reset)});
}

void serializer_object::add_range_entry(std::string_view name, std::function<void(std::span<const std::byte>)> setter,
                                        std::function<std::vector<std::byte>()> getter,
                                        std::function<void(std::string_view)> reset)
{
    ranges_.push_back({entry_id(name), std::move(setter), std::move(getter), std::move(reset)});
}

void serializer_object::add_bool(std::string_view name, bool* target, bool default_value)
{
    add_entry(
        name, [target](ser_entry_value value) { *target = value.integer != 0; },
        [target]() -> std::optional<ser_entry_value> {
            ser_entry_value value{};
            value.integer = *target ? 1 : 0;
            return value;
        },
        [target, default_value](std::string_view) { *target = default_value; });
}

std::vector<std::byte> serializer_object::serialize_to_blob() const
{
    std::vector<std::byte> records;
    std::uint16_t count = 0;
    for (const fixed_entry& entry : fixed_) {
        const std::optional<ser_entry_value> value = entry.getter ? entry.getter() : std::nullopt;
        if (!value)
            continue;
        append(records, entry.id);
        append(records, *value);
        ++count;
    }
    std::vector<std::byte> blob;
    append(blob, blob_magic);
    append(blob, std::uint8_t{1}); // version
    append(blob, std::uint8_t{1}); // a range section may follow
    append(blob, count);
    blob.insert(blob.end(), records.begin(), records.end());
    if (ranges_.empty())
        return blob;

    std::vector<std::byte> range_records;
    for (const range_entry& entry : ranges_) {
        const std::vector<std::byte> value = entry.getter ? entry.getter() : std::vector<std::byte>();
        if (value.empty())
            continue;
        if (value.size() > max_range_value) {
            GDS_LOG(level::error, log_channel, "Invalid size of serialized item id={}, size={}.", entry.id,
                    value.size());
            continue;
        }
        append(range_records, entry.id);
        append(range_records, static_cast<std::uint16_t>(value.size()));
        range_records.insert(range_records.end(), value.begin(), value.end());
    }
    append(blob, range_magic);
    append(blob, static_cast<std::uint32_t>(range_records.size()));
    blob.insert(blob.end(), range_records.begin(), range_records.end());
    return blob;
}

bool serializer_object::deserialize_from_blob(std::span<const std::byte> blob) const
{
    if (blob.size() < header_size || load<std::uint32_t>(blob, 0) != blob_magic || load<std::uint8_t>(blob, 4) != 1)
        return false;
    const bool has_ranges = load<std::uint8_t>(blob, 5) != 0;
    const std::size_t count = load<std::uint16_t>(blob, 6);
    const std::size_t fixed_end = header_size + fixed_record_size * count;
    if (blob.size() < fixed_end)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = header_size + fixed_record_size * i;
        if (const fixed_entry* entry = find_entry(fixed_, load<std::uint64_t>(blob, offset)); entry && entry->setter)
            entry->setter(load<ser_entry_value>(blob, offset + 8));
    }
    // Also with no fixed record: a blob of range values alone is still applied.
    if (has_ranges)
        deserialize_range_entries_blob_from_span(blob.subspan(fixed_end));
    return true;
}

void serializer_object::deserialize_range_entries_blob_from_span(std::span<const std::byte> span) const
{
    if (span.size() < header_size || load<std::uint32_t>(span, 0) != range_magic)
        return;
    const std::size_t size = load<std::uint32_t>(span, 4);
    if (span.size() - header_size < size) {
        GDS_LOG(level::warn, log_channel, "Serialized span to small for specified ser_header_range_entries::size={} > span={}.",
                size, span.size());
        return;
    }
    std::size_t offset = header_size;
    std::size_t remaining = size;
    while (remaining >= range_record_header_size) {
        const std::size_t length = load<std::uint16_t>(span, offset + 8);
        if (remaining - range_record_header_size < length)
            break;
        if (const range_entry* entry = find_entry(ranges_, load<std::uint64_t>(span, offset)); entry && entry->setter)
            entry->setter(span.subspan(offset + range_record_header_size, length));
        offset += range_record_header_size + length;
        remaining -= range_record_header_size + length;
    }
}

void serializer_object::reset_to_defaults(std::string_view user_set) const
{
    for (const fixed_entry& entry : fixed_)
        if (entry.reset)
            entry.reset(user_set);
    for (const range_entry& entry : ranges_)
        if (entry.reset)
            entry.reset(user_set);
}

} // namespace gds_service::soft_prop_serialization
