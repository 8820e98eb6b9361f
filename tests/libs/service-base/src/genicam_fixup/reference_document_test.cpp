// Tests of the embedded SFNC reference description and its typed lookups:
// what the description must hold for the service's callers, and how the
// lookups match kind, name and Group nesting.
#include "genicam_fixup/reference_document.h"

#include "fixup_test_util.h"
#include "genicam_gen/xml_lookup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using genicam_gen::get_sfnc_reference_document;
using genicam_gen::node_kind;

// Checks the embedded SFNC description on three levels: that it holds the categories, features,
// texts and units expected of it, that the typed lookups match kind, name and nesting, and that
// the description is consistent in itself. The SfncReference tests read the one shared instance
// through sfnc(), while most ReferenceDocument tests parse a small text of their own, where
// nesting or damage can be controlled. Typed lookups return an optional copy of a record, so it
// must hold a value before it is read; find_feature_name returns a string that is empty when no
// category lists the name.
const genicam_gen::reference_document& sfnc()
{
    return get_sfnc_reference_document();
}

// Keeps the order of the links, so comparing the result with a vector checks sequence as well as
// content.
std::vector<std::string> names_of(const genicam_gen::link_list& links)
{
    std::vector<std::string> names;
    for (const auto& link : links)
        names.push_back(link.name);
    return names;
}

std::vector<std::string> entry_names(const genicam_gen::Enumeration& node)
{
    std::vector<std::string> names;
    for (const auto& entry : node.EnumEntries)
        names.push_back(entry.Name);
    return names;
}

TEST(SfncReference, RootListsTheStandardTopLevelCategoriesInOrder)
{
    const auto root = sfnc().find_Category("Root");
    ASSERT_TRUE(root);
    const std::vector<std::string> expected{
        "DeviceControl",       "ImageFormatControl",    "AcquisitionControl", "AnalogControl",
        "LUTControl",          "ColorTransformationControl", "DigitalIOControl", "CounterAndTimerControl",
        "EncoderControl",      "LogicBlockControl",     "SoftwareSignalControl", "ActionControl",
        "EventControl",        "UserSetControl",        "SequencerControl",   "FileAccessControl",
        "SourceControl",       "ChunkDataControl",      "TestControl",        "TransferControl",
        "Scan3dControl",       "LightControl",          "TransportLayerControl",
    };
    EXPECT_EQ(names_of(root->pFeature), expected);
    for (const auto& name : expected) {
        SCOPED_TRACE(name);
        const auto category = sfnc().find_Category(name);
        // ASSERT leaves the whole test at the first absent category, because the lines below
        // dereference the optional; the trace above tells which name it was.
        ASSERT_TRUE(category);
        EXPECT_FALSE(category->pFeature.empty());
        EXPECT_FALSE(category->ToolTip.empty());
        EXPECT_EQ(category->NameSpace, GenICam::NameSpace_t::Standard);
        EXPECT_EQ(sfnc().find_feature_name(name), "Root");
    }
}

TEST(SfncReference, StandardPortDevice)
{
    const auto port = sfnc().find_Port("Device");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->Name, "Device");
    EXPECT_EQ(port->NameSpace, GenICam::NameSpace_t::Standard);
    EXPECT_FALSE(sfnc().find_Port("Root"));
}

// Every node the fixup rules, the templates and the software features look
// up, with the kind they look it up as.
struct looked_up {
    node_kind kind;
    const char* name;
};

// Turns a kind known only at run time into the matching typed lookup, whose result types differ,
// and keeps only whether a record was found. A kind without a case gives false, so a row of a new
// kind fails until its case is added here.
bool found_as(const looked_up& row)
{
    const auto& reference = sfnc();
    switch (row.kind) {
    case node_kind::Category: return reference.find_Category(row.name).has_value();
    case node_kind::Integer: return reference.find_Integer(row.name).has_value();
    case node_kind::Float: return reference.find_Float(row.name).has_value();
    case node_kind::Enumeration: return reference.find_Enumeration(row.name).has_value();
    case node_kind::Boolean: return reference.find_Boolean(row.name).has_value();
    case node_kind::Command: return reference.find_Command(row.name).has_value();
    case node_kind::String: return reference.find_String(row.name).has_value();
    case node_kind::Register: return reference.find_Register(row.name).has_value();
    case node_kind::Port: return reference.find_Port(row.name).has_value();
    default: return false;
    }
}

