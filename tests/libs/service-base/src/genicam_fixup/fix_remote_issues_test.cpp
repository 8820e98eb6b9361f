// Tests of repairing a whole camera description in place: a synthetic
// description repaired to a known result (compared element by element as
// DOM), and the cases that decide whether an element is repaired at all.
#include "genicam_fixup/fix_remote_issues.h"

#include "fixup_test_util.h"
#include "genicam_gen/xml_lookup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using genicam_fixup::create_fixup_data;
using genicam_fixup::fix_remote_GenICam_issues;
using genicam_fixup::test::expect_dom;
using genicam_fixup::test::print_raw;

// Data for the default options, built once and shared by the tests in this file. A test that needs
// other options, or that checks the data itself, creates its own instead.
const genicam_fixup::genicam_fixup_data& default_data()
{
    static const auto data = create_fixup_data({});
    return *data;
}

// Makes a template text fit for use as XML content. Only the ampersand and the less-than sign must
// be escaped there; quotes and the greater-than sign may stand as they are.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Working one input character at a time keeps an inserted ampersand from being escaped
        // again: "a<b&c" becomes "a&lt;b&amp;c".
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

/// The SFNC template of a node, for building expected results.
const genicam_fixup::fixup_template& sfnc(const std::string& name)
{
    // The lookup gives a pointer that is null for an unknown name. EXPECT reports that and carries
    // on, since ASSERT cannot be used in a function that returns a value; the static empty
    // template then gives the reference something lasting to bind to.
    const auto* found = default_data().templates.find(name);
    EXPECT_NE(found, nullptr) << name;
    static const genicam_fixup::fixup_template none;
    return found ? *found : none;
}

// Builds one child element for an expected result. The text is escaped, the name is inserted as
// given, so it must be a valid tag name.
std::string element(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + escaped(text) + "</" + name + ">";
}

// Finds an element by its Name attribute wherever it stands, also inside a Group. An absent name
// gives an empty handle, which the rename check below relies on.
pugi::xml_node node_named(const pugi::xml_document& document, const char* name)
{
    return genicam_gen::find_element_by_name(document, name);
}

// A small camera description in which each element stands for one situation: Root and
// AnalogControls for the rename, Gamma for a wrong precision, Width and Height for the lock,
// PtpStatus for prefixed entries, SensorWidth for an embedded address formula. VendorMagic and the
// registers are there to be left alone.
const char* camera_description = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Cam" VendorName="Maker" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-000000000000">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>DeviceControl</pFeature>
    <pFeature>AnalogControls</pFeature>
    <pFeature>VendorControl</pFeature>
  </Category>
  <Category Name="AnalogControls">
    <ToolTip>Analog settings</ToolTip>
    <pFeature>Gamma</pFeature>
  </Category>
  <Category Name="VendorControl">
    <ToolTip>v</ToolTip><Description>v</Description><DisplayName>Vendor</DisplayName>
    <pFeature>VendorMagic</pFeature>
    <pFeature>AnalogControls</pFeature>
  </Category>
  <Float Name="Gamma">
    <ToolTip>Gamma</ToolTip>
    <pValue>GammaReg</pValue>
    <Min>0.1</Min>
    <Max>4</Max>
    <DisplayPrecision>2</DisplayPrecision>
  </Float>
  <FloatReg Name="GammaReg">
    <Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Endianess>BigEndian</Endianess>
  </FloatReg>
  <Integer Name="TLParamsLocked">
    <ToolTip>lock</ToolTip><Description>lock</Description><DisplayName>Lock</DisplayName>
    <Visibility>Invisible</Visibility>
    <Value>0</Value>
  </Integer>
  <Group Comment="ImageFormat">
    <Integer Name="Width">
      <ToolTip>w</ToolTip><Description>w</Description><DisplayName>Width</DisplayName>
      <Streamable>Yes</Streamable>
      <pValue>WidthReg</pValue>
    </Integer>
    <Integer Name="Height">
      <ToolTip>h</ToolTip><Description>h</Description><DisplayName>Height</DisplayName>
      <pIsLocked>VendorLock</pIsLocked>
      <Streamable>Yes</Streamable>
      <pValue>HeightReg</pValue>
    </Integer>
  </Group>
  <IntReg Name="WidthReg">
    <Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Enumeration Name="PtpStatus">
    <ToolTip>t</ToolTip><Description>d</Description><DisplayName>PTP Status</DisplayName>
    <EnumEntry Name="PtpStatus_Master"><Value>5</Value></EnumEntry>
    <EnumEntry Name="PtpStatus_Slave"><ToolTip>s</ToolTip><Value>8</Value></EnumEntry>
    <pValue>PtpReg</pValue>
  </Enumeration>
  <IntReg Name="SensorWidth">
    <IntSwissKnife Name="SensorWidthAddress">
      <pVariable Name="B">SensorBase</pVariable>
      <Formula>B + 0x10</Formula>
    </IntSwissKnife>
    <Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="VendorMagic">
    <ToolTip>m</ToolTip>
    <pValue>MagicReg</pValue>
    <Weird a="b">text<Inner/></Weird>
  </Integer>
