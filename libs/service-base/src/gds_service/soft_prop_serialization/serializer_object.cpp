// Writing and reading the software-property settings blob.
#include "gds_service/soft_prop_serialization/serializer_object.h"

#include <algorithm>

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/soft_prop_serialization/ser_header.h"

namespace gds_service::soft_prop_serialization {

namespace {

namespace level = gds_helper::log::level;
constexpr int channel = gds_helper::log::channel::def;

// The width written is that of the argument's type, so the type at each call fixes the field size
// in the blob. The lowest byte goes first whatever the host's byte order: a u16 0x0102 becomes 02
// 01.
template <typename T>
void append_le(std::vector<std::byte>& out, T value)
{
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::byte>(bits & 0xFF));
        bits >>= 8;
    }
}

// The caller has checked that `bytes` holds sizeof(T) bytes at `offset`.
template <typename T>
T load_le(std::span<const std::byte> bytes, std::size_t offset)
{
    std::uint64_t bits = 0;
    // Walks from the highest byte down, so each shift makes room for the next lower one: 02 01
    // gives 0x01, then 0x0102. Testing before decrementing lets the unsigned index reach 0 without
    // wrapping.
    for (std::size_t i = sizeof(T); i-- > 0;)
        bits = (bits << 8) | static_cast<std::uint64_t>(bytes[offset + i]);
    return static_cast<T>(bits);
}

// The first entry with the id wins, so of two entries registered under one name only the earlier
// is ever loaded. The pointer goes into the vector and is valid only until an entry is added.
template <typename Entry>
Entry* find_entry(std::vector<Entry>& entries, std::uint64_t id)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
    return found != entries.end() ? &*found : nullptr;
}

} // namespace

// Only the hash of the name is kept. The exact spelling is therefore part of the saved format:
// after a rename, records in older blobs match no entry and are skipped.
void serializer_object::add_entry(std::string_view name, value_setter set, value_getter get, reset_function reset)
{
    fixed_entries_.push_back({make_entry_id(name), std::move(set), std::move(get), std::move(reset)});
}

void serializer_object::add_range_entry(std::string_view name, range_setter set, range_getter get,
                                        reset_function reset)
{
    range_entries_.push_back({make_entry_id(name), std::move(set), std::move(get), std::move(reset)});
}

std::vector<std::byte> serializer_object::serialize_to_blob() const
{
    // Records are collected before the header is written, because the count is known only once
    // every getter has been asked.
    std::vector<std::byte> records;
    std::size_t count = 0;
    for (const fixed_entry& entry : fixed_entries_) {
        const std::optional<ser_entry_value> value = entry.get ? entry.get() : std::nullopt;
        if (!value)
            continue;
        // The count field is 16 bits: a count that wrapped would misplace
        // every later section, so what does not fit is left out.
        if (count == max_fixed_record_count) {
            GDS_LOG_LIMITED(level::error, channel, "Too many serialized items, item id={} left out.", entry.id);
            continue;
        }
        append_le(records, entry.id);
        records.insert(records.end(), value->bytes.begin(), value->bytes.end());
        ++count;
    }

    std::vector<std::byte> blob;
    blob.reserve(ser_header::size + records.size());
    // The cast loses nothing, since the loop stops counting at 0xFFFF.
    const ser_header header{.count = static_cast<std::uint16_t>(count)};
    append_le(blob, header.magic);
    append_le(blob, header.version);
    append_le(blob, header.range_flag);
    append_le(blob, header.count);
    blob.insert(blob.end(), records.begin(), records.end());

    if (range_entries_.empty())
        return blob;
    std::vector<std::byte> ranges;
    for (const range_entry& entry : range_entries_) {
        const std::vector<std::byte> value = entry.get ? entry.get() : std::vector<std::byte>();
        // An empty value leaves no record, so loading the blob does not call that entry's setter
        // and its current value stays.
        if (value.empty())
            continue;
        if (value.size() > max_range_value_size) {
            GDS_LOG_LIMITED(level::error, channel, "Invalid size of serialized item id={}, size={}.", entry.id,
                            value.size());
            continue;
        }
        // The limit of 10000 keeps the length well inside 16 bits. A value of 3 bytes takes 10 + 3
        // = 13 bytes here.
        append_le(ranges, entry.id);
        append_le(ranges, static_cast<std::uint16_t>(value.size()));
        ranges.insert(ranges.end(), value.begin(), value.end());
    }
    // The size covers record heads and values but not this header; it is 0 when every range value
    // was left out.
    const ser_header_range_entries range_header{.records_size = static_cast<std::uint32_t>(ranges.size())};
    append_le(blob, range_header.magic);
    append_le(blob, range_header.records_size);
    blob.insert(blob.end(), ranges.begin(), ranges.end());
    return blob;
}

