// The emulated camera's GenICam description as a host's tools judge it: root
// names the GenICam schema accepts, every element in the schema's order, a
// clean load in our parser for every description the camera can generate,
// and description files from disk served in its place.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gds_helper/temp_folder.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "support/log_capture.h"
#include "usb_camera/camera.h"
#include "usb_camera/genicam_description.h"
#include "usb_camera/scheduler.h"

namespace usb_camera {
namespace {

// The variants of the camera whose descriptions differ.
std::vector<std::pair<std::string, camera_options>> description_variants()
{
    std::vector<std::pair<std::string, camera_options>> variants;
    variants.emplace_back("default", camera_options{});
    // Both names hold characters that the schema forbids and that would also break an XML
    // attribute if written raw: '&', '<', '>' and quotes.
    variants.emplace_back("odd names", camera_options{.vendor_name = "3D Optics & Co. <Lab>", .model_name = "Cam-7 \"Pro\""});
    // With nothing to convert, both root attributes fall back to the single letter "z".
    variants.emplace_back("empty names", camera_options{.vendor_name = "", .model_name = ""});
    camera_options read_only_name;
    // Turns DeviceUserID into a read-only node.
    read_only_name.user_name_available = false;
    variants.emplace_back("no user name", read_only_name);
    camera_options large;
    // These reach the Max elements of Width and Height.
    large.max_width = 8192;
    large.max_height = 6000;
    large.event_interface = false;
    variants.emplace_back("large sensor without events", large);
    // The only variant that starts polarized, and so the only one to take the branch with the
    // extra PixelFormat entry.
    variants.emplace_back("polarized", camera_options{.pixel_format = u3v::pixel_format::polarized_mono8});
    return variants;
}

TEST(genicam_root_name, FollowsTheSchemaPattern)
{
    struct name_case {
        const char* name;
        const char* derived;
    };
    // Covers each rule at least once: replaced characters, a name that needs no change, a leading
    // digit, a leading underscore, and no characters at all. The last name has a two-byte UTF-8
    // letter, which gives two underscores.
    const name_case cases[] = {
        {"EMU-U3V-1", "EMU_U3V_1"},
        {"Orv Test Optics", "Orv_Test_Optics"},
        {"Model_7", "Model_7"},
        {"3D-Cam", "z3D_Cam"},
        {"_hidden", "z_hidden"},
        {"", "z"},
        {"M\xC3\xBCller", "M__ller"},
    };
    // regex_match must match the whole string, so the pattern needs no anchors.
    const std::regex pattern("[A-Za-z][0-9A-Za-z_]*");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string derived = genicam_root_name(c.name);
        EXPECT_EQ(derived, c.derived);
        EXPECT_TRUE(std::regex_match(derived, pattern));
    }
}

// Parses each variant with a general XML parser, so text that is not well formed fails before the
// attributes are looked at. It then checks the pattern and that the attributes are the converted
// names.
TEST(genicam_description, RootAttributesMatchTheSchemaPattern)
{
    const std::regex pattern("[A-Za-z][0-9A-Za-z_]*");
    for (const auto& [variant, options] : description_variants()) {
        SCOPED_TRACE(variant);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(make_genicam_xml(options).c_str()));
        const pugi::xml_node root = doc.child("RegisterDescription");
        ASSERT_TRUE(root);
        for (const char* attribute : {"ModelName", "VendorName"}) {
            EXPECT_TRUE(std::regex_match(root.attribute(attribute).value(), pattern))
                << attribute << "=\"" << root.attribute(attribute).value() << '"';
        }
        EXPECT_STREQ(root.attribute("ModelName").value(), genicam_root_name(options.model_name).c_str());
        EXPECT_STREQ(root.attribute("VendorName").value(), genicam_root_name(options.vendor_name).c_str());
    }
}

// The children a node kind may have, in the order of the GenICam 1.1
// schema's sequences, for the kinds this camera writes. One step is one
// element or a choice between several; a trailing '*' lets it repeat.
using schema_sequence = std::vector<std::vector<std::string>>;

// The steps that each node kind in the table starts with. The position in the list is what counts:
// ToolTip is step 1 and ImposedAccessMode step 12, so a tooltip must come first.
schema_sequence node_base()
{
    return {{"Extension"},    {"ToolTip"},   {"Description"},    {"DisplayName"},    {"Visibility"},
            {"DocuURL"},      {"IsDeprecated"}, {"EventID"},     {"pIsImplemented"}, {"pIsAvailable"},
            {"pIsLocked"},    {"pBlockPolling"}, {"ImposedAccessMode"}, {"pError*"}, {"pAlias"},
            {"pCastAlias"}};
}