</RegisterDescription>
)";

// Repairs the whole description in one call and then compares element by element, so rules, texts
// and the lock are checked together and a failure still names its element.
TEST(FixRemoteIssues, RepairsASyntheticCameraDescription)
{
    pugi::xml_document document;
    genicam_fixup::test::load(document, camera_description);
    // The repair edits the document in place, so the raw text of these elements has to be captured
    // beforehand. Height belongs here because it already has its texts, Streamable and a lock of
    // its own, which leaves nothing to repair although its name has rules.
    const auto untouched_before = print_raw(node_named(document, "VendorMagic")) +
                                  print_raw(node_named(document, "VendorControl")) +
                                  print_raw(node_named(document, "WidthReg")) +
                                  print_raw(node_named(document, "GammaReg")) +
                                  print_raw(node_named(document, "Height"));

    // The repair is handed the description element and not the document node.
    fix_remote_GenICam_issues(default_data(), document.child("RegisterDescription"));

    // Root: the renamed category follows, and the SFNC texts of Root fill in.
    expect_dom(node_named(document, "Root"),
               "<Category Name='Root' NameSpace='Standard'>" + element("ToolTip", sfnc("Root").ToolTip) +
                   element("Description", sfnc("Root").Description) +
                   element("DisplayName", sfnc("Root").DisplayName) +
                   "<pFeature>DeviceControl</pFeature><pFeature>AnalogControl</pFeature>"
                   "<pFeature>VendorControl</pFeature></Category>");
    // The misnamed category takes the standard name and the texts it lacked.
    EXPECT_FALSE(node_named(document, "AnalogControls"));
    // The element is found under its new name. Its own ToolTip "Analog settings" wins over the
    // template, so only Description and DisplayName are filled in.
    expect_dom(node_named(document, "AnalogControl"),
               "<Category Name='AnalogControl'><ToolTip>Analog settings</ToolTip>" +
                   element("Description", sfnc("AnalogControl").Description) +
                   element("DisplayName", sfnc("AnalogControl").DisplayName) +
                   "<pFeature>Gamma</pFeature></Category>");
    // Gamma: precision 2 becomes 3, the missing texts come from the SFNC; the
    // camera's own number texts stay as written.
    expect_dom(node_named(document, "Gamma"),
               "<Float Name='Gamma'><ToolTip>Gamma</ToolTip>" + element("Description", sfnc("Gamma").Description) +
                   element("DisplayName", sfnc("Gamma").DisplayName) +
                   "<pValue>GammaReg</pValue><Min>0.1</Min><Max>4</Max>"
                   "<DisplayPrecision>3</DisplayPrecision></Float>");
    // Width (inside a Group) is locked by TLParamsLocked; Height keeps its own lock.
    expect_dom(node_named(document, "Width"),
               "<Integer Name='Width'><ToolTip>w</ToolTip><Description>w</Description><DisplayName>Width</DisplayName>"
               "<pIsLocked>TLParamsLocked</pIsLocked><Streamable>Yes</Streamable><pValue>WidthReg</pValue>"
               "</Integer>");
    // PtpStatus: the prefix goes, and the entries take the texts they lacked.
    const auto& master = sfnc("PtpStatus").EnumEntry[5];
    // The template's entries are picked by position. Positions 5 and 8 happen to equal the Values
    // 5 and 8 in the description, but the two are separate things.
    const auto& slave = sfnc("PtpStatus").EnumEntry[8];
    // If the template's entries were ever reordered, the expected texts below would belong to
    // other entries. These two checks stop the test with a clear message in that case.
    ASSERT_EQ(master.Name, "Master");
    ASSERT_EQ(slave.Name, "Slave");
    // Master had no texts and takes all three, while Slave keeps its ToolTip "s" and takes two.
    // The texts are those of the unprefixed names, so the entries must be matched to the template
    // as Master and Slave. The values 5 and 8 stay as written.
    expect_dom(node_named(document, "PtpStatus"),
               "<Enumeration Name='PtpStatus'><ToolTip>t</ToolTip><Description>d</Description>"
               "<DisplayName>PTP Status</DisplayName><ImposedAccessMode>RO</ImposedAccessMode>"
               "<EnumEntry Name='Master'>" +
                   element("ToolTip", master.ToolTip) + element("Description", master.Description) +
                   element("DisplayName", master.DisplayName) +
                   "<Value>5</Value></EnumEntry>"
                   "<EnumEntry Name='Slave'><ToolTip>s</ToolTip>" +
                   element("Description", slave.Description) + element("DisplayName", slave.DisplayName) +
                   "<Value>8</Value></EnumEntry><pValue>PtpReg</pValue></Enumeration>");
    // A register whose address comes from an embedded formula keeps it.
    expect_dom(node_named(document, "SensorWidth"),
               "<IntReg Name='SensorWidth'>" + element("ToolTip", sfnc("SensorWidth").ToolTip) +
                   element("Description", sfnc("SensorWidth").Description) +
                   element("DisplayName", sfnc("SensorWidth").DisplayName) +
                   "<Visibility>Expert</Visibility><ImposedAccessMode>RO</ImposedAccessMode>"
                   "<IntSwissKnife Name='SensorWidthAddress'><pVariable Name='B'>SensorBase</pVariable>"
                   "<Formula>B + 0x10</Formula></IntSwissKnife><Length>4</Length><AccessMode>RO</AccessMode>"
                   "<pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>");
    // Elements without rules or templates, and standard ones that need
    // nothing, are exactly as they were.
    EXPECT_EQ(print_raw(node_named(document, "VendorMagic")) + print_raw(node_named(document, "VendorControl")) +
                  print_raw(node_named(document, "WidthReg")) + print_raw(node_named(document, "GammaReg")) +
                  print_raw(node_named(document, "Height")),
              untouched_before);
    // The last child of VendorControl is its reference to AnalogControls. It keeps the old name
    // even though the category itself was renamed.
    EXPECT_EQ(node_named(document, "VendorControl").last_child().child_value(), std::string("AnalogControls"))
        << "only Root follows the rename";
}