TEST(SfncReference, HoldsEveryNodeTheServiceLooksUp)
{
    // A row passes only when both halves fit: Gain is listed as a Float and would fail as an
    // Integer.
    const looked_up rows[] = {
        // categories the device documents and software features file into
        {node_kind::Category, "AcquisitionControl"},
        {node_kind::Category, "AnalogControl"},
        {node_kind::Category, "ColorTransformationControl"},
        {node_kind::Category, "ImageFormatControl"},
        {node_kind::Category, "DeviceControl"},
        // fixup rule names that are standard features
        {node_kind::Float, "DeviceLinkHeartbeatTimeout"},
        {node_kind::Float, "DeviceTemperature"},
        {node_kind::Float, "Gamma"},
        {node_kind::Integer, "OffsetX"},
        {node_kind::Integer, "OffsetY"},
        {node_kind::Integer, "AcquisitionBurstFrameCount"},
        {node_kind::Float, "AcquisitionFrameRate"},
        {node_kind::Float, "BlackLevel"},
        {node_kind::Integer, "Width"},
        {node_kind::Integer, "Height"},
        {node_kind::Enumeration, "PixelFormat"},
        {node_kind::Enumeration, "PtpStatus"},
        {node_kind::Enumeration, "PtpClockAccuracy"},
        {node_kind::Integer, "PayloadSize"},
        {node_kind::Integer, "WidthMax"},
        {node_kind::Integer, "HeightMax"},
        {node_kind::Integer, "SensorWidth"},
        {node_kind::Integer, "SensorHeight"},
        {node_kind::Enumeration, "ChunkSelector"},
        {node_kind::Boolean, "ChunkEnable"},
        {node_kind::Enumeration, "BalanceRatioSelector"},
        {node_kind::Float, "BalanceRatio"},
        {node_kind::Integer, "TLParamsLocked"},
        {node_kind::Integer, "BinningHorizontal"},
        {node_kind::Integer, "BinningVertical"},
        {node_kind::Integer, "DecimationHorizontal"},
        {node_kind::Integer, "DecimationVertical"},
        {node_kind::Enumeration, "GevGVSPExtendedIDMode"},
        {node_kind::Boolean, "ChunkModeActive"},
        {node_kind::Command, "UserSetLoad"},
        // software automatics, colour transformation and device identity
        {node_kind::Float, "ExposureTime"},
        {node_kind::Enumeration, "ExposureAuto"},
        {node_kind::Float, "Gain"},
        {node_kind::Enumeration, "GainAuto"},
        {node_kind::Enumeration, "BalanceWhiteAuto"},
        {node_kind::Enumeration, "ColorTransformationSelector"},
        {node_kind::Boolean, "ColorTransformationEnable"},
        {node_kind::Enumeration, "ColorTransformationValueSelector"},
        {node_kind::Float, "ColorTransformationValue"},
        {node_kind::Enumeration, "LUTSelector"},
        {node_kind::String, "DeviceUserID"},
        {node_kind::Register, "FileAccessBuffer"},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(found_as(row)) << row.name;
}

TEST(SfncReference, LookupsMatchTheKindAsWellAsTheName)
{
    EXPECT_FALSE(sfnc().find_Integer("Gain")) << "Gain is a Float";
    const auto gain = sfnc().find_Float("Gain");
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->Unit, "dB");
    EXPECT_FALSE(sfnc().find_Category("Gain"));
    EXPECT_FALSE(sfnc().find_Float("gain")) << "names are case-sensitive";
    EXPECT_FALSE(sfnc().find_Enumeration("NoSuchFeature"));
}

TEST(SfncReference, AnEmptyNameFindsNothing)
{
    // pugixml reads an absent attribute as an empty string, so a bare comparison would let an
    // empty name match a nameless element. The lookups have to give nothing instead.
    EXPECT_FALSE(sfnc().find_Category(""));
    EXPECT_FALSE(sfnc().find_Integer(""));
    EXPECT_FALSE(sfnc().find_Port(""));
    EXPECT_EQ(sfnc().find_feature_name(""), "");
}

