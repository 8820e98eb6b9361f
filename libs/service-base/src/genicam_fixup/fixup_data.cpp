// The fixed tables of known deviations from the SFNC in camera descriptions,
// and the rule table built from them.
#include "genicam_fixup/fixup_data.h"

#include "genicam_fixup/fixup_actions.h"
#include "genicam_fixup/fixup_predicates.h"

#include <array>
#include <string_view>

namespace genicam_fixup {

namespace {

using GenICam::Visibility_t;

// One correction: a node called name whose precision equals expected gets replacement, and
// std::nullopt there removes the precision instead of changing it.
struct display_precision_row {
    std::string_view name;
    std::int64_t expected;
    std::optional<std::int64_t> replacement;
};

// Only the exact expected value is corrected. A Hue with 0 becomes 3, while a Hue with 1 is kept;
// DeviceLinkHeartbeatTimeout with 0 loses its DisplayPrecision.
constexpr std::array display_precision_rows{
    display_precision_row{"DeviceLinkHeartbeatTimeout", 0, std::nullopt},
    display_precision_row{"DeviceTemperature", 2, 5},
    display_precision_row{"Gamma", 2, 3},
    display_precision_row{"Hue", 0, 3},
    display_precision_row{"Saturation", 2, 5},
};

// A node listed here becomes Linear only when it has no Representation child and is an Integer or
// a Float; another kind under the same name passes through unchanged.
constexpr std::array<std::string_view, 14> representation_names{
    "Zoom",
    "Focus",
    "Iris",
    "BalanceWhiteTemperature",
    "OffsetX",
    "OffsetY",
    "AutoFunctionsROILeft",
    "AutoFunctionsROITop",
    "AutoFunctionsROIWidth",
    "AutoFunctionsROIHeight",
    "AutoFocusROILeft",
    "AutoFocusROITop",
    "AutoFocusROIWidth",
    "AutoFocusROIHeight",
};

// Width, Height and PixelFormat can also get a TLParamsLocked rule during the walk. That rule runs
// after the ones from this table and sets a different field, so the two do not interfere.
constexpr std::array<std::string_view, 6> streamable_names{
    "AcquisitionBurstFrameCount", "AcquisitionFrameRate", "BlackLevel", "Height", "Width", "PixelFormat",
};

struct visibility_row {
    std::string_view name;
    Visibility_t visibility;
};

// These values serve only nodes that have no Visibility child, so a camera's own choice wins.
// Unlike most of the other tables, this one is applied whatever the options say.
constexpr std::array visibility_rows{
    visibility_row{"PayloadSize", Visibility_t::Expert},   visibility_row{"WidthMax", Visibility_t::Invisible},
    visibility_row{"HeightMax", Visibility_t::Invisible},  visibility_row{"SensorWidth", Visibility_t::Expert},
    visibility_row{"SensorHeight", Visibility_t::Expert},  visibility_row{"ChunkSelector", Visibility_t::Expert},
    visibility_row{"ChunkEnable", Visibility_t::Expert},
};

// Kept apart from streamable_names because a separate option, off by default, controls these two.
constexpr std::array<std::string_view, 2> balance_ratio_names{"BalanceRatioSelector", "BalanceRatio"};

const entry_rename_table& ptp_status_renames()
{
    // rename_entries keeps a reference to this table inside the rule, so it must stay alive as
    // long as any rule does; a local or temporary table would dangle. Each pair drops the prefix,
    // for example PtpStatus_Slave becomes Slave.
    static const entry_rename_table renames{
        {"PtpStatus_Initializing", "Initializing"},
        {"PtpStatus_Faulty", "Faulty"},
        {"PtpStatus_Disabled", "Disabled"},
        {"PtpStatus_Listening", "Listening"},
        {"PtpStatus_PreMaster", "PreMaster"},
        {"PtpStatus_Master", "Master"},
        {"PtpStatus_Passive", "Passive"},
        {"PtpStatus_Uncalibrated", "Uncalibrated"},
        {"PtpStatus_Slave", "Slave"},
    };
    return renames;
}

const entry_rename_table& ptp_clock_accuracy_renames()
{
    static const entry_rename_table renames{{"PtpClockAccuracy_Within100us", "Within100us"}};
    return renames;
}

void add_rule(fixup_rule_table& rules, std::string_view name, fixup_predicate predicate, fixup_action action)
{
    // The first rule for a name creates its list and later ones are appended, so the order of the
    // calls in create_fixup_data is the order in which a node's actions run.
    rules[std::string(name)].push_back({std::move(predicate), std::move(action)});
}

} // namespace

std::shared_ptr<genicam_fixup_data> create_fixup_data(fixup_option_list options)
{
    // Constructing the data also constructs the template registry, which parses the SFNC
    // reference, so each call pays for that parse.
    auto data = std::make_shared<genicam_fixup_data>();
    auto& rules = data->rules;
    if (options.fix_display_precision)
        for (const auto& row : display_precision_rows)
            add_rule(rules, row.name, has_display_precision, fix_display_precision(row.expected, row.replacement));
    if (options.fix_representation)
        for (const auto name : representation_names)
            add_rule(rules, name, lacks_representation, set_representation_linear());
    if (options.fix_streamable)
        for (const auto name : streamable_names)
            add_rule(rules, name, lacks_streamable, set_streamable_yes());
    if (options.fix_ptp_enum_entries) {
        // The predicate lets every node of this name through; whether anything changed is known
        // only from the action, which returns false when no entry name is in the table.
        add_rule(rules, "PtpStatus", always, rename_entries(ptp_status_renames()));
        add_rule(rules, "PtpClockAccuracy", always, rename_entries(ptp_clock_accuracy_renames()));
    }
    // This rule and the Root rule below belong together and depend on no option: one renames the
    // category, the other the references to it.
    add_rule(rules, "AnalogControls", always, rename_analog_category());
    add_rule(rules, "Root", always, repair_root_features());
    for (const auto& row : visibility_rows)
        add_rule(rules, row.name, lacks_visibility, set_visibility(row.visibility));
    if (options.fix_balance_ratio_streamable)
        for (const auto name : balance_ratio_names)
            add_rule(rules, name, lacks_streamable, set_streamable_yes());
    return data;
}

} // namespace genicam_fixup
