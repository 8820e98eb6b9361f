// BalanceWhiteAuto over the camera's BalanceRatioSelector and BalanceRatio.
#include "gds_service/software_prop/software_balance_ratio_auto.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/device_document_builder.h"
#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"
#include "gds_service/software_prop/device_property_shims.h"
#include "genicam_parser/access_flags.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/igenicam_doc.h"

#include <array>
#include <atomic>
#include <cmath>

namespace gds_service::software_prop {
namespace {

// Adds a white balance automatic to cameras that have ratios per channel but no BalanceWhiteAuto
// of their own. The mode lives as two flags in the property block; set_auto_mode copies the
// camera's ratios there before it raises a flag, so the producer starts from them. The producer
// posts new ratios in the block, and write_auto_values carries them to the camera channel by
// channel, then ends a converged Once run. The camera has a single BalanceRatio node behind a
// selector, so each walk through the channels moves the selector and puts it back.
constexpr std::string_view register_name = "BalanceRatioAutoRegister";
// The position here is also the index into the block's ratio arrays: Red is 0, Green 1, Blue 2.
// Reordering the names would mix up the channels.
constexpr std::array<std::string_view, 3> channels{"Red", "Green", "Blue"};

void add_entry(genicam_gen::Enumeration& enumeration, std::string name, std::int64_t value, std::string_view text)
{
    auto& entry = enumeration.add_entry(name, name, value);
    entry.ToolTip = std::string(text);
    entry.Description = std::string(text);
}

// Puts the client's selector back after a walk through the channels, so a
// client that selected a channel and then reads or writes BalanceRatio acts
// on the channel it chose.
class selector_restore {
public:
    // If the current entry cannot be read, saved_ stays null and the destructor leaves the
    // selector alone.
    explicit selector_restore(GenICam::IEnumeration& selector) : selector_(selector)
    {
        if (auto entry = selector_.get_selected_entry(GenICam::access_flags::ignore_locked); entry)
            saved_ = *entry;
    }
    // A destructor has no way to report a failed restore, so the result is dropped on purpose. It
    // passes the lock, as the restore must also work while the selector is locked.
    ~selector_restore()
    {
        if (saved_ != nullptr)
            static_cast<void>(selector_.set_val(saved_, GenICam::access_flags::ignore_locked));
    }
    // A copy would restore the selector a second time, possibly after a client had chosen another
    // channel.
    selector_restore(const selector_restore&) = delete;
    selector_restore& operator=(const selector_restore&) = delete;

private:
    GenICam::IEnumeration& selector_;
    GenICam::IEnumEntry* saved_ = nullptr;
};

} // namespace

software_BalanceRatioAuto::software_BalanceRatioAuto(device_with_software_props_base& device)
    : software_prop_base(device)
{
}

// The property is on the heap before its features are added, because the register handlers capture
// its address and it must not move afterwards.
std::unique_ptr<software_BalanceRatioAuto> software_BalanceRatioAuto::create(device_with_software_props_base& device,
                                                                             device_document_builder& builder)
{
    std::unique_ptr<software_BalanceRatioAuto> property(new software_BalanceRatioAuto(device));
    if (!property->add_features(builder))
        return nullptr;
    return property;
}

// Declines a camera that brings its own BalanceWhiteAuto, and one that lacks the selector or the
// ratio the automatic has to drive.
bool software_BalanceRatioAuto::add_features(device_document_builder& builder)
{
    if (builder.has_feature("BalanceWhiteAuto") || !builder.has_feature("BalanceRatioSelector") ||
        !builder.has_feature("BalanceRatio"))
        return false;
    // The flags and ratios live in the block the producer reads.
    return property_block() != nullptr && add_properties(builder);
}

bool software_BalanceRatioAuto::add_properties(device_document_builder& builder)
{
    auto& generator = builder.generator();
    // A node already in the generator is used first, so changes made to it earlier in the build
    // are kept; the camera's definition is imported only when there is none.
    auto* ratio = generator.find<genicam_gen::Float>("BalanceRatio");
    if (ratio == nullptr) {
        auto camera_ratio = lookup_float_node(builder.camera_document(), "BalanceRatio");
        if (!camera_ratio)
            return false;
        ratio = &generator.add(std::move(*camera_ratio));
    }
    if (!builder.has_feature("BalanceRatioSelector"))
        return false;
    auto* analog = generator.find<genicam_gen::Category>("AnalogControl");
    if (analog == nullptr) {
        auto camera_analog = lookup_category_node(builder.camera_document(), "AnalogControl");
        if (!camera_analog)
            return false;
        analog = &generator.add(std::move(*camera_analog));
    }

    // The steps that can fail are above this point. A false return therefore leaves no handler
    // behind that points to a property create is about to destroy.
    genicam_gen::IntReg mode_register;
    mode_register.Name = std::string(register_name);
    genicam_gen::set_default_length(mode_register, 4);
    mode_register.AccessMode = GenICam::Access_t::RW;
    // The mode can change without a write to this register, when write_auto_values ends a Once
    // run, so a cached value could go stale.
    mode_register.Cachable = GenICam::CachingMode_t::NoCache;
    mode_register.Endianess = GenICam::Endianess_t::LittleEndian;
    // The same id is raised when Once falls back to Off, which ties that event to this register.
    mode_register.EventID = balance_white_auto_event_id;
    auto& added_register = generator.add(std::move(mode_register));
    generator.register_map().add_func_rw<std::uint32_t>(
        added_register, [this](std::uint32_t& out) { return get_auto_mode(out); },
        [this](std::uint32_t value) { return set_auto_mode(value); });

    genicam_gen::Enumeration mode;
    mode.Name = "BalanceWhiteAuto";
    mode.NameSpace = GenICam::NameSpace_t::Standard;
    mode.ToolTip = "Controls the mode for automatic white balancing between the color channels. The white "
                   "balancing ratios are automatically adjusted.";
    mode.Description = mode.ToolTip;
    mode.DisplayName = "Balance White Auto";
    mode.Streamable = GenICam::YesNo_t::Yes;
    mode.Value = genicam_gen::value_or_link<std::int64_t>::from_link(std::string(register_name));
    // The entry values 0, 1 and 2 are the numbers get_auto_mode returns and set_auto_mode takes;
    // the three places have to change together.
    add_entry(mode, "Off", 0, "White balancing is user controlled using BalanceRatioSelector and BalanceRatio.");
    add_entry(mode, "Continuous", 1, "White balancing is constantly adjusted by the device.");
    add_entry(mode, "Once", 2,
              "White balancing is automatically adjusted once by the device. Once it has converged, it "
              "automatically returns to the Off state.");
    generator.add(std::move(mode));

    // Lists the mode directly ahead of the selector, so it stands with the features it controls.
    analog->insert_features_before("BalanceRatioSelector", {genicam_gen::link_elem{"BalanceWhiteAuto"}});

    ratio->Streamable = GenICam::YesNo_t::Yes;
    // The register reads 1 or 2 while an automatic runs, which locks the ratio against clients.
    // The write pass uses ignore_locked to get past this.
    ratio->pIsLocked = genicam_gen::link_elem{std::string(register_name)};
    // Changing the mode locks or frees the ratio, so clients must look at it again.
    ratio->pInvalidator.push_back(genicam_gen::link_elem{"BalanceWhiteAuto"});
    ratio->EventID = balance_ratio_event_id;

    // The automatic starts in Continuous: until a client chooses otherwise, get_auto_mode answers
    // 1.
    property_block()->field(&device_property_fields::balance_white_auto_continuous).store(1);
    return true;
}

// Works the mode out from the two flags, with Continuous tested first. Continuous 0 and Once 1
// give 2; after write_auto_values has cleared the Once flag, the next read gives 0.
std::error_code software_BalanceRatioAuto::get_auto_mode(std::uint32_t& out) const
{
    auto& block = *property_block();
    if (block.field(&device_property_fields::balance_white_auto_continuous).load() != 0)
        out = 1;
    else if (block.field(&device_property_fields::balance_white_auto_once).load() != 0)
        out = 2;
    else
        out = 0;
    return {};
}

std::error_code software_BalanceRatioAuto::set_auto_mode(std::uint32_t value)
{
    auto& block = *property_block();
    // Switching off needs nothing from the camera, so it returns without taking a lock.
    if (value == 0) {
        block.field(&device_property_fields::balance_white_auto_continuous).store(0);
        block.field(&device_property_fields::balance_white_auto_once).store(0);
        return {};
    }
    {
        // The sequence lock covers the whole select-and-read walk, so another holder cannot move
        // the selector in between. It is taken before the document's lock, as in
        // write_auto_values; opposite orders could deadlock.
        auto sequence = device().lock_camera_sequences();
        device().with_runtime_document([this](GenICam::IGenICamDoc&) {
            // Before init has bound both nodes there is nothing to read, and the block keeps the
            // ratios it has.
            if (selector_ != nullptr && ratio_ != nullptr)
                refresh_current_ratios(*selector_, *ratio_);
        });
    }
    // The flags are raised only after the refresh, so a producer that sees one finds the camera's
    // present ratios to start from.
    if (value == 2) {
        block.field(&device_property_fields::balance_white_auto_once).store(1);
    } else if (value == 1) {
        block.field(&device_property_fields::balance_white_auto_continuous).store(1);
    } else {
        // A number that is not one of the entries ends up as Off.
        block.field(&device_property_fields::balance_white_auto_continuous).store(0);
        block.field(&device_property_fields::balance_white_auto_once).store(0);
    }
    return {};
}

// Moves the selector to `channel` and then reads the shared ratio node. It does not move the
// selector back; that is left to the caller's selector_restore. The result is empty when either
// step fails.
std::optional<float> software_BalanceRatioAuto::read_BalancRatioChannel(GenICam::IEnumeration& selector,
                                                                        GenICam::IFloat& ratio,
                                                                        std::string_view channel)
{
    if (select_enum_entry(selector, channel, 0)) {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "{} Failed to write 'BalanceRatioSelector', needed to initialize BalanceRatio for '{}'.",
                        device_log_id(), channel);
        return std::nullopt;
    }
    auto value = ratio.get_val(0);
    if (!value)
        return std::nullopt;
    return static_cast<float>(*value);
}