TEST(SfncReference, StandardTextsUnitsAccessAndEntries)
{
    const auto exposure = sfnc().find_Float("ExposureTime");
    ASSERT_TRUE(exposure);
    EXPECT_EQ(exposure->Unit, "us");
    EXPECT_EQ(exposure->DisplayName, "Exposure Time");
    EXPECT_EQ(exposure->Visibility, GenICam::Visibility_t::Beginner);
    // On a record the access mode is optional and stays unset when the reference gives none; the
    // template registry expresses the same case as RW.
    EXPECT_FALSE(exposure->ImposedAccessMode);

    const auto temperature = sfnc().find_Float("DeviceTemperature");
    ASSERT_TRUE(temperature);
    EXPECT_EQ(temperature->ImposedAccessMode, GenICam::Access_t::RO);
    EXPECT_EQ(temperature->Unit, "C");

    const auto auto_mode = sfnc().find_Enumeration("ExposureAuto");
    ASSERT_TRUE(auto_mode);
    // The order counts: the template test relies on Once standing at index 1.
    EXPECT_EQ(entry_names(*auto_mode), (std::vector<std::string>{"Off", "Once", "Continuous"}));
    EXPECT_FALSE(auto_mode->EnumEntries[0].ToolTip.empty());

    const auto ptp = sfnc().find_Enumeration("PtpStatus");
    ASSERT_TRUE(ptp);
    EXPECT_EQ(entry_names(*ptp), (std::vector<std::string>{"Initializing", "Faulty", "Disabled", "Listening",
                                                           "PreMaster", "Master", "Passive", "Uncalibrated",
                                                           "Slave"}));
    const auto accuracy = sfnc().find_Enumeration("PtpClockAccuracy");
    ASSERT_TRUE(accuracy);
    EXPECT_TRUE(std::ranges::count(entry_names(*accuracy), "Within100us") == 1);

    const auto pixel_format = sfnc().find_Enumeration("PixelFormat");
    ASSERT_TRUE(pixel_format);
    // Searches by the Name member through a projection. The iterator points into pixel_format's
    // own copy and is valid only while that optional lives.
    const auto mono8 = std::ranges::find(pixel_format->EnumEntries, "Mono8", &genicam_gen::EnumEntry::Name);
    ASSERT_NE(mono8, pixel_format->EnumEntries.end());
    EXPECT_EQ(mono8->Value, 0x01080001);
    EXPECT_EQ(mono8->ToolTip, "Monochrome 8-bit");

    const auto selector = sfnc().find_Enumeration("GainSelector");
    ASSERT_TRUE(selector);
    EXPECT_EQ(names_of(selector->pSelected), (std::vector<std::string>{"Gain", "GainAuto", "GainAutoBalance"}));
}

TEST(SfncReference, FeatureNameIsTheCategoryThatListsIt)
{
    EXPECT_EQ(sfnc().find_feature_name("DeviceControl"), "Root");
    EXPECT_EQ(sfnc().find_feature_name("Gain"), "AnalogControl");
    EXPECT_EQ(sfnc().find_feature_name("ExposureTime"), "AcquisitionControl");
    // EventExposureEndData and GigEVision are not among Root's entries, so the answer is the
    // category that lists the feature directly, not the top-level one above it.
    EXPECT_EQ(sfnc().find_feature_name("EventExposureEndTimestamp"), "EventExposureEndData");
    EXPECT_EQ(sfnc().find_feature_name("GevSCPSPacketSize"), "GigEVision");
    // No category lists Root, and an unknown name is listed nowhere; both give the empty string,
    // so a caller cannot tell the two apart.
    EXPECT_EQ(sfnc().find_feature_name("Root"), "");
    EXPECT_EQ(sfnc().find_feature_name("NoSuchFeature"), "");
}

TEST(SfncReference, FeaturesSitInsideGroupsAndAreFound)
{
    // Fetches the raw element to read its parent. If Gamma were not inside a Group, the typed
    // lookup at the end would prove nothing about descending.
    const auto element = genicam_gen::find_element_by_kind_and_name(sfnc().root(), "Float", "Gamma");
    ASSERT_TRUE(element);
    EXPECT_STREQ(element.parent().name(), "Group");
    EXPECT_TRUE(sfnc().find_Float("Gamma"));
}