// `first` is taken by value, so the caller's sequence is unchanged and one base can be extended
// for several kinds.
schema_sequence with(schema_sequence first, const schema_sequence& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Builds the table on the first call and returns the same object each time. Callers rely on that
// when they compare an iterator from one call with end() from another.
const std::map<std::string, schema_sequence>& schema_order()
{
    static const std::map<std::string, schema_sequence> order = [] {
        // Shared by the four register kinds. Its own steps follow the 16 of node_base, so Address
        // is step 17, Length 18 and AccessMode 19. Cachable comes after pPort, which is where
        // int_reg puts its extra text.
        const schema_sequence register_base =
            with(node_base(), {{"Streamable"},
                               {"Address*", "IntSwissKnife*", "pAddress*", "pIndex*"},
                               {"Length", "pLength"},
                               {"AccessMode"},
                               {"pPort"},
                               {"Cachable"},
                               {"PollingTime"},
                               {"pInvalidator*"}});
        // Shared by Integer and Float, which differ only in the steps after it.
        const schema_sequence number = {{"Streamable"}, {"pInvalidator*"}, {"Value", "pValue"}, {"pValueCopy*"},
                                        {"Min", "pMin"}, {"Max", "pMax"}, {"Inc", "pInc"}};
        std::map<std::string, schema_sequence> kinds;
        kinds["Category"] = with(node_base(), {{"pFeature*"}});
        kinds["Integer"] = with(with(node_base(), number), {{"Unit"}, {"Representation"}, {"pSelected*"}});
        kinds["Float"] = with(with(node_base(), number),
                              {{"IncMode"}, {"Unit"}, {"Representation"}, {"DisplayNotation"}, {"DisplayPrecision"}});
        kinds["IntReg"] = with(register_base, {{"Sign"}, {"Endianess"}, {"Unit"}, {"Representation"}, {"pSelected*"}});
        kinds["MaskedIntReg"] = with(register_base, {{"Bit", "LSB"}, {"MSB"}, {"Sign"}, {"Endianess"}, {"Unit"},
                                                     {"Representation"}, {"pSelected*"}});
        kinds["FloatReg"] = with(register_base, {{"Endianess"}, {"Unit"}, {"Representation"}, {"DisplayNotation"},
                                                 {"DisplayPrecision"}});
        kinds["StringReg"] = register_base;
        // EnumEntry stands before Value and pValue, so an enumeration has to list its entries
        // before its register.
        kinds["Enumeration"] = with(node_base(), {{"Streamable"}, {"pInvalidator*"}, {"EnumEntry*"},
                                                  {"Value", "pValue"}, {"pSelected*"}, {"PollingTime"}});
        kinds["EnumEntry"] = with(node_base(), {{"Value"}, {"NumericValue*"}, {"Symbolic"}, {"IsSelfClearing"}});
        kinds["Command"] = with(node_base(), {{"pInvalidator*"}, {"Value", "pValue"},
                                              {"CommandValue", "pCommandValue"}, {"PollingTime"}});
        kinds["Port"] = with(node_base(), {{"ChunkID"}, {"SwapEndianess"}, {"CacheChunkData"}});
        return kinds;
    }();
    return order;
}

// Where `child` may stand in `sequence`, and whether it may repeat; -1 when it may not stand there at all.
std::pair<int, bool> step_of(const schema_sequence& sequence, const std::string& child)
{
    for (size_t step = 0; step < sequence.size(); ++step) {
        for (const std::string& name : sequence[step]) {
            // The star is a mark in the table, not part of the element name: "pFeature*" is
            // compared as "pFeature".
            const bool repeats = name.ends_with('*');
            if ((repeats ? name.substr(0, name.size() - 1) : name) == child) {
                // The first step that lists the name wins, so within one sequence a name should
                // stand in one step only.
                return {static_cast<int>(step), repeats};
            }
        }
    }
    return {-1, false};
}

// Walks the children once and checks that their steps only move forward. Failures are reported
// through gtest, so the function returns nothing and a caller can go on to the next node.
void expect_schema_order(pugi::xml_node node)
{
    const std::string kind = node.name();
    const auto sequence = schema_order().find(kind);
    // The assertion leaves the function when the kind is missing, which keeps the iterator from
    // being used below. A new node kind in the description needs an entry in schema_order first.
    ASSERT_NE(sequence, schema_order().end()) << "node kind " << kind << " is not in the table";
    // Starts below step 0 so that the very first step is accepted.
    int last_step = -1;
    for (pugi::xml_node child : node.children()) {
        // Skips text and comments, which have no place in the table.
        if (child.type() != pugi::node_element) {
            continue;
        }
        const auto [step, repeats] = step_of(sequence->second, child.name());
        EXPECT_GE(step, 0) << kind << " " << node.attribute("Name").value() << ": no " << child.name() << " here";
        // The same step twice is fine only for a repeating one, so two pFeature elements pass and
        // two ToolTip elements fail. An unknown child has step -1 and fails both checks.
        EXPECT_TRUE(step > last_step || (step == last_step && repeats))
            << kind << " " << node.attribute("Name").value() << ": " << child.name() << " out of order";
        // Keeps the furthest step reached, so one misplaced element is not followed by false
        // reports. For Address (17), ToolTip (1), Length (18), only ToolTip is reported.
        last_step = std::max(last_step, step);
        // An entry is the one child with elements of its own to check, so it is walked as a node
        // in its own right.
        if (std::string(child.name()) == "EnumEntry") {
            expect_schema_order(child);
        }
    }
}

// Checks the elements inside each node. The order of the nodes among themselves is left open,
// since they refer to each other by name.
TEST(genicam_description, EveryElementStandsInSchemaOrder)
{
    for (const auto& [variant, options] : description_variants()) {
        SCOPED_TRACE(variant);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(make_genicam_xml(options).c_str()));
        for (pugi::xml_node node : doc.child("RegisterDescription").children()) {
            expect_schema_order(node);
        }
    }
}