void software_BalanceRatioAuto::refresh_current_ratios(GenICam::IEnumeration& selector, GenICam::IFloat& ratio)
{
    auto& block = *property_block();
    selector_restore restore(selector);
    // Channels are handled one by one: if one cannot be read, its old ratio stays in the block and
    // the others are still refreshed.
    for (std::size_t channel = 0; channel < channels.size(); ++channel)
        if (auto value = read_BalancRatioChannel(selector, ratio, channels[channel]))
            block.field(&device_property_fields::balance_ratio, channel).store(*value);
}

void software_BalanceRatioAuto::init_from_runtime_genicam_document(GenICam::IGenICamDoc& document)
{
    auto* selector = dynamic_cast<GenICam::IEnumeration*>(
        document.find_node("BalanceRatioSelector", GenICam::interface_kind::IEnumeration));
    auto* ratio = dynamic_cast<GenICam::IFloat*>(document.find_node("BalanceRatio", GenICam::interface_kind::IFloat));
    // Both nodes or neither: with one missing, the members stay unbound, and the mode setter and
    // the write pass skip the camera.
    if (selector == nullptr || ratio == nullptr)
        return;
    // The automatic starts switched on, so the block needs real ratios before the first mode
    // write.
    refresh_current_ratios(*selector, *ratio);
    selector_ = selector;
    ratio_ = ratio;
}

