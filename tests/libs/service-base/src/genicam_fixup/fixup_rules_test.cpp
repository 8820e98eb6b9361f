// Tests of the fixup rule set: which names get rules for which options, what
// the predicates see and what each action changes.
#include "genicam_fixup/fixup_data.h"

#include "fixup_test_util.h"
#include "genicam_fixup/fixup_predicates.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using genicam_fixup::create_fixup_data;
using genicam_fixup::fixup_option_list;

// Collects the names that have rules, as a set that can be compared with the expected one. On the
// way it checks that each name has exactly one rule, which a comparison of names alone would not
// notice.
std::set<std::string> rule_names(const genicam_fixup::genicam_fixup_data& data)
{
    std::set<std::string> names;
    for (const auto& [name, rules] : data.rules) {
        EXPECT_EQ(rules.size(), 1u) << name;
        names.insert(name);
    }
    return names;
}

// The nine names that have a rule whatever the options are. The larger expected sets below are
// built from this one by adding names.
const std::set<std::string> always_present{
    "AnalogControls", "Root",         "PayloadSize",   "WidthMax",    "HeightMax",
    "SensorWidth",    "SensorHeight", "ChunkSelector", "ChunkEnable",
};

TEST(CreateFixupData, AllOptionsOffLeavesTheCategoryAndVisibilityRules)
{
    // The options are given by position, all five off.
    const auto data = create_fixup_data({false, false, false, false, false});
    EXPECT_EQ(rule_names(*data), always_present);
    // The templates do not depend on the options: they must be there even when every option is
    // off.
    EXPECT_GT(data->templates.size(), 0u);
}

// Builds up the expected names in steps: nine fixed ones, plus 27 for the default options, plus
// two more when everything is on.
TEST(CreateFixupData, DefaultAndAllOnOptions)
{
    auto with_defaults = always_present;
    for (const char* name : {"DeviceLinkHeartbeatTimeout", "DeviceTemperature", "Gamma", "Hue", "Saturation", "Zoom",
                             "Focus", "Iris", "BalanceWhiteTemperature", "OffsetX", "OffsetY", "AutoFunctionsROILeft",
                             "AutoFunctionsROITop", "AutoFunctionsROIWidth", "AutoFunctionsROIHeight",
                             "AutoFocusROILeft", "AutoFocusROITop", "AutoFocusROIWidth", "AutoFocusROIHeight",
                             "AcquisitionBurstFrameCount", "AcquisitionFrameRate", "BlackLevel", "Height", "Width",
                             "PixelFormat", "PtpStatus", "PtpClockAccuracy"})
        with_defaults.insert(name);
    const auto defaults = rule_names(*create_fixup_data(fixup_option_list{}));
    // Nine plus 27 gives 36. Checking the count as well as the set catches a name that was entered
    // twice in the expected list, since a set would silently merge the two.
    EXPECT_EQ(defaults.size(), 36u);
    EXPECT_EQ(defaults, with_defaults);

    auto with_all = with_defaults;
    // These two names are the whole difference between the defaults and all options on, which
    // brings the total from 36 to 38.
    with_all.insert({"BalanceRatioSelector", "BalanceRatio"});
    const auto all = rule_names(*create_fixup_data({true, true, true, true, true}));
    EXPECT_EQ(all.size(), 38u);
    EXPECT_EQ(all, with_all);
}