// Tests the checker itself, so that the test above cannot pass merely because expect_schema_order
// overlooks errors.
TEST(genicam_description, SchemaOrderCheckFindsMisplacedElements)
{
    struct order_case {
        const char* name;
        const char* xml;
        bool in_order;
    };
    // Each wrong case breaks the order in its own way. In the enumeration, pValue is step 19 and
    // the entry after it step 18, so it goes backwards. The second ToolTip repeats a step that has
    // no star, and Colour is in no step at all.
    const order_case cases[] = {
        {"register elements in order",
         "<IntReg Name='R'><ToolTip>t</ToolTip><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>"
         "<pPort>Device</pPort><Sign>Unsigned</Sign></IntReg>",
         true},
        {"tool tip after the address",
         "<IntReg Name='R'><Address>0</Address><ToolTip>t</ToolTip><Length>4</Length><AccessMode>RO</AccessMode>"
         "<pPort>Device</pPort></IntReg>",
         false},
        {"value before the entries",
         "<Enumeration Name='E'><pValue>R</pValue><EnumEntry Name='A'><Value>0</Value></EnumEntry></Enumeration>",
         false},
        {"two tool tips", "<Category Name='C'><ToolTip>a</ToolTip><ToolTip>b</ToolTip></Category>", false},
        {"unknown element", "<Category Name='C'><Colour>red</Colour></Category>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml));
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            // Failures raised here go into `failures` and do not fail this test. The reporter's
            // scope ends right after the call, so the expectation below is reported normally
            // again.
            expect_schema_order(doc.first_child());
        }
        // Only whether anything failed is compared, not how often, because one misplaced element
        // can raise more than one failure.
        EXPECT_EQ(failures.size() == 0, c.in_order);
    }
}

TEST(genicam_description, EveryGeneratedDescriptionLoadsWithoutAWarning)
{
    // Set up before the first load, so that it catches what the parser logs for each variant.
    genicam_test::log_capture parser_log;
    for (const auto& [variant, options] : description_variants()) {
        SCOPED_TRACE(variant);
        // Without this, a warning from one variant would also be held against the next.
        parser_log.clear();
        const auto doc = GenICam::create_genicam_doc(make_genicam_xml(options), 0);
        EXPECT_TRUE(doc);
        // The message is evaluated only when the expectation fails, and then there is a line for
        // front() to return.
        EXPECT_TRUE(parser_log.lines().empty()) << parser_log.messages().front();
        // EXPECT_TRUE does not stop the test, so the pointer is checked again before use and the
        // remaining variants still run.
        if (doc) {
            for (const char* feature : {"Width", "PixelFormat", "AcquisitionStart", "ExposureTime", "DeviceUserID"}) {
                EXPECT_NE(doc->find_node(feature), nullptr) << feature;
            }
        }
    }
}