// One write pass: takes the posted ratios, writes them under both locks, raises at most one ratio
// event, and handles the end of a Once run last.
void software_BalanceRatioAuto::write_auto_values()
{
    auto& block = *property_block();
    // Ratios posted while no white balance runs are taken and dropped.
    const bool automatic_on = block.field(&device_property_fields::balance_white_auto_continuous).load() != 0 ||
                              block.field(&device_property_fields::balance_white_auto_once).load() != 0;
    // Collects changes over the three channels, so a pass that moves Red and Blue raises one event
    // instead of two.
    bool changed = false;
    {
        auto sequence = device().lock_camera_sequences();
        device().with_runtime_document([&](GenICam::IGenICamDoc&) {
            if (selector_ == nullptr || ratio_ == nullptr)
                return;
            // The ratio is locked while the automatic runs, which is just when this pass has to
            // write it.
            constexpr std::uint32_t ignore_lock = GenICam::access_flags::ignore_locked;
            // A posted ratio outside the camera's limits is taken but never written.
            const auto lowest = ratio_->get_min(ignore_lock);
            const auto highest = ratio_->get_max(ignore_lock);
            selector_restore restore(*selector_);
            for (std::size_t channel = 0; channel < channels.size(); ++channel) {
                const auto pending = block.field(&device_property_fields::balance_ratio_result, channel);
                const auto posted = lowest && highest
                                        ? device_property_block::take_result_within(
                                              pending, static_cast<float>(*lowest), static_cast<float>(*highest))
                                        : device_property_block::take_result(pending);
                // Tested after the take, so results posted while no automatic runs are used up and
                // do not linger until one starts.
                if (!posted || !automatic_on)
                    continue;
                // A failed step gives up this channel only. Writing after a failed selection would
                // put the ratio on whichever channel was selected before.
                if (select_enum_entry(*selector_, channels[channel], ignore_lock))
                    continue;
                if (ratio_->set_val(static_cast<double>(*posted), ignore_lock))
                    continue;
                auto read_back = ratio_->get_val(0);
                if (!read_back)
                    continue;
                // The camera may round the ratio, so its read-back goes into the block and is what
                // gets compared. A posted 1.503 that the camera keeps as 1.5 is no change if the
                // block already holds 1.5.
                const auto value = static_cast<float>(*read_back);
                const auto current = block.field(&device_property_fields::balance_ratio, channel);
                const float stored = current.load();
                if (value != stored || std::isnan(value) || std::isnan(stored)) {
                    current.store(value);
                    changed = true;
                }
            }
        });
    }
    // Raised after both locks are released, so a reaction to the event does not run inside them.
    if (changed)
        raise_device_event(balance_ratio_event_id);
    // Handled after the ratios: were the Once flag cleared first, automatic_on would be false and
    // the final results of the run would be dropped.
    if (block.field(&device_property_fields::balance_once_converged).load() != 0) {
        // Cleared even when no Once run is active, so a leftover report cannot end the next run
        // early.
        block.field(&device_property_fields::balance_once_converged).store(0);
        // Only a real change from Once to Off raises the event; a run the client has already
        // switched off stays silent.
        if (block.field(&device_property_fields::balance_white_auto_once).load() != 0) {
            block.field(&device_property_fields::balance_white_auto_once).store(0);
            raise_device_event(balance_white_auto_event_id);
        }
    }
}

} // namespace gds_service::software_prop