// Runs the predicates on two elements with opposite answers, so that one which always gave the
// same result would fail on one of them.
TEST(FixupPredicates, LookAtDirectChildrenOnly)
{
    pugi::xml_document document;
    // Visibility and pIsLocked occur only inside Extension. A search through all descendants would
    // find them and wrongly report that the Float has both.
    genicam_fixup::test::load(document, "<Float Name='F'><DisplayPrecision>2</DisplayPrecision>"
                                        "<Extension><Visibility>Guru</Visibility><pIsLocked>X</pIsLocked></Extension>"
                                        "</Float>");
    const auto element = document.first_child();
    EXPECT_TRUE(genicam_fixup::has_display_precision(element));
    EXPECT_TRUE(genicam_fixup::lacks_representation(element));
    EXPECT_TRUE(genicam_fixup::lacks_streamable(element));
    EXPECT_TRUE(genicam_fixup::lacks_visibility(element));
    EXPECT_TRUE(genicam_fixup::lacks_is_locked(element));
    EXPECT_TRUE(genicam_fixup::always(element));

    // Here each child in question is a direct child, so every "lacks" predicate must turn false.
    // DisplayPrecision is the one left out, which makes has_display_precision false too.
    genicam_fixup::test::load(document, "<Integer Name='I'><Representation>Linear</Representation>"
                                        "<Streamable>No</Streamable><Visibility>Beginner</Visibility>"
                                        "<pIsLocked>L</pIsLocked></Integer>");
    // The element has to be fetched again, because loading a document discards its earlier nodes
    // and the first handle no longer refers to anything valid.
    const auto other = document.first_child();
    EXPECT_FALSE(genicam_fixup::has_display_precision(other));
    EXPECT_FALSE(genicam_fixup::lacks_representation(other));
    EXPECT_FALSE(genicam_fixup::lacks_streamable(other));
    EXPECT_FALSE(genicam_fixup::lacks_visibility(other));
    EXPECT_FALSE(genicam_fixup::lacks_is_locked(other));
}

/// Runs the actions of every rule of `name` on the node, as the repair does
/// when every predicate holds.
bool run_actions(const genicam_fixup::genicam_fixup_data& data, const std::string& name,
                 genicam_gen::node_variant& node)
{
    bool changed = false;
    // The action stands before the || on purpose: were it the other way round, the first change
    // would keep all later actions from running. The at call throws for a name without rules, so a
    // misspelled row fails.
    for (const auto& rule : data.rules.at(name))
        changed = rule.action(node) || changed;
    return changed;
}

// Builds a record of kind T with a name and lets the given function set further fields. T cannot
// be deduced and is named at the call; the setter may be a generic lambda, since it is called with
// the concrete type.
template <class T>
genicam_gen::node_variant make(const char* name, auto set)
{
    T record;
    record.Name = name;
    set(record);
    // The record converts to the variant on return, so rows of different kinds have the same type.
    return record;
}

// Builds an Enumeration with the given entry names in order, so a row can show a rename by its
// lists of names alone. An empty list gives a node without entries.
genicam_gen::node_variant enumeration(const char* name, std::initializer_list<const char*> entries)
{
    genicam_gen::Enumeration node;
    node.Name = name;
    for (const auto* entry : entries)
        node.add_entry(entry, "");
    return node;
}

// One row of the action table: the node before, the node expected after, and the value the action
// should report.
struct action_case {
    const char* label;
    // Kept separate from the node, because the rule is looked up by this name whatever kind of
    // node it is then given.
    const char* rule_name;
    genicam_gen::node_variant node;
    // Not derived from comparing the two nodes: the Root action reports a change even when it
    // finds nothing to rename.
    bool changed;
    genicam_gen::node_variant expected;
};