// The whole description is consistent: every node is standard and carries
// its texts, names are unique, and every link names a node of the description.
TEST(SfncReference, EveryNodeIsStandardNamedOnceAndEveryLinkResolves)
{
    std::set<std::string> names;
    // Links are only collected during the walk and checked afterwards, because one may name a node
    // that comes later in the document or in another Group.
    std::vector<std::string> links;
    // Returns void because ASSERT_TRUE needs that. A failed ASSERT leaves only the current call,
    // so the rest of that Group is skipped while the levels above go on.
    const auto visit = [&](const pugi::xml_node& element, auto& self) -> void {
        for (const auto child : element.children()) {
            if (std::string_view(child.name()) == "Group") {
                self(child, self);
                continue;
            }
            const std::string name = child.attribute("Name").value();
            SCOPED_TRACE(name);
            ASSERT_TRUE(genicam_gen::node_kind_from_name(child.name())) << child.name();
            // One set serves the whole walk, so a name may not recur even under another kind or in
            // another Group.
            EXPECT_TRUE(names.insert(name).second) << "duplicate";
            EXPECT_STREQ(child.attribute("NameSpace").value(), "Standard");
            // child_value gives an empty string both for an absent child and for one without text,
            // so these checks catch either.
            EXPECT_STRNE(child.child_value("ToolTip"), "");
            EXPECT_STRNE(child.child_value("Description"), "");
            EXPECT_STRNE(child.child_value("DisplayName"), "");
            EXPECT_TRUE(child.child("Visibility"));
            for (const auto entry : child.children("EnumEntry")) {
                EXPECT_STRNE(entry.attribute("Name").value(), "");
                EXPECT_STRNE(entry.child_value("ToolTip"), "");
                EXPECT_STRNE(entry.child_value("DisplayName"), "");
            }
            for (const char* link : {"pFeature", "pSelected"})
                for (const auto target : child.children(link))
                    links.emplace_back(target.child_value());
        }
    };
    visit(sfnc().root(), visit);
    for (const auto& link : links)
        EXPECT_TRUE(names.contains(link)) << link << " names no node";
}

TEST(ReferenceDocument, ANameOnlyInsideNestedGroupsIsFound)
{
    // The Integer sits two Groups deep and the Category after them at the top, so finding Deep
    // needs descent through more than one level, and finding Top needs a match on the pFeature
    // text.
    const auto document = genicam_gen::parse_reference_document(
        "<RegisterDescription><Group><Group><Integer Name='Deep'><Value>3</Value></Integer></Group></Group>"
        "<Category Name='Top'><pFeature>Deep</pFeature></Category></RegisterDescription>");
    const auto deep = document->find_Integer("Deep");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->Value.Value, 3);
    EXPECT_EQ(document->find_feature_name("Deep"), "Top");
}

TEST(ReferenceDocument, TextsThatDoNotParseGiveEmptyLookups)
{
    // The first two texts have no element at all; the third is well formed and even holds a
    // Category named Root, but under another document element, so it must not be found either.
    for (const char* text : {"", "not xml at all", "<Other><Category Name='Root'/></Other>"}) {
        SCOPED_TRACE(text);
        // Failure shows only as empty lookups: the returned pointer is dereferenced for each of
        // these texts, so it must not be null.
        const auto document = genicam_gen::parse_reference_document(text);
        EXPECT_FALSE(document->root());
        EXPECT_FALSE(document->find_Category("Root"));
        EXPECT_EQ(document->find_feature_name("DeviceControl"), "");
    }
}

TEST(ReferenceDocument, ATruncatedTextKeepsWhatWasParsedBeforeTheCut)
{
    // The closing tags of Category and RegisterDescription are cut off. pugixml reports an error
    // but keeps the tree built so far, so Root and its link are still there.
    const auto document =
        genicam_gen::parse_reference_document("<RegisterDescription><Category Name='Root'><pFeature>A</pFeature>");
    const auto root = document->find_Category("Root");
    ASSERT_TRUE(root);
    EXPECT_EQ(names_of(root->pFeature), std::vector<std::string>{"A"});
    EXPECT_FALSE(document->find_Category("A"));
}

TEST(ReferenceDocument, TheSharedInstanceIsParsedOnceAndLookupsAreCopies)
{
    EXPECT_EQ(&get_sfnc_reference_document(), &get_sfnc_reference_document());
    // Edits a looked-up record and looks it up again: if the record shared data with the document,
    // the emptied list and the changed text would show in the second lookup.
    auto root = sfnc().find_Category("Root");
    ASSERT_TRUE(root);
    root->pFeature.clear();
    root->ToolTip = "changed";
    const auto again = sfnc().find_Category("Root");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->pFeature.empty());
    EXPECT_NE(again->ToolTip, "changed");
}

} // namespace