// A Width that already has its texts and Streamable, so pIsLocked is the only thing a repair could
// still add to it.
const char* tl_width = "<Integer Name='Width'><ToolTip>w</ToolTip><Description>w</Description>"
                       "<DisplayName>Width</DisplayName><Streamable>Yes</Streamable><pValue>R</pValue></Integer>";
// The lock feature as an Integer of its own, kept apart so that the cases can place it before
// Width, after it or inside a Group.
const char* tl_lock = "<Integer Name='TLParamsLocked'><ToolTip>l</ToolTip><Description>l</Description>"
                      "<DisplayName>L</DisplayName><Value>0</Value></Integer>";

// One description and whether Width should end up locked. The description is a std::string because
// it is joined from the pieces above.
struct lock_case {
    const char* label;
    std::string description;
    bool locked;
};

TEST(FixRemoteIssues, TLParamsLockedDirectlyUnderTheRootEnablesTheLockRules)
{
    // The lock counts only as an Integer directly under the root element. It must work after Width
    // too, so its presence has to be settled before Width is repaired; inside a Group, or as a
    // Float, it has no effect.
    const lock_case cases[] = {
        {"NoLockFeature", std::string("<RegisterDescription>") + tl_width + "</RegisterDescription>", false},
        {"LockFeature", std::string("<RegisterDescription>") + tl_lock + tl_width + "</RegisterDescription>", true},
        {"LockFeatureAfterWidth", std::string("<RegisterDescription>") + tl_width + tl_lock + "</RegisterDescription>",
         true},
        {"LockFeatureInsideAGroup",
         std::string("<RegisterDescription><Group>") + tl_lock + "</Group>" + tl_width + "</RegisterDescription>",
         false},
        {"LockFeatureOfAnotherKind",
         std::string("<RegisterDescription><Float Name='TLParamsLocked'/>") + tl_width + "</RegisterDescription>",
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        pugi::xml_document document;
        genicam_fixup::test::load(document, row.description);
        fix_remote_GenICam_issues(default_data(), document.child("RegisterDescription"));
        const auto width = node_named(document, "Width");
        // child_value gives an empty text for a missing child, so the unlocked rows pass when no
        // pIsLocked was added.
        EXPECT_EQ(std::string(width.child_value("pIsLocked")), row.locked ? "TLParamsLocked" : "");
    }
}

// Shows that renaming entries and filling in texts are independent: the node gets its template
// texts even when its entries are not renamed.
TEST(FixRemoteIssues, PrefixedPtpEntriesStayWithoutTheOptionButTheNodeStillGetsTexts)
{
    pugi::xml_document document;
    genicam_fixup::test::load(document, "<RegisterDescription><Enumeration Name='PtpStatus'>"
                                        "<EnumEntry Name='PtpStatus_Master'><Value>5</Value></EnumEntry>"
                                        "<pValue>R</pValue></Enumeration></RegisterDescription>");
    // The options are given by position. The last two are off, and with that the entry must keep
    // its PtpStatus_ prefix.
    const auto data = create_fixup_data({true, true, true, false, false});
    fix_remote_GenICam_issues(*data, document.child("RegisterDescription"));
    // The node takes three texts and an ImposedAccessMode, but the entry takes none: under its
    // prefixed name PtpStatus_Master it gets no texts from the template's Master.
    expect_dom(node_named(document, "PtpStatus"),
               "<Enumeration Name='PtpStatus'>" + element("ToolTip", sfnc("PtpStatus").ToolTip) +
                   element("Description", sfnc("PtpStatus").Description) +
                   element("DisplayName", sfnc("PtpStatus").DisplayName) +
                   "<ImposedAccessMode>RO</ImposedAccessMode>"
                   "<EnumEntry Name='PtpStatus_Master'><Value>5</Value></EnumEntry><pValue>R</pValue></Enumeration>");
}

// An element that cannot be read into a record must be left exactly as it is, even when its name
// has rules and templates.
TEST(FixRemoteIssues, ElementsTheReaderDoesNotTakeAreNeverChanged)
{
    // These elements would have something to repair if they were read: the lock feature is present
    // for Width, Gamma has the precision 2 that is otherwise raised to 3, and PayloadSize has a
    // rule under every set of options.
    const char* description = "<RegisterDescription>"
                              "<Integer Name='TLParamsLocked'><Value>0</Value></Integer>"
                              "<Integer Name='Width'><pIndex>Sel</pIndex><ValueIndexed Index='0'>4</ValueIndexed>"
                              "<ValueDefault>1</ValueDefault></Integer>"
                              "<Float Name='Gamma'><pValueCopy>X</pValueCopy><pValue>Y</pValue>"
                              "<DisplayPrecision>2</DisplayPrecision></Float>"
                              "<StructReg Name='PayloadSize'><Address>0</Address></StructReg>"
                              "</RegisterDescription>";
    pugi::xml_document document;
    genicam_fixup::test::load(document, description);
    // Raw text is compared here, not the tree by meaning, because nothing at all may change. It is
    // taken before the repair, which works in place.
    const auto before = print_raw(node_named(document, "Width")) + print_raw(node_named(document, "Gamma")) +
                        print_raw(node_named(document, "PayloadSize"));
    fix_remote_GenICam_issues(default_data(), document.child("RegisterDescription"));
    EXPECT_EQ(print_raw(node_named(document, "Width")) + print_raw(node_named(document, "Gamma")) +
                  print_raw(node_named(document, "PayloadSize")),
              before);
}

TEST(FixRemoteIssues, AnEmptyRootOrEmptyDescriptionChangesNothing)
{
    // An empty handle stands for a document without the expected root element. The call must
    // simply return.
    fix_remote_GenICam_issues(default_data(), pugi::xml_node());
    pugi::xml_document document;
    // A root without children has nothing to match a rule, and the printed text shows that no
    // child or attribute was added either.
    genicam_fixup::test::load(document, "<RegisterDescription/>");
    fix_remote_GenICam_issues(default_data(), document.child("RegisterDescription"));
    EXPECT_EQ(print_raw(document), "<RegisterDescription/>");
}

// One set of data serves many descriptions, as default_data does in this file. If a repair stored
// its lock rules there, a later camera without TLParamsLocked would be locked as well.
TEST(FixRemoteIssues, TheSharedDataIsNotChangedByARepair)
{
    const auto data = create_fixup_data({});
    const auto rules_before = data->rules.size();
    // The number of rules for Width is checked on its own, since adding one to an existing name
    // would not change the size of the map.
    const auto width_rules = data->rules.at("Width").size();
    pugi::xml_document document;
    // The description contains the lock feature, so the repair does use the lock rules and the
    // check is not met merely by their absence.
    genicam_fixup::test::load(document, std::string("<RegisterDescription>") + tl_lock + tl_width +
                                            "</RegisterDescription>");
    fix_remote_GenICam_issues(*data, document.child("RegisterDescription"));
    EXPECT_EQ(data->rules.size(), rules_before);
    EXPECT_EQ(data->rules.at("Width").size(), width_rules);
    // BinningHorizontal has no rule in the shared data beforehand, so an entry for it afterwards
    // could only have come from the repair.
    EXPECT_FALSE(data->rules.contains("BinningHorizontal"));
}

} // namespace
