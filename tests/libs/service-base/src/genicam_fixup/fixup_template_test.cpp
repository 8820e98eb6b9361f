// Tests of the SFNC template registry and of filling node records from it.
#include "genicam_fixup/fixup_template_registry.h"

#include "fixup_test_util.h"
#include "genicam_fixup/reference_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using genicam_fixup::fill_from_template;
using genicam_fixup::fixup_template;
using genicam_fixup::fixup_template_registry;
using genicam_fixup::test::log_capture;

// Checks two steps: building a registry of templates from the SFNC reference, and filling a node
// record from one of its templates. The registry tests compare the content with the reference
// itself or feed descent_group a small document with awkward elements. The fill tests wrap a
// record in a node_variant, call fill_from_template, and look at both the returned flag and the
// record afterwards. Plain lookups share one registry, built on first use and handed out as const;
// a test that extends a registry or watches its construction builds its own.
const fixup_template_registry& registry()
{
    static const fixup_template_registry built;
    return built;
}

TEST(FixupTemplateRegistry, HoldsATemplateForEveryNodeOfTheReferenceAndLogsNothing)
{
    // The capture must exist before the registry, because it swaps the default logger; declared
    // after it, the check would see an empty text whatever construction had logged.
    const log_capture log;
    const fixup_template_registry fresh;
    EXPECT_EQ(log.text(), "");

    std::size_t nodes = 0;
    // A lambda cannot name itself, so it is passed in as self. Groups are entered but not counted;
    // each other child counts as one node.
    const auto visit = [&](const pugi::xml_node& element, auto& self) -> void {
        for (const auto child : element.children()) {
            if (std::string_view(child.name()) == "Group") {
                self(child, self);
                continue;
            }
            ++nodes;
            EXPECT_TRUE(fresh.find(child.attribute("Name").value())) << child.attribute("Name").value();
        }
    };
    visit(genicam_gen::get_sfnc_reference_document().root(), visit);
    // All names were looked up above, so an equal count also rules out surplus templates. This
    // relies on unique names: a repeated one would count twice here but be held once.
    EXPECT_EQ(fresh.size(), nodes);
}

TEST(FixupTemplateRegistry, TemplatesCarryTheReferenceValues)
{
    const auto* temperature = registry().find("DeviceTemperature");
    ASSERT_NE(temperature, nullptr);
    EXPECT_EQ(temperature->ImposedAccessMode, GenICam::Access_t::RO);
    EXPECT_EQ(temperature->Unit, "C");
    EXPECT_TRUE(temperature->EnumEntry.empty());

    const auto* width = registry().find("Width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->ImposedAccessMode, GenICam::Access_t::RW) << "RW stands for none";
    EXPECT_EQ(width->DisplayName, "Width");

    const auto* key = registry().find("ActionDeviceKey");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->ImposedAccessMode, GenICam::Access_t::WO);

    const auto* exposure_auto = registry().find("ExposureAuto");
    ASSERT_NE(exposure_auto, nullptr);
    ASSERT_EQ(exposure_auto->EnumEntry.size(), 3u);
    EXPECT_EQ(exposure_auto->EnumEntry[1].Name, "Once");
    EXPECT_FALSE(exposure_auto->EnumEntry[1].ToolTip.empty());
    EXPECT_EQ(exposure_auto->EnumEntry[1].DisplayName, "Once");

    EXPECT_EQ(registry().find("NoSuchFeature"), nullptr);
    EXPECT_EQ(registry().find("width"), nullptr);
}

TEST(FixupTemplateRegistry, DescentGroupSkipsAndLogsWhatIsNoNamedNode)
{
    // Four cases in one document: an unknown kind and a nameless node, each logged and skipped, a
    // Float two Groups deep that is added, and a Gain that the registry already holds.
    pugi::xml_document reference;
    genicam_fixup::test::load(reference,
                              "<RegisterDescription>"
                              "<StructReg Name='Packed'/>"
                              "<Integer><ToolTip>nameless</ToolTip></Integer>"
                              "<Group><Group><Float Name='NestedOnly'><Unit>mm</Unit>"
                              "<ImposedAccessMode>RW</ImposedAccessMode></Float></Group></Group>"
                              "<Float Name='Gain'><ToolTip>not the first definition</ToolTip></Float>"
                              "</RegisterDescription>");
    fixup_template_registry extended;
    const auto before = extended.size();
    const log_capture log;
    genicam_fixup::descent_group(extended, reference.child("RegisterDescription"));

    EXPECT_NE(log.text().find("SFNC has unknown node type 'StructReg'."), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("SFNC node 'Integer' without a 'Name' attribute."), std::string::npos) << log.text();
    EXPECT_EQ(extended.size(), before + 1);
    const auto* nested = extended.find("NestedOnly");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->Unit, "mm");
    EXPECT_EQ(nested->ImposedAccessMode, GenICam::Access_t::RW);
    EXPECT_NE(extended.find("Gain")->ToolTip, "not the first definition") << "the first definition wins";
}

// Leaves ImposedAccessMode at its default, which fills in nothing: the IntReg row below applies
// this template and expects no access mode to appear.
fixup_template make_template()
{
    fixup_template made;
    made.ToolTip = "tip";
    made.Description = "description";
    made.DisplayName = "Display";
    made.Unit = "us";
    return made;
}