// Calls the actions without their predicates, so each action has to cope with any kind of node and
// with fields that are not set.
TEST(FixupActions, Cases)
{
    const auto data = create_fixup_data({true, true, true, true, true});
    // Returns a setter for DisplayPrecision. An empty optional stands for an element without that
    // child, which is how the removal row states its result.
    const auto precision = [](std::optional<std::int64_t> value) {
        return [value](genicam_gen::Float& node) { node.DisplayPrecision = value; };
    };
    // Generic, so that it can serve as the empty setter for every record type in the table.
    const auto nothing = [](auto&) {};
    // Many rows pair a node that is changed with one that must stay: precision 2 becomes 3 but 4
    // stays, and a Port cannot take Streamable. For the clock accuracy only the Within100us entry
    // loses its prefix; Within1s beside it keeps its own.
    const action_case cases[] = {
        {"GammaPrecisionTwoBecomesThree", "Gamma", make<genicam_gen::Float>("Gamma", precision(2)), true,
         make<genicam_gen::Float>("Gamma", precision(3))},
        {"GammaPrecisionFourStays", "Gamma", make<genicam_gen::Float>("Gamma", precision(4)), false,
         make<genicam_gen::Float>("Gamma", precision(4))},
        {"GammaWithoutPrecisionStays", "Gamma", make<genicam_gen::Float>("Gamma", nothing), false,
         make<genicam_gen::Float>("Gamma", nothing)},
        {"IntegerGammaIsLeftAlone", "Gamma", make<genicam_gen::Integer>("Gamma", nothing), false,
         make<genicam_gen::Integer>("Gamma", nothing)},
        {"HeartbeatPrecisionZeroIsRemoved", "DeviceLinkHeartbeatTimeout",
         make<genicam_gen::Float>("DeviceLinkHeartbeatTimeout", precision(0)), true,
         make<genicam_gen::Float>("DeviceLinkHeartbeatTimeout", precision(std::nullopt))},
        {"IntegerRepresentationLinear", "OffsetX", make<genicam_gen::Integer>("OffsetX", nothing), true,
         make<genicam_gen::Integer>("OffsetX",
                                    [](auto& node) { node.Representation = GenICam::IntRepresentation_t::Linear; })},
        {"FloatRepresentationLinear", "Focus", make<genicam_gen::Float>("Focus", nothing), true,
         make<genicam_gen::Float>("Focus",
                                  [](auto& node) { node.Representation = GenICam::FloatRepresentation_t::Linear; })},
        {"RepresentationOnAnEnumerationDoesNothing", "Zoom", enumeration("Zoom", {}), false, enumeration("Zoom", {})},
        {"StreamableOnAnIntReg", "Width", make<genicam_gen::IntReg>("Width", nothing), true,
         make<genicam_gen::IntReg>("Width", [](auto& node) { node.Streamable = GenICam::YesNo_t::Yes; })},
        {"StreamableOnAPortDoesNothing", "Width", make<genicam_gen::Port>("Width", nothing), false,
         make<genicam_gen::Port>("Width", nothing)},
        {"StreamableOnACommandDoesNothing", "BalanceRatio", make<genicam_gen::Command>("BalanceRatio", nothing),
         false, make<genicam_gen::Command>("BalanceRatio", nothing)},
        {"PrefixedPtpEntriesAreRenamed", "PtpStatus", enumeration("PtpStatus", {"PtpStatus_Master", "Slave"}), true,
         enumeration("PtpStatus", {"Master", "Slave"})},
        {"UnprefixedPtpEntriesAreNoChange", "PtpStatus", enumeration("PtpStatus", {"Master", "Slave"}), false,
         enumeration("PtpStatus", {"Master", "Slave"})},
        {"ClockAccuracyEntryRenamed", "PtpClockAccuracy",
         enumeration("PtpClockAccuracy", {"PtpClockAccuracy_Within100us", "PtpClockAccuracy_Within1s"}), true,
         enumeration("PtpClockAccuracy", {"Within100us", "PtpClockAccuracy_Within1s"})},
        {"AnalogCategoryRenamed", "AnalogControls", make<genicam_gen::Category>("AnalogControls", nothing), true,
         make<genicam_gen::Category>("AnalogControl", nothing)},
        {"RootFeatureRenamed", "Root",
         make<genicam_gen::Category>("Root", [](auto& node) { node.pFeature = {{"A"}, {"AnalogControls"}, {"B"}}; }),
         true,
         make<genicam_gen::Category>("Root", [](auto& node) { node.pFeature = {{"A"}, {"AnalogControl"}, {"B"}}; })},
        {"RootRepairReportsAChangeEvenWithoutMatch", "Root",
         make<genicam_gen::Category>("Root", [](auto& node) { node.pFeature = {{"A"}}; }), true,
         make<genicam_gen::Category>("Root", [](auto& node) { node.pFeature = {{"A"}}; })},
        {"VisibilityOnAnyKind", "WidthMax", make<genicam_gen::IntSwissKnife>("WidthMax", nothing), true,
         make<genicam_gen::IntSwissKnife>("WidthMax",
                                          [](auto& node) { node.Visibility = GenICam::Visibility_t::Invisible; })},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // The action edits the node in place and the rows are const, so it works on a copy.
        auto node = row.node;
        // A wrong report is a failure of its own, even if the node comes out right.
        EXPECT_EQ(run_actions(*data, row.rule_name, node), row.changed);
        // Two variants are equal only if they hold the same kind and equal records, so a change to
        // any compared field shows up here, not just the one the row is about.
        EXPECT_TRUE(node == row.expected);
    }
}

} // namespace
