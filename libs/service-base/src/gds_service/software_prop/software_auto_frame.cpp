// The registers, wiring and write-back every software automatic shares.
#include "gds_service/software_prop/software_auto_frame.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/device_with_software_props_base.h"
#include "gds_service/software_prop/software_prop_base.h"
#include "genicam_parser/access_flags.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"

#include <atomic>
#include <cmath>
#include <utility>

namespace gds_service::software_prop {

namespace {

using GenICam::access_flags::bypass_cache;
using GenICam::access_flags::ignore_locked;

// Carries values between the camera's features and the atomics shared with the producer. Turning
// an automatic on copies the camera's value to `current` and then sets the mode; later the
// producer posts results in `pending`, and write_back takes them, checks them, writes them to the
// camera and refreshes `current`. The builder helpers create the mode register and its enumeration
// and lock the driven feature while the mode is not zero, which is why write_back writes past that
// lock. The exported functions are thin overloads over two templates, one pair for float and one
// for integer features.
template <class Node, class Value>
std::error_code set_mode(device_with_software_props_base& device, Node* const& feature,
                         std::atomic_ref<std::uint32_t> mode, std::atomic_ref<Value> current, std::uint32_t value)
{
    // Switching off needs no start value, so 0 skips the camera and leaves `current` as it was.
    if (value != 0) {
        device.with_runtime_document([&](GenICam::IGenICamDoc&) {
            // `feature` is a reference to the caller's pointer, so this test sees the pointer as
            // it is under the lock. An unbound node or a failed read keeps the old `current`, and
            // the mode is still set.
            if (feature == nullptr)
                return;
            if (auto read = feature->get_val(bypass_cache))
                current.store(static_cast<Value>(*read));
        });
    }
    // Stored last: a producer that sees the mode on also finds the start value in place.
    mode.store(value);
    return {};
}

// The block is written by another process: a posted value is taken exactly
// once, by exchange with the "none" value.
float take_posted(std::atomic_ref<float> pending)
{
    // A separate load and store could wipe out a value that the producer posts between the two.
    return pending.exchange(-1.0F);
}

std::int64_t take_posted(std::atomic_ref<std::int64_t> pending)
{
    return pending.exchange(-1);
}

bool is_posted(float value)
{
    // Written as a negation so that NaN counts as posted and goes on to the limit check, which
    // drops it with a log line. 0 is a posted value, -1 is not.
    return !(value < 0.0F);
}

bool is_posted(std::int64_t value)
{
    return value >= 0;
}

bool changed(float cached, float read_back)
{
    return cached != read_back; // also true when either is NaN
}

bool changed(std::int64_t cached, std::int64_t read_back)
{
    return cached != read_back;
}

template <class Node, class Value>
bool write_back(software_prop_base& property, Node* feature, std::string_view feature_name,
                std::atomic_ref<Value> pending, std::atomic_ref<Value> current, std::uint64_t event_id,
                bool automatic_on)
{
    // This test comes before the take, so a value posted before the node is bound stays in place.
    if (feature == nullptr)
        return false;
    // Taken before the automatic is checked, so a value posted while it is off is used up and
    // cannot reach the camera when the automatic is turned on later.
    const Value posted = take_posted(pending);
    if (!is_posted(posted))
        return false;
    // The block is shared by every client of the camera; a posted value is
    // an automatic's result, never a way to set the feature by hand.
    if (!automatic_on) {
        GDS_LOG_LIMITED(gds_helper::log::level::info, gds_helper::log::channel::def,
                        "{} Dropped the value {} posted for '{}': its automatic is off.", property.device_log_id(),
                        posted, feature_name);
        return false;
    }
    // Any bytes can reach the block; only a value the camera feature admits
    // right now is written, because the write passes the feature's lock.
    const auto lowest = feature->get_min(0);
    const auto highest = feature->get_max(0);
    // Both limits must be readable and count as admitted themselves. Comparing as double serves
    // both value types, and NaN fails both comparisons.
    const bool admitted = lowest && highest && static_cast<double>(posted) >= static_cast<double>(*lowest) &&
                          static_cast<double>(posted) <= static_cast<double>(*highest);
    if (!admitted) {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "{} Dropped the value {} posted for '{}': outside the feature's limits.",
                        property.device_log_id(), posted, feature_name);
        return false;
    }
    // A refused write ends here, with `current` unchanged and no event raised.
    if (feature->set_val(posted, ignore_locked))
        return false;
    const auto read = feature->get_val(0);
    // The camera did take the value, so the result is true even though `current` cannot be
    // refreshed.
    if (!read)
        return true;
    const auto read_back = static_cast<Value>(*read);
    // The camera's read-back decides, not the posted value. If 10.3 is posted and the camera keeps
    // 10.25 as before, `current` already matches and no event is raised.
    if (changed(current.load(), read_back)) {
        // Stored before the event, so whoever reacts to it finds the new value.
        current.store(read_back);
        property.raise_device_event(event_id);
    }
    return true;
}

} // namespace

