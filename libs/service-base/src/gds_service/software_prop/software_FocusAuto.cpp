// The software FocusAuto: its features, the search request with its
// snapshot of limits and region, and the focus write-back with the end of a
// search.
#include "gds_service/software_prop/software_FocusAuto.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/device_document_builder.h"
#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"
#include "gds_service/software_prop/software_auto_frame.h"
#include "genicam_parser/access_flags.h"
#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/iinteger.h"

namespace gds_service::software_prop {

namespace {

// Builds an integer formula node that serves as the maximum of a region edge. Each pair binds a
// variable of the formula to the node supplying its value, so the spelling in both must agree.
// With SensorWidth 1920, the left edge may go up to 1920 - 16 = 1904.
genicam_gen::IntSwissKnife make_max_knife(std::string_view name,
                                          std::initializer_list<std::pair<const char*, const char*>> variables,
                                          bool with_min_constant, std::string_view formula)
{
    genicam_gen::IntSwissKnife knife;
    knife.Name = std::string(name);
    for (const auto& [variable, node] : variables)
        knife.pVariable.push_back({variable, {node}});
    // Needed just by the formulas that mention Min. The 16 equals the smallest width and height
    // given to add_region_edge below, so change them together.
    if (with_min_constant)
        knife.Constant.push_back({"Min", 16});
    knife.Formula = std::string(formula);
    return knife;
}

} // namespace

// Returns null when add_features refuses. The refusals come before the mode callbacks and member
// references are registered, so destroying the object leaves nothing pointing at it. A successful
// object must outlive its registers and must not move.
std::unique_ptr<software_FocusAuto> software_FocusAuto::create(device_with_software_props_base& device,
                                                               device_document_builder& builder)
{
    auto property = std::make_unique<software_FocusAuto>(device);
    if (!property->add_features(builder))
        return nullptr;
    return property;
}

bool software_FocusAuto::add_features(device_document_builder& builder)
{
    // Without the shared block there is nowhere to keep the search's state.
    if (property_block() == nullptr || builder.has_feature("FocusAuto"))
        return false;
    return add_properties(builder);
}

software_FocusAuto::software_FocusAuto(device_with_software_props_base& device) : software_prop_base(device) {}

// Looks up both camera nodes before adding anything, so a false return leaves no half-built
// feature set behind.
bool software_FocusAuto::add_properties(device_document_builder& builder)
{
    auto* focus = builder.find_or_import_integer("Focus");
    auto* lens = focus != nullptr ? builder.find_or_import_category("Lens") : nullptr;
    if (focus == nullptr || lens == nullptr)
        return false;
    auto& generator = builder.generator();

    // Callbacks are used because the mode is no stored value: reading derives it from the search's
    // state, and writing starts or cancels a search.
    const auto& mode_register = add_mode_register(
        builder, "FocusAutoRegister", [this](std::uint32_t& value) { return register_getter(value); },
        [this](std::uint32_t value) { return register_setter(value); });
    auto& mode = add_auto_enumeration(
        builder, "FocusAuto", mode_register, {"Sets the automatic focus control mode.", "Focus Auto"},
        {{"Off", 0, {"Focus is User controlled.", "Off"}},
         {"Once", 1,
          {"Focus is automatically adjusted once by the device. Once it has converged, it automatically returns to "
           "the Off state.",
           "Once"}}},
        GenICam::NameSpace_t::Custom);
    // Once is an action, not a setting. Were it streamable, restoring saved features could start a
    // search.
    mode.Streamable = GenICam::YesNo_t::No;
    // Relies on Once being the last entry of the list above; an entry appended after it would get
    // the flag instead.
    mode.EnumEntries.back().IsSelfClearing = GenICam::YesNo_t::Yes;
    // The same event is raised by write_auto_values at the end of a search, which tells clients to
    // read the mode again and find it Off.
    mode.EventID = auto_event_id::focus_auto;

    // Adds one limit with its register. The register works directly on the member passed in, and
    // the bounds, step and unit come from Focus, so a limit is expressed on the same scale as the
    // position it restricts.
    const auto add_limit = [&](std::string_view name, std::int64_t& field, node_texts texts) {
        const auto& limit_register =
            builder.add_int64_value_register(std::string(name) + "Register", std::atomic_ref(field), {});
        auto limit = make_custom_feature<genicam_gen::Integer>(name, texts, GenICam::Visibility_t::Expert);
        limit.Value = make_value_link<std::int64_t>(limit_register);
        limit.Min = focus->Min;
        limit.Max = focus->Max;
        limit.Inc = focus->Inc;
        limit.Unit = focus->Unit;
        limit.Representation = focus->Representation;
        generator.add(std::move(limit));
    };
    add_limit("FocusAutoLowerLimit", lower_limit_,
              {"Lower limit of the FocusAuto function.", "Focus Auto Lower Limit"});
    add_limit("FocusAutoUpperLimit", upper_limit_,
              {"Upper limit of the FocusAuto function.", "Focus Auto Upper Limit"});

    genicam_gen::IntReg enable_node;
    enable_node.Name = "AutoFocusROIEnableRegister";
    enable_node.AccessMode = GenICam::Access_t::RW;
    enable_node.Sign = GenICam::Sign_t::Unsigned;
    // One byte, the size of the bool member that the register is bound to.
    genicam_gen::set_default_length(enable_node, 1);
    auto& enable_register = generator.add(std::move(enable_node));
    generator.register_map().add_value_ref(enable_register, roi_enable_);
    auto enable = make_custom_feature<genicam_gen::Boolean>(
        "AutoFocusROIEnable", {"Enable the region of interest for auto focus.", "Enable Auto Focus ROI"},
        std::nullopt);
    enable.Value = make_value_link<bool>(enable_register);
    generator.add(std::move(enable));

    generator.add(make_max_knife("AutoFocusROILeftMax", {{"MAXWIDTH", "SensorWidth"}}, true, "MAXWIDTH - Min"));
    generator.add(make_max_knife("AutoFocusROITopMax", {{"MAXHEIGHT", "SensorHeight"}}, true, "MAXHEIGHT - Min"));
    // The size limits depend on the offsets: with SensorWidth 1920 and a left edge of 100, the
    // width may be at most 1820. This keeps the region within the sensor.
    generator.add(make_max_knife("AutoFocusROIWidthMax", {{"MAXWIDTH", "SensorWidth"}, {"OFFSETX", "AutoFocusROILeft"}},
                                 false, "MAXWIDTH - OFFSETX"));
    generator.add(make_max_knife("AutoFocusROIHeightMax",
                                 {{"MAXHEIGHT", "SensorHeight"}, {"OFFSETY", "AutoFocusROITop"}}, false,
                                 "MAXHEIGHT - OFFSETY"));

    // Adds one region value, bound to its member, with a fixed minimum and a computed maximum.
    const auto add_region_edge = [&](std::string_view name, std::string_view register_name, std::uint32_t& field,
                                     std::int64_t min, node_texts texts) {
        const auto& edge_register = builder.add_uint32_value_register(register_name, std::atomic_ref(field), {});
        auto edge = make_custom_feature<genicam_gen::Integer>(name, texts, std::nullopt);
        edge.Representation = GenICam::IntRepresentation_t::Linear;
        edge.Value = make_value_link<std::int64_t>(edge_register);
        edge.Min = genicam_gen::value_or_link<std::int64_t>::from_value(min);
        // Finds the maximum by name, so each edge needs a formula node above called like the edge
        // plus Max, as AutoFocusROILeftMax for AutoFocusROILeft.
        edge.Max = genicam_gen::value_or_link<std::int64_t>::from_link(std::string(name) + "Max");
        // Values advance in steps of 2 from the minimum: 0, 2, 4 for the offsets and 16, 18, 20
        // for the sizes.
        edge.Inc = genicam_gen::value_or_link<std::int64_t>::from_value(2);
        generator.add(std::move(edge));
    };
    // The left edge's register name is the one clients already know.
    add_region_edge("AutoFocusROILeft", "AutoFocusROILefteEgister", roi_left_, 0,
                    {"Horizontal offset of the auto focus region of interest.", "Auto Focus ROI Left"});
    add_region_edge("AutoFocusROITop", "AutoFocusROITopRegister", roi_top_, 0,
                    {"Vertical offset of the auto focus region of interest.", "Auto Focus ROI Top"});
    add_region_edge("AutoFocusROIWidth", "AutoFocusROIWidthRegister", roi_width_, 16,
                    {"Horizontal size of the auto focus region of interest.", "Auto Focus ROI Width"});
    add_region_edge("AutoFocusROIHeight", "AutoFocusROIHeightRegister", roi_height_, 16,
                    {"Vertical size of the auto focus region of interest.", "Auto Focus ROI Height"});

    genicam_gen::Category region;
    region.Name = "AutoFocusROI";
    region.NameSpace = GenICam::NameSpace_t::Custom;
    region.ToolTip = "Allows limiting the region of interest for the auto focus function.";
    region.Description = region.ToolTip;
    region.DisplayName = "Auto Focus ROI";
    region.pFeature = {{"AutoFocusROIEnable"},
                       {"AutoFocusROILeft"},
                       {"AutoFocusROITop"},
                       {"AutoFocusROIWidth"},
                       {"AutoFocusROIHeight"}};
    generator.add(std::move(region));

    lens->insert_features_before("Focus", {{"FocusAuto"}, {"FocusAutoLowerLimit"}, {"FocusAutoUpperLimit"}});
    // The region becomes a subcategory of Lens, grouping its five features apart from the mode and
    // limits.
    lens->add_feature({"AutoFocusROI"});
    // Makes the camera's Focus depend on the mode. Evaluating the lock of Focus can therefore call
    // register_getter from inside the document.
    wire_camera_feature(*focus, focus->pInvalidator, "FocusAutoRegister", "FocusAuto", auto_event_id::focus);
    return true;
}

// Reads 1 from the request until the search has ended, and fails until
// init_from_runtime_genicam_document has published the focus node. It takes no document lock,
// since the caller may already be inside the document.
std::error_code software_FocusAuto::register_getter(std::uint32_t& value) const
{
    if (focus_node_.load() == nullptr)
        return std::make_error_code(std::errc::operation_not_supported);
    auto& block = *property_block();
    // A search is first requested and then running; testing both fields keeps the mode at Once
    // across that change.
    value = block.field(&device_property_fields::focus_auto_requested).load() != 0 ||
                    block.field(&device_property_fields::focus_run_in_progress).load() != 0
                ? 1U
                : 0U;
    return {};
}

std::error_code software_FocusAuto::register_setter(std::uint32_t value)
{
    auto& block = *property_block();
    if (focus_node_.load() == nullptr)
        return std::make_error_code(std::errc::operation_not_supported);
    // Off cancels both a waiting request and a running search by clearing their flags. This
    // touches just the block, so the runtime document is not needed.
    if (value == 0) {
        block.field(&device_property_fields::focus_auto_requested).store(0);
        block.field(&device_property_fields::focus_run_in_progress).store(0);
        return {};
    }
    // This error is what the caller gets if with_runtime_document does not run the callback, for
    // example for want of a document.
    std::error_code result = std::make_error_code(std::errc::operation_not_supported);
    device().with_runtime_document([&](GenICam::IGenICamDoc&) { result = start_search(); });
    return result;
}

// Copies all inputs of the search into the block and raises the request last. If the current focus
// cannot be read, it returns that error with no request made.
std::error_code software_FocusAuto::start_search()
{
    using GenICam::access_flags::bypass_cache;
    auto* focus = focus_node_.load();
    if (focus == nullptr)
        return std::make_error_code(std::errc::operation_not_supported);
    auto& block = *property_block();
    // A snapshot: limits changed by a client later on apply to the next search, not to this one.
    block.field(&device_property_fields::focus_lower_limit).store(lower_limit_);
    block.field(&device_property_fields::focus_upper_limit).store(upper_limit_);
    // Bypasses the cache so that the search starts from the position the camera reports now.
    const auto current = focus->get_val(bypass_cache);
    if (!current)
        return current.error();
    block.field(&device_property_fields::focus).store(*current);
    // A lower limit of 0 counts as not set and gives way to FocusAutoMin. With FocusAutoMin at
    // 120, a limit of 0 becomes 120, while a limit of 50 stays.
    if (focus_auto_min_node_ != nullptr)
        if (const auto auto_min = focus_auto_min_node_->get_val(bypass_cache);
            auto_min && block.field(&device_property_fields::focus_lower_limit).load() == 0)
            block.field(&device_property_fields::focus_lower_limit).store(*auto_min);
    // The divisor and the hint below are optional: without the node, or when its read fails, the
    // field keeps the value it had.
    if (focus_step_divisor_node_ != nullptr)
        if (const auto divisor = focus_step_divisor_node_->get_val(bypass_cache))
            block.field(&device_property_fields::focus_step_divisor).store(*divisor);
    if (focus_sweep_hint_node_ != nullptr)
        if (const auto hint = focus_sweep_hint_node_->get_val(bypass_cache))
            block.field(&device_property_fields::focus_sweep_hint).store(*hint != 0 ? 1U : 0U);

    // Wipes the region of the previous search. The edges must be zeroed as well, because the two
    // offsets below are stored under a condition.
    block.field(&device_property_fields::focus_region_valid).store(0);
    for (std::size_t edge = 0; edge < 4; ++edge)
        block.field(&device_property_fields::focus_region, edge).store(0);
    if (roi_enable_) {
        // The region is set in sensor coordinates, the search works on the
        // image: an edge left of or above the image start stays at 0.
        const auto offset = [](GenICam::IInteger* node) -> std::uint32_t {
            // A missing offset node or a failed read counts as 0, meaning the image starts at the
            // sensor's origin.
            if (node == nullptr)
                return 0;
            const auto value = node->get_val(bypass_cache);
            return value ? static_cast<std::uint32_t>(*value) : 0U;
        };
        const std::uint32_t offset_x = offset(offset_x_node_);
        const std::uint32_t offset_y = offset(offset_y_node_);
        block.field(&device_property_fields::focus_region_valid).store(1);
        // The comparison also protects the unsigned subtraction. With OffsetX 120, a left edge of
        // 200 becomes 80, but 100 - 120 would wrap round to 4294967276.
        if (offset_x < roi_left_)
            block.field(&device_property_fields::focus_region, 0).store(roi_left_ - offset_x);
        if (offset_y < roi_top_)
            block.field(&device_property_fields::focus_region, 1).store(roi_top_ - offset_y);
        block.field(&device_property_fields::focus_region, 2).store(roi_width_);
        block.field(&device_property_fields::focus_region, 3).store(roi_height_);
    }
    // Must stay the last store: whoever sees the request may start at once and needs the limits,
    // position and region complete.
    block.field(&device_property_fields::focus_auto_requested).store(1);
    return {};
}

// Fills the members and the block from the live camera. Unlike in the exposure property, a failed
// read is logged and the rest carries on, so the focus node is published even if a limit could not
// be fetched.
void software_FocusAuto::init_from_runtime_genicam_document(GenICam::IGenICamDoc& document)
{
    using kind = GenICam::interface_kind;
    auto* focus = dynamic_cast<GenICam::IInteger*>(document.find_node("Focus", kind::IInteger));
    if (focus == nullptr)
        return;
    auto& block = *property_block();
    const auto fail = [](std::string_view what) {
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                        "Failed to fetch '{}', needed for software_auto.", what);
    };
    if (const auto current = focus->get_val(0))
        block.field(&device_property_fields::focus).store(*current);
    else
        fail("Focus.Val");
    // On failure the limit keeps its former value, which is 0 on a fresh object.
    if (const auto lowest = focus->get_min(0))
        lower_limit_ = *lowest;
    else
        fail("Focus.Min");
    if (const auto highest = focus->get_max(0))
        upper_limit_ = *highest;
    else
        fail("Focus.Max");
    // The region starts at the full sensor size. The fallback of 640, like 480 below, applies when
    // the node exists but cannot be read.
    if (auto* width = dynamic_cast<GenICam::IInteger*>(document.find_node("SensorWidth", kind::IInteger))) {
        const auto value = width->get_val(0);
        roi_width_ = value ? static_cast<std::uint32_t>(*value) : 640U;
    }
    if (auto* height = dynamic_cast<GenICam::IInteger*>(document.find_node("SensorHeight", kind::IInteger))) {
        const auto value = height->get_val(0);
        roi_height_ = value ? static_cast<std::uint32_t>(*value) : 480U;
    }
    // These nodes are optional, so an absent or unimplemented one becomes null without a log
    // entry, and start_search skips it.
    const auto implemented = [&](std::string_view name) -> GenICam::IInteger* {
        auto* node = dynamic_cast<GenICam::IInteger*>(document.find_node(name, kind::IInteger));
        return node != nullptr && node->is_implemented() ? node : nullptr;
    };
    focus_auto_min_node_ = implemented("FocusAutoMin");
    focus_step_divisor_node_ = implemented("FocusAutoStepDivisor");
    focus_sweep_hint_node_ = implemented("FocusAutoSweepHint");
    offset_x_node_ = implemented("OffsetX");
    offset_y_node_ = implemented("OffsetY");
    // Published last, because getter and setter take a non-null pointer as the sign that
    // everything is ready. The atomic store also makes the plain members written above visible to
    // a thread that loads the pointer.
    focus_node_.store(focus);
}

// Writes a posted position to the camera and, when the search has ended, closes it. The end is
// looked at after a successful write_back_posted_value; otherwise the flag stays set for a later
// call.
void software_FocusAuto::write_auto_values()
{
    auto& block = *property_block();
    // A run is on from its request until the service saw its end.
    const bool running = block.field(&device_property_fields::focus_auto_requested).load() != 0 ||
                         block.field(&device_property_fields::focus_run_in_progress).load() != 0;
    if (!write_back_posted_value(*this, focus_node_.load(), "Focus", block.field(&device_property_fields::focus_result),
                                 block.field(&device_property_fields::focus), auto_event_id::focus, running))
        return;
    // The producer posts the search's last position together with the end flag.
    if (block.field(&device_property_fields::focus_run_ended).load() != 0) {
        // Consumes the end flag, so that one search is closed once. The request flag is left
        // alone, which preserves a new search requested in the meantime.
        block.field(&device_property_fields::focus_run_ended).store(0);
        block.field(&device_property_fields::focus_run_in_progress).store(0);
        // Raised after the flags are cleared, since a client that reacts by reading FocusAuto
        // would otherwise still see Once.
        raise_device_event(auto_event_id::focus_auto);
    }
}

} // namespace gds_service::software_prop