bool serializer_object::deserialize_from_blob(std::span<const std::byte> blob)
{
    // The size test must come first, as load_le does not check bounds.
    if (blob.size() < ser_header::size || load_le<std::uint32_t>(blob, 0) != ser_header::magic_value ||
        load_le<std::uint8_t>(blob, 4) != ser_header::current_version)
        return false;
    const auto range_flag = load_le<std::uint8_t>(blob, 5);
    const auto count = load_le<std::uint16_t>(blob, 6);
    // With a count of 2 the records end at 8 + 16 * 2 = 40, and a blob of 39 bytes is refused
    // before any setter has run.
    const std::size_t records_end = ser_header::size + fixed_record_size * count;
    if (blob.size() < records_end)
        return false;

    for (std::size_t offset = ser_header::size; offset < records_end; offset += fixed_record_size) {
        fixed_entry* entry = find_entry(fixed_entries_, load_le<std::uint64_t>(blob, offset));
        if (entry == nullptr || !entry->set)
            continue;
        ser_entry_value value;
        std::copy_n(blob.begin() + static_cast<std::ptrdiff_t>(offset + 8), value.bytes.size(), value.bytes.begin());
        entry->set(value);
    }
    // Also with no fixed records: a blob of range entries only has count 0.
    if (range_flag != 0)
        deserialize_range_entries_blob_from_span(blob.subspan(records_end));
    // The result speaks for the header and the fixed records only; an unusable range section still
    // gives true.
    return true;
}

void serializer_object::deserialize_range_entries_blob_from_span(std::span<const std::byte> section)
{
    // A blob written without range entries ends after its fixed records, so the section is empty
    // and this returns at once.
    if (section.size() < ser_header_range_entries::size ||
        load_le<std::uint32_t>(section, 0) != ser_header_range_entries::magic_value)
        return;
    const auto records_size = load_le<std::uint32_t>(section, 4);
    if (section.size() < ser_header_range_entries::size + std::size_t{records_size}) {
        GDS_LOG_LIMITED(level::warn, channel,
                        "Serialized span to small for specified ser_header_range_entries::size={} > span={}.",
                        records_size, section.size());
        return;
    }
    std::size_t offset = ser_header_range_entries::size;
    std::size_t remaining = records_size;
    // offset + remaining stays equal to 8 + records_size, which the check above keeps within the
    // section. A tail shorter than a record head is ignored.
    while (remaining >= range_record_head_size) {
        const auto length = load_le<std::uint16_t>(section, offset + 8);
        // Subtracting from remaining cannot wrap, as the loop condition guarantees at least 10. A
        // record that overruns ends the loop, and those applied before it stay applied.
        if (remaining - range_record_head_size < length)
            break;
        range_entry* entry = find_entry(range_entries_, load_le<std::uint64_t>(section, offset));
        if (entry != nullptr && entry->set)
            entry->set(section.subspan(offset + range_record_head_size, length));
        // Unknown entries are stepped over as well. A first record of length 3 moves the offset
        // from 8 to 21.
        offset += range_record_head_size + length;
        remaining -= range_record_head_size + length;
    }
}

// The user set's name is handed on unchanged; the reset functions made by add_bool and add_checked
// ignore it.
void serializer_object::reset_to_defaults(std::string_view user_set)
{
    for (fixed_entry& entry : fixed_entries_)
        if (entry.reset)
            entry.reset(user_set);
    for (range_entry& entry : range_entries_)
        if (entry.reset)
            entry.reset(user_set);
}

} // namespace gds_service::soft_prop_serialization