// NoCache sends each read to the getter instead of a stored copy, and the length of 4 matches the
// 32-bit handlers. The returned reference is to the node held by the generator, for linking the
// enumeration to it.
genicam_gen::IntReg& add_mode_register(device_document_builder& builder, std::string_view name,
                                       genicam_gen::register_getter<std::uint32_t> getter,
                                       genicam_gen::register_setter<std::uint32_t> setter)
{
    genicam_gen::IntReg node;
    node.Name = std::string(name);
    node.AccessMode = GenICam::Access_t::RW;
    node.Cachable = GenICam::CachingMode_t::NoCache;
    genicam_gen::set_default_length(node, 4);
    auto& added = builder.generator().add(std::move(node));
    builder.generator().register_map().add_func_rw<std::uint32_t>(added, std::move(getter), std::move(setter));
    return added;
}

genicam_gen::Enumeration& add_auto_enumeration(device_document_builder& builder, std::string_view name,
                                               const genicam_gen::IntReg& mode_register, node_texts texts,
                                               std::initializer_list<auto_enum_entry> entries,
                                               GenICam::NameSpace_t name_space)
{
    genicam_gen::Enumeration node;
    node.Name = std::string(name);
    node.NameSpace = name_space;
    node.ToolTip = std::string(texts.description);
    node.Description = node.ToolTip;
    node.DisplayName = std::string(texts.display_name);
    node.Streamable = GenICam::YesNo_t::Yes;
    for (const auto& entry : entries) {
        auto& added = node.add_entry(std::string(entry.name), std::string(entry.texts.display_name), entry.value);
        added.ToolTip = std::string(entry.texts.description);
        added.Description = added.ToolTip;
    }
    // The enumeration holds no value of its own: reading it or choosing an entry goes through the
    // mode register, so the entry values are exactly what the register's handlers see.
    node.Value = make_value_link<std::int64_t>(mode_register);
    return builder.generator().add(std::move(node));
}

void copy_float_bounds(genicam_gen::Float& limit, const genicam_gen::Float& feature, bool with_increment)
{
    limit.Min = feature.Min;
    limit.Max = feature.Max;
    // Without the flag, the increment that `limit` already has stays.
    if (with_increment)
        limit.Inc = feature.Inc;
    limit.Unit = feature.Unit;
    limit.Representation = feature.Representation;
}

void wire_camera_feature(genicam_gen::node_base& feature, genicam_gen::link_list& invalidators,
                         std::string_view mode_register, std::string_view enumeration, std::uint64_t event_id)
{
    // The feature is locked while the register reads other than zero, so mode 0 has to mean off
    // and each running mode needs another value.
    feature.pIsLocked = genicam_gen::link_elem{std::string(mode_register)};
    // Keeps the enumeration from being listed twice if the feature is already wired to it.
    if (!genicam_gen::contains_name(invalidators, enumeration))
        invalidators.push_back(genicam_gen::link_elem{std::string(enumeration)});
    feature.EventID = event_id;
}

// The overloads keep the templates private to this file, so callers get by with forward
// declarations of the node interfaces.
std::error_code set_continuous_mode(device_with_software_props_base& device, GenICam::IFloat* const& feature,
                                    std::atomic_ref<std::uint32_t> mode, std::atomic_ref<float> current,
                                    std::uint32_t value)
{
    return set_mode(device, feature, mode, current, value);
}

std::error_code set_continuous_mode(device_with_software_props_base& device, GenICam::IInteger* const& feature,
                                    std::atomic_ref<std::uint32_t> mode, std::atomic_ref<std::int64_t> current,
                                    std::uint32_t value)
{
    return set_mode(device, feature, mode, current, value);
}

bool write_back_posted_value(software_prop_base& property, GenICam::IFloat* feature, std::string_view feature_name,
                             std::atomic_ref<float> pending, std::atomic_ref<float> current, std::uint64_t event_id,
                             bool automatic_on)
{
    return write_back(property, feature, feature_name, pending, current, event_id, automatic_on);
}

bool write_back_posted_value(software_prop_base& property, GenICam::IInteger* feature, std::string_view feature_name,
                             std::atomic_ref<std::int64_t> pending, std::atomic_ref<std::int64_t> current,
                             std::uint64_t event_id, bool automatic_on)
{
    return write_back(property, feature, feature_name, pending, current, event_id, automatic_on);
}

} // namespace gds_service::software_prop