TEST(FillFromTemplate, EmptyTextsAndUnitAreFilled)
{
    genicam_gen::Float exposure;
    exposure.Name = "ExposureTime";
    genicam_gen::node_variant node = exposure;
    EXPECT_TRUE(fill_from_template(*registry().find("ExposureTime"), node));
    const auto& filled = std::get<genicam_gen::Float>(node);
    const auto reference = genicam_gen::get_sfnc_reference_document().find_Float("ExposureTime");
    EXPECT_EQ(filled.ToolTip, reference->ToolTip);
    EXPECT_EQ(filled.Description, reference->Description);
    EXPECT_EQ(filled.DisplayName, "Exposure Time");
    EXPECT_EQ(filled.Unit, "us");
}

struct fill_case {
    const char* name;
    genicam_gen::node_variant node;
    fixup_template source;
    // Expected return value, which is not the same as node differing from expected: with an
    // all-empty template the call reports true though the record stays equal.
    bool changed;
    genicam_gen::node_variant expected;
};

template <class T>
genicam_gen::node_variant make(auto set)
{
    T record;
    record.Name = "N";
    set(record);
    return record;
}

TEST(FillFromTemplate, Cases)
{
    // Sets only the three texts and leaves unit and access mode open, so a row can add all but the
    // field it tests.
    const auto full = [](auto& node) {
        node.ToolTip = "own tip";
        node.Description = "own description";
        node.DisplayName = "Own";
    };
    auto read_only = make_template();
    read_only.ImposedAccessMode = GenICam::Access_t::RO;
    const fill_case cases[] = {
        {"ToolTipTakesTheNodesOwnDescriptionFirst",
         make<genicam_gen::Integer>([](auto& node) {
             // ToolTip is the only gap this template could fill. It offers 'tip', but the node's
             // own Description is preferred, so the result is 'own description'; px likewise
             // survives the template's us.
             node.Description = "own description";
             node.DisplayName = "Own";
             node.Unit = "px";
         }),
         make_template(), true,
         make<genicam_gen::Integer>([](auto& node) {
             node.ToolTip = "own description";
             node.Description = "own description";
             node.DisplayName = "Own";
             node.Unit = "px";
         })},
        {"NothingMissingIsNoChange",
         make<genicam_gen::Float>([&](auto& node) {
             full(node);
             // An explicit RW on the node counts as present, so the template's RO does not replace
             // it.
             node.ImposedAccessMode = GenICam::Access_t::RW;
             node.Unit = "ms";
         }),
         read_only, false,
         make<genicam_gen::Float>([&](auto& node) {
             full(node);
             node.ImposedAccessMode = GenICam::Access_t::RW;
             node.Unit = "ms";
         })},
        {"AnEmptyTemplateTextStillCountsAsAChange", make<genicam_gen::Command>([](auto&) {}), fixup_template{},
         true, make<genicam_gen::Command>([](auto&) {})},
        {"MissingImposedAccessIsTaken", make<genicam_gen::Integer>([&](auto& node) {
             full(node);
             node.Unit = "us";
         }),
         read_only, true,
         make<genicam_gen::Integer>([&](auto& node) {
             full(node);
             node.Unit = "us";
             node.ImposedAccessMode = GenICam::Access_t::RO;
         })},
        {"KindsWithoutUnitTakeNone", make<genicam_gen::Boolean>(full), make_template(), false,
         make<genicam_gen::Boolean>(full)},
        {"RegistersWithUnitTakeIt", make<genicam_gen::IntReg>(full), make_template(), true,
         make<genicam_gen::IntReg>([&](auto& node) {
             full(node);
             node.Unit = "us";
         })},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The rows are const and the call edits in place, so it works on a copy.
        auto node = row.node;
        EXPECT_EQ(fill_from_template(row.source, node), row.changed);
        EXPECT_TRUE(node == row.expected);
    }
}

TEST(FillFromTemplate, EnumerationEntriesTakeTheTextsOfTheirEntryTemplate)
{
    genicam_gen::Enumeration mode;
    mode.Name = "ExposureAuto";
    mode.ToolTip = mode.Description = mode.DisplayName = "kept";
    mode.add_entry("Once", "");
    // Each returned reference is used up before the next add_entry, so nothing depends on entries
    // staying in place while the list grows.
    auto& vendor = mode.add_entry("VendorSpecial", "");
    vendor.ToolTip = "";
    auto& described = mode.add_entry("Continuous", "Always");
    described.Description = "its own";
    genicam_gen::node_variant node = mode;

    EXPECT_TRUE(fill_from_template(*registry().find("ExposureAuto"), node));
    const auto& entries = std::get<genicam_gen::Enumeration>(node).EnumEntries;
    const auto& entry_templates = registry().find("ExposureAuto")->EnumEntry;
    // Entries pair by name, not position: Once is first in this node but second in the reference,
    // after Off.
    EXPECT_EQ(entries[0].ToolTip, entry_templates[1].ToolTip);
    EXPECT_EQ(entries[0].DisplayName, "Once");
    EXPECT_EQ(entries[1].ToolTip, "") << "an entry the reference does not list stays as it is";
    EXPECT_EQ(entries[1].DisplayName, "");
    // Its ToolTip was empty and its own Description won over the entry template, the same order as
    // for a whole node.
    EXPECT_EQ(entries[2].ToolTip, "its own");
    EXPECT_EQ(entries[2].DisplayName, "Always");
    EXPECT_EQ(std::get<genicam_gen::Enumeration>(node).ToolTip, "kept");
}

} // namespace