// Checks both directions: the entry must be there with the right value for the polarized variant
// and must be absent for each other one.
TEST(genicam_description, OnlyACameraStartingPolarizedListsThePolarizedFormat)
{
    for (const auto& [variant, options] : description_variants()) {
        SCOPED_TRACE(variant);
        const auto doc = GenICam::create_genicam_doc(make_genicam_xml(options), 0);
        ASSERT_TRUE(doc);
        // The cast gives null both for a missing node and for one that is not an enumeration; the
        // assertion below catches either.
        auto* format = dynamic_cast<GenICam::IEnumeration*>(doc->find_node("PixelFormat"));
        ASSERT_NE(format, nullptr);
        GenICam::IEnumEntry* polarized = format->get_entry_by_name("PolarizedMono8");
        if (options.pixel_format == u3v::pixel_format::polarized_mono8) {
            ASSERT_NE(polarized, nullptr);
            EXPECT_EQ(polarized->get_value(), u3v::pixel_format::polarized_mono8);
        } else {
            EXPECT_EQ(polarized, nullptr);
        }
    }
}

TEST(description_file, PlainAndZippedFilesLoad)
{
    temp_folder folder;
    const std::string xml = "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"Other\"/>\n";
    const auto plain_path = folder / "other_camera.xml";
    temp_folder::write(plain_path, xml);
    // The upper-case extension checks that the search in the archive ignores case, and a name
    // unlike the zip's own shows which of the two is returned.
    const auto zip = make_zip("Inner_Name.XML", xml);
    ASSERT_TRUE(zip) << zip.error();
    const auto zip_path = folder / "other_camera.zip";
    temp_folder::write(zip_path, std::string(zip->begin(), zip->end()));

    const auto plain = load_description_file(plain_path);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->xml, xml);
    EXPECT_EQ(plain->file_name, "other_camera.xml");
    // The bytes alone make the loader unpack this file. The reported name is the entry's, while
    // the plain file above keeps its name from disk.
    const auto unzipped = load_description_file(zip_path);
    ASSERT_TRUE(unzipped) << unzipped.error();
    EXPECT_EQ(unzipped->xml, xml);
    EXPECT_EQ(unzipped->file_name, "Inner_Name.XML");
}

TEST(description_file, UnusableFilesAreRefusedWithAReason)
{
    temp_folder folder;
    const auto no_xml = make_zip("readme.txt", "text");
    ASSERT_TRUE(no_xml);
    temp_folder::write(folder / "no_xml.zip", std::string(no_xml->begin(), no_xml->end()));
    // Has the signature that sends it to unzip_description but no archive behind it, so the
    // refusal has to come from opening the zip.
    temp_folder::write(folder / "broken.zip", "PK\x03\x04 not really an archive");
    {
        // The stream is a temporary that closes at the end of this statement, so the file exists
        // and is no longer open when it is resized.
        std::ofstream(folder / "huge.xml").put('<');
        // One byte over the limit is the smallest size that must be refused, and the loader
        // refuses it before reading any content.
        std::filesystem::resize_file(folder / "huge.xml", max_description_size + 1);  // sparse: costs no disk
    }
    struct refusal_case {
        const char* file;
        const char* reason;
    };
    // Each reason is a fragment of the message from a different check, so a file refused for the
    // wrong cause fails the test. The first file is never created.
    const refusal_case cases[] = {
        {"missing.xml", "cannot read"},
        {"no_xml.zip", "no .xml file"},
        {"broken.zip", "not a zip archive"},
        {"huge.xml", "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto loaded = load_description_file(folder / c.file);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find(c.reason), std::string::npos) << loaded.error();
    }
}

TEST(description_file, CameraServesTheGivenDescription)
{
    const auto file = load_description_file(std::filesystem::path(ORV_GENICAM_SAMPLES_DIR) / "mono_area_camera.xml");
    ASSERT_TRUE(file) << file.error();
    // Declared before the scheduler and the camera, so it is destroyed after them. A mutex cannot
    // be copied, so both work with this very object.
    std::recursive_mutex lock;
    scheduler timer{lock};
    camera_options options;
    // Takes the place of the description that would be generated from the options.
    options.description = *file;
    camera cam{lock, timer, options};
    EXPECT_EQ(cam.genicam_xml(), file->xml);
    // Unpacking what the camera serves proves that the zipped form holds the same text as the
    // plain one, under the name of the given file and not one made from the model name.
    const auto unzipped = unzip_description(cam.genicam_zip());
    ASSERT_TRUE(unzipped) << unzipped.error();
    EXPECT_EQ(unzipped->file_name, "mono_area_camera.xml");
    EXPECT_EQ(unzipped->xml, file->xml);
}

} // namespace
} // namespace usb_camera
