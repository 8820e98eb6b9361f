// The software image controls a camera's served document gains, per kind of
// camera: exactly which nodes, formulas, categories and register order, a
// document that loads with every reference resolved, registers over the
// property block's fields, and saved settings that restore only in range.
#include "block_client_view.h"
#include "software_prop/colour_camera.h"
#include "software_prop/served_client.h"

#include "gds_helper/file_io.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_service/device_property_block.h"
#include "gds_service/soft_prop_serialization/ser_header.h"
#include "gds_service/soft_prop_serialization/serializer_object.h"
#include "gds_service/software_prop/software_prop_factories.h"
#include "genicam_gen/formula_variable_targets.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "usb_camera/camera_options.h"
#include "usb_camera/genicam_description.h"
#include "usb_camera/u3v_protocol.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace {

using software_prop_test::colour_camera;
using names = std::vector<std::string>;

constexpr std::uint32_t mono8 = 0x01080001;
constexpr std::uint32_t mono16 = 0x01100007;
// The Bayer codes are given to cameras in another order than the formulas list them: a camera with
// RG8 before GB8 still gets the GB8 term first, so rows that use both show that the order is the
// group's own.
constexpr std::uint32_t bayer_gb8 = 0x0108000A;
constexpr std::uint32_t bayer_rg8 = 0x01080009;
constexpr std::uint32_t bayer_rg16 = 0x0110002F;
constexpr std::uint32_t yuv422 = 0x02100032;
constexpr std::uint32_t rgb8 = 0x02180014;

// A camera description with a PixelFormat of the given codes and any nodes of its own.
std::string camera_xml(const std::vector<std::uint32_t>& formats, std::string_view own_nodes = {})
{
    // Each code becomes an entry named after its eight hex digits with a decimal value: 0x01080001
    // gives the name F01080001 and the value 17301505. The expected formulas hold hex, so the
    // service has to format the number itself and cannot copy the entry's text.
    std::string entries;
    for (const std::uint32_t code : formats)
        entries += fmt::format(R"(<EnumEntry Name="F{:08X}"><Value>{}</Value></EnumEntry>)", code, code);
    // PixelFormat takes its value from PixelFormatReg through pValue, and that register is what
    // the generated formulas read. The caller's own nodes go in as plain text just before the
    // Port, and no category lists them, so they have to be complete elements on the top level.
    return fmt::format(R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Fixture" VendorName="Tests" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>ImageFormatControl</pFeature></Category>
  <Category Name="ImageFormatControl" NameSpace="Standard"><pFeature>PixelFormat</pFeature></Category>
  <Enumeration Name="PixelFormat" NameSpace="Standard">{}<pValue>PixelFormatReg</pValue></Enumeration>
  <IntReg Name="PixelFormatReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
{}  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)",
                       entries, own_nodes);
}

std::string own_integer(std::string_view name)
{
    // A constant without a register is enough here, since the rows only need the name to be taken
    // in the camera's document.
    return fmt::format("  <Integer Name=\"{}\"><Value>0</Value></Integer>\n", name);
}

const gds_service::software_prop::software_prop_factories& no_factories()
{
    // One static object serves every caller. Its address matters as well: the loop over both
    // factory sets compares pointers with it to choose the trace text, so returning a fresh object
    // would break that comparison.
    static const gds_service::software_prop::software_prop_factories none{};
    return none;
}

std::vector<std::string> element_names(const pugi::xml_document& xml)
{
    std::vector<std::string> list;
    // Only direct children of the root count. Enumeration entries and formulas declared inside a
    // register also have a Name, but they are not listed. pugixml returns an empty string for an
    // attribute that is not there, so elements without a name drop out at the same test.
    for (auto element : xml.document_element().children())
        if (const char* name = element.attribute("Name").value(); *name != '\0')
            list.emplace_back(name);
    return list;
}

// The served document of a camera, parsed as XML, with the names the camera had.
struct served_document {
    pugi::xml_document xml;
    std::set<std::string> camera_names;
    std::string text;

    // Returns the first top-level match or an empty handle. pugixml lets an empty handle be asked
    // for children and text without harm, so the helpers below need no check of their own and give
    // empty results for an unknown name.
    pugi::xml_node node(std::string_view name) const
    {
        for (auto element : xml.document_element().children())
            if (std::string_view(element.attribute("Name").value()) == name)
                return element;
        return {};
    }
    // Keeps document order and repeated names, because the expected lists are compared as whole
    // vectors: the right nodes in another order count as a difference.
    names added() const
    {
        names list;
        for (auto& name : element_names(xml))
            if (!camera_names.contains(name))
                list.push_back(name);
        return list;
    }
    // A category that does not exist and one without features both give an empty list. Rows for
    // cameras without colour rely on this when they expect no colour features.
    names features(std::string_view category) const
    {
        names list;
        for (auto feature : node(category).children("pFeature"))
            list.emplace_back(feature.text().get());
        return list;
    }
    // Gives an empty string when the node or the child is absent, so a comparison with an expected
    // text fails instead of crashing.
    std::string text_of(std::string_view name, std::string_view child) const
    {
        return node(name).child(std::string(child).c_str()).text().get();
    }
    // Base 0 lets the prefix decide, so 0x100 reads as 256 and 256 as itself. An unknown name
    // leaves an empty text, for which stoull throws, and the test then fails at this call.
    std::uint64_t address(std::string_view name) const { return std::stoull(text_of(name, "Address"), nullptr, 0); }
};

served_document serve(colour_camera& camera, const std::string& camera_text)
{
    // The camera's own names are noted from the text it was built with, before its served document
    // is fetched, and the difference between the two sets is what added() reports. On a failed
    // step the result comes back with an empty text, which callers assert on before they look at
    // nodes.
    served_document served;
    pugi::xml_document camera_xml_document;
    camera_xml_document.load_string(camera_text.c_str());
    for (auto& name : element_names(camera_xml_document))
        served.camera_names.insert(name);
    auto list = camera.get_url_info_list();
    if (!list || list->empty())
        return served;
    // Fetches the first listed document as a client would, by reading its address range from the
    // device, so the address mapping is exercised together with the content.
    auto bytes = camera.read_mem(list->front().register_address, list->front().file_size, 0, 0);
    if (!bytes)
        return served;
    // The size is passed on because the bytes read need not end in a zero. The text is kept next
    // to the parsed tree for the tests that hand it to the GenICam loader.
    served.text.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    served.xml.load_string(served.text.c_str());
    return served;
}

// Every p-element of every node (pFeature, pValue, pVariable, pIsAvailable, ...) names a node of the document.
names unresolved_references(const served_document& served)
{
    // All names are collected before any reference is looked up, because a node may refer to one
    // that stands later in the document.
    std::set<std::string> all;
    for (auto& name : element_names(served.xml))
        all.insert(name);
    names missing;
    for (auto element : served.xml.document_element().children())
        for (auto child : element.children())
            if (child.name()[0] == 'p' && !all.contains(child.text().get()))
                missing.push_back(std::string(element.attribute("Name").value()) + "." + child.name() + "=" +
                                  child.text().get());
    return missing;
}

names duplicate_names(const served_document& served)
{
    std::map<std::string, int> count;
    names twice;
    // Testing for exactly 2 reports a name once however often it repeats: a third occurrence
    // raises the count to 3 and adds nothing.
    for (auto& name : element_names(served.xml))
        if (++count[name] == 2)
            twice.push_back(name);
    return twice;
}

// The names a formula text uses: runs of letters, digits, '_' and '.' that
// start with a letter or '_' (a number such as 0x1F is none).
std::set<std::string> formula_identifiers(std::string_view text)
{
    std::set<std::string> found;
    // The cast is needed because isalnum and isdigit are undefined for negative values, which a
    // plain char may hold for bytes above 127. Counting the dot as part of a name keeps X.Min in
    // one piece, so it is not taken for a use of an Expression called X.
    const auto part_of_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    for (std::size_t at = 0; at < text.size();) {
        if (!part_of_name(text[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        // This loop moves on by at least one character, since the one at start has already passed
        // the test, so the outer loop always ends. For "X.Min + 0x1F" the runs are X.Min and 0x1F,
        // and the second is dropped as a whole because it begins with a digit.
        while (at < text.size() && part_of_name(text[at]))
            ++at;
        if (!std::isdigit(static_cast<unsigned char>(text[start])))
            found.emplace(text.substr(start, at - start));
    }
    return found;
}

// The rule of evaluators that refuse nested expressions: no Expression of a
// SwissKnife, IntSwissKnife, Converter or IntConverter names another
// Expression of the same node. Each finding is "node.expression uses other".
names nested_expressions(const pugi::xml_document& xml)
{
    names found;
    // The // in the XPath searches at every depth, so formulas declared inside a register or a
    // Group are examined too, unlike in the helpers that walk only the root's children.
    for (const auto& selected : xml.select_nodes("//SwissKnife | //IntSwissKnife | //Converter | //IntConverter")) {
        const pugi::xml_node knife = selected.node();
        std::set<std::string> expressions;
        // The names are gathered in a pass of their own so that an Expression using one declared
        // after it is found as well.
        for (auto expression : knife.children("Expression"))
            expressions.emplace(expression.attribute("Name").value());
        for (auto expression : knife.children("Expression")) {
            const std::string name = expression.attribute("Name").value();
            // Only Expression texts are examined; the Formula may use any Expression, which is
            // what they are for. The identifiers arrive as a set, so an Expression that uses
            // another twice gives one finding.
            for (const auto& used : formula_identifiers(expression.text().get()))
                if (used != name && expressions.contains(used))
                    found.push_back(std::string(knife.attribute("Name").value()) + "." + name + " uses " + used);
        }
    }
    return found;
}

// Node groups in the order the service adds them.
const names colour_category{"ColorTransformationControl", "SoftwareColorTransformationControl"};
// Expected only where the service also adds Gamma. A camera with its own Gamma, or with YUV or
// ungrouped codes alone, gets neither of these two nodes.
const names analog_category{"AnalogControl", "SoftwareAnalogControl"};
const names transform_enable{"SoftwareTransformEnableRegister", "SoftwareTransformEnable"};
// These seven nodes come or stay away together: a camera that has just ColorTransformationSelector
// gets none of them, though it still gets Saturation and Hue. In this group the selector nodes
// stand after the value nodes that depend on them.
const names colour_transformation{"ColorTransformationEnableRegister", "ColorTransformationEnable",
                                  "ColorTransformationValueSelectorIndex", "ColorTransformationValueRegister",
                                  "ColorTransformationValue", "ColorTransformationValueSelector",
                                  "ColorTransformationSelector"};
const names gamma_nodes{"SoftwareGammaRegister", "Gamma"};
const names contrast{"SoftwareContrastRegister", "Contrast"};
const names saturation_hue{"SoftwareSaturationRegister", "Saturation", "SoftwareHueRegister", "Hue"};
// One group, because the two features are added as a pair: a camera with its own Sharpness gets no
// Denoise either.
const names sharpness_denoise{"SharpnessRegister", "Sharpness", "DenoiseRegister", "Denoise"};
const names overlay{"ShowOverlay_Register", "ShowOverlay"};
// The category node leads its group, and each register stands before the feature that reads it.
// TonemappingInternalState has no partner since it is a register itself, with its own length and
// address.
const names tone_mapping{"ToneMappingControl",
                         "TonemappingEnableRegister",
                         "ToneMappingEnable",
                         "TonemappingAutoRegister",
                         "ToneMappingAuto",
                         "TonemappingIntensityRegister",
                         "ToneMappingIntensity",
                         "TonemappingGlobalBrightnessRegister",
                         "ToneMappingGlobalBrightness",
                         "TonemappingInternalState"};

names join(std::initializer_list<names> parts)
{
    names all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The formats and own nodes describe the camera; the other members describe what must be served
// for it. An empty formulas map means that no formula is compared in that row, whereas an empty
// feature list is a real expectation that the category lists nothing or does not exist.
struct fixture_row {
    const char* name;
    std::vector<std::uint32_t> formats;
    std::string own_nodes;
    names added;
    std::map<std::string, std::string> formulas;
    names transform_features;
    names colour_features;
};

const std::vector<fixture_row>& fixture_rows()
{
    // The first five rows vary the pixel formats and the last five add one node of the camera's
    // own. A control whose name is taken is left out along with its group, and tone mapping is
    // left out for either spelling of its category. The closing "||  0)" ends a list in which each
    // member is followed by an or, so the two spaces belong to the expected text.
    static const std::vector<fixture_row> rows{
        {"mono only",
         {mono8, mono16},
         {},
         join({analog_category, {"IsPixelFormatMonoXX", "IsColorOrMonoTransformAvailable"}, transform_enable, gamma_nodes,
               contrast, sharpness_denoise, overlay, tone_mapping, {"SoftwareTransformControl"}}),
         {{"IsPixelFormatMonoXX", "(F = 0x01080001) || (F = 0x01100007)"},
          {"IsColorOrMonoTransformAvailable", "SoftwareTransformEnable && (IsPixelFormatMonoXX ||  0)"}},
         {"SoftwareTransformEnable", "Contrast", "Sharpness", "Denoise", "ShowOverlay", "ToneMappingControl"},
         {}},
        {"BayerRG8 only",
         {bayer_rg8},
         {},
         join({colour_category, analog_category,
               {"IsPixelFormatBayer8", "IsColorTransformAvailable", "IsColorOrMonoTransformAvailable"},
               transform_enable, colour_transformation, gamma_nodes, contrast, saturation_hue, sharpness_denoise, overlay,
               tone_mapping, {"SoftwareTransformControl"}}),
         {{"IsPixelFormatBayer8", "(F = 0x01080009)"},
          {"IsColorTransformAvailable", "SoftwareTransformEnable && (IsPixelFormatBayer8 ||  0)"},
          {"IsColorOrMonoTransformAvailable", "SoftwareTransformEnable && (IsColorTransformAvailable ||  0)"}},
         {"SoftwareTransformEnable", "Contrast", "Sharpness", "Denoise", "ShowOverlay", "ToneMappingControl"},
         {"ColorTransformationEnable", "ColorTransformationValueSelector", "ColorTransformationValue",
          "ColorTransformationSelector", "Saturation", "Hue"}},
        {"Bayer8, Bayer16 and Mono8",
         {bayer_rg8, bayer_gb8, bayer_rg16, mono8},
         {},
         join({colour_category, analog_category,
               {"IsPixelFormatBayer8", "IsPixelFormatBayer16", "IsPixelFormatMonoXX", "IsColorTransformAvailable",
                "IsColorOrMonoTransformAvailable"},
               transform_enable, colour_transformation, gamma_nodes, contrast, saturation_hue, sharpness_denoise, overlay,
               tone_mapping, {"SoftwareTransformControl"}}),
         {{"IsPixelFormatBayer8", "(F = 0x0108000A) || (F = 0x01080009)"},
          {"IsPixelFormatBayer16", "(F = 0x0110002F)"},
          {"IsColorTransformAvailable",
           "SoftwareTransformEnable && (IsPixelFormatBayer8 || IsPixelFormatBayer16 ||  0)"},
          {"IsColorOrMonoTransformAvailable",
           "SoftwareTransformEnable && (IsColorTransformAvailable || IsPixelFormatMonoXX ||  0)"}},
         {"SoftwareTransformEnable", "Contrast", "Sharpness", "Denoise", "ShowOverlay", "ToneMappingControl"},
         {"ColorTransformationEnable", "ColorTransformationValueSelector", "ColorTransformationValue",
          "ColorTransformationSelector", "Saturation", "Hue"}},
        {"YUV only",
         {yuv422},
         {},
         join({{"IsPixelFormatYUV", "IsColorOrMonoTransformAvailable"}, transform_enable, overlay,
               {"SoftwareTransformControl"}}),
         {{"IsPixelFormatYUV", "(F = 0x02100032)"},
          {"IsColorOrMonoTransformAvailable", "SoftwareTransformEnable && (IsPixelFormatYUV ||  0)"}},
         {"SoftwareTransformEnable", "ShowOverlay"},
         {}},
        {"no grouped code", {rgb8}, {}, join({overlay, {"SoftwareTransformControl"}}), {}, {"ShowOverlay"}, {}},
        {"Sharpness without Denoise",
         {mono8},
         own_integer("Sharpness"),
         join({analog_category, {"IsPixelFormatMonoXX", "IsColorOrMonoTransformAvailable"}, transform_enable, gamma_nodes,
               contrast, overlay, tone_mapping, {"SoftwareTransformControl"}}),
         {},
         {"SoftwareTransformEnable", "Contrast", "ShowOverlay", "ToneMappingControl"},
         {}},
        {"own Gamma",
         {mono8},
         own_integer("Gamma"),
         join({{"IsPixelFormatMonoXX", "IsColorOrMonoTransformAvailable"}, transform_enable, contrast,
               sharpness_denoise, overlay, tone_mapping, {"SoftwareTransformControl"}}),
         {},
         {"SoftwareTransformEnable", "Contrast", "Sharpness", "Denoise", "ShowOverlay", "ToneMappingControl"},
         {}},
        {"own ColorTransformationSelector",
         {bayer_rg8},
         own_integer("ColorTransformationSelector"),
         join({colour_category, analog_category,
               {"IsPixelFormatBayer8", "IsColorTransformAvailable", "IsColorOrMonoTransformAvailable"},
               transform_enable, gamma_nodes, contrast, saturation_hue, sharpness_denoise, overlay, tone_mapping,
               {"SoftwareTransformControl"}}),
         {},
         {"SoftwareTransformEnable", "Contrast", "Sharpness", "Denoise", "ShowOverlay", "ToneMappingControl"},
         {"Saturation", "Hue"}},
        {"own TonemappingControl",
         {mono8},
         own_integer("TonemappingControl"),
         join({analog_category, {"IsPixelFormatMonoXX", "IsColorOrMonoTransformAvailable"}, transform_enable, gamma_nodes,
               contrast, sharpness_denoise, overlay, {"SoftwareTransformControl"}}),
         {},
         {"SoftwareTransformEnable", "Contrast", "Sharpness", "Denoise", "ShowOverlay"},
         {}},
        {"own category ToneMappingControl",
         {mono8},
         "  <Category Name=\"ToneMappingControl\"/>\n",
         join({analog_category, {"IsPixelFormatMonoXX", "IsColorOrMonoTransformAvailable"}, transform_enable, gamma_nodes,
               contrast, sharpness_denoise, overlay, {"SoftwareTransformControl"}}),
         {},
         {"SoftwareTransformEnable", "Contrast", "Sharpness", "Denoise", "ShowOverlay"},
         {}},
    };
    return rows;
}

class software_image_controls_test : public ::testing::Test {
protected:
    void SetUp() override { logging_ = set_up_quiet_logging(2); }
    // Held as a member so that the logging set up for a test stays in place until the test object
    // is destroyed.
    std::shared_ptr<gds_helper::log::log_control> logging_;
};

TEST_F(software_image_controls_test, each_kind_of_camera_gets_exactly_the_controls_it_lacks)
{
    for (const fixture_row& row : fixture_rows()) {
        SCOPED_TRACE(row.name);
        const std::string text = camera_xml(row.formats, row.own_nodes);
        colour_camera camera(text, no_factories());
        const served_document served = serve(camera, text);
        // This assertion ends the test at the first camera without a document, while the
        // expectations below let the other rows run. The trace names the row in each message.
        ASSERT_FALSE(served.text.empty());
        EXPECT_EQ(served.added(), row.added);
        for (const auto& [knife, formula] : row.formulas)
            EXPECT_EQ(served.text_of(knife, "Formula"), formula) << knife;
        // Compared even when tone mapping is left out, so a category that still listed
        // ToneMappingControl after the camera took the name would show here.
        EXPECT_EQ(served.features("SoftwareTransformControl"), row.transform_features);
        EXPECT_EQ(served.features("SoftwareColorTransformationControl"), row.colour_features);
        // The camera's own category comes first, then the colour and the analog category where the
        // row adds them, and the software transform category last. Only the two top categories
        // appear here; their Software... counterparts are not features of Root.
        names root{"ImageFormatControl"};
        for (const char* category : {"ColorTransformationControl", "AnalogControl"})
            if (std::ranges::find(row.added, category) != row.added.end())
                root.emplace_back(category);
        root.emplace_back("SoftwareTransformControl");
        EXPECT_EQ(served.features("Root"), root);
        if (served.node("SoftwareAnalogControl")) {
            EXPECT_EQ(served.features("SoftwareAnalogControl"), names{"Gamma"});
        }
        // Asking for a pFeature and not just for the node matters in the row where the camera
        // brings an empty ToneMappingControl of its own: the node exists there, but the five
        // features must not be expected in it.
        if (served.node("ToneMappingControl").child("pFeature")) {
            EXPECT_EQ(served.features("ToneMappingControl"),
                      (names{"ToneMappingEnable", "ToneMappingAuto", "ToneMappingIntensity",
                             "ToneMappingGlobalBrightness", "TonemappingInternalState"}));
        }
        // With controls left out per camera, this shows that no category, formula or lock still
        // names a node that was not added.
        EXPECT_EQ(unresolved_references(served), names{});
        EXPECT_EQ(duplicate_names(served), names{});

        // Registers take addresses upwards in the order their nodes were added.
        std::uint64_t last = 0;
        // Only nodes with both an address and a port are registers, so categories, features and
        // formulas are passed over. The comparison is strict and starts from 0: two registers may
        // not share an address, and none may lie at 0.
        for (const auto& name : served.added())
            if (auto address = served.node(name).child("Address"); address && served.node(name).child("pPort")) {
                const std::uint64_t at = std::stoull(address.text().get(), nullptr, 0);
                EXPECT_GT(at, last) << name;
                last = at;
            }

        // The capture is created after the document was served, so it is meant for what the loader
        // reports. The loader may return a document and still log a complaint, which is why both
        // the pointer and the log are checked.
        log_capture capture;
        auto document = GenICam::create_genicam_doc(served.text, 0);
        EXPECT_NE(document, nullptr);
        EXPECT_EQ(capture.text().find("warning|"), std::string::npos) << capture.text();
        EXPECT_EQ(capture.text().find("error|"), std::string::npos) << capture.text();
    }
}

// One flat formula over the register PixelFormat reads: no Expression, so
// no evaluator has a nested one to refuse, and a register value without an
// entry still evaluates.
TEST_F(software_image_controls_test, switch_formulas_count_only_listed_codes_in_group_order)
{
    const std::string text = camera_xml({bayer_rg8, bayer_gb8});
    colour_camera camera(text, no_factories());
    const served_document served = serve(camera, text);
    const auto knife = served.node("IsPixelFormatBayer8");
    EXPECT_FALSE(knife.child("Expression"));
    // The camera lists RG8 before GB8 and the formula has them the other way round, so the order
    // does not follow the camera's entries.
    EXPECT_EQ(std::string(knife.child("Formula").text().get()), "(F = 0x0108000A) || (F = 0x01080009)");
    EXPECT_EQ(std::string(knife.child("pVariable").attribute("Name").value()), "F");
    EXPECT_EQ(std::string(knife.child("pVariable").text().get()), "PixelFormatReg");
}

// Each row: a node and its child elements in order, as name=text.
TEST_F(software_image_controls_test, nodes_carry_the_published_texts_and_limits)
{
    // TLParamsLocked is added as the camera's own node so that the transform switch gets its
    // pIsLocked reference; without that node the reference is left out.
    const std::string text = camera_xml({bayer_rg8, mono8}, own_integer("TLParamsLocked"));
    colour_camera camera(text, no_factories());
    const served_document served = serve(camera, text);
    // Joins the direct children into a string such as "Length=4;AccessMode=RW;", so one comparison
    // covers their order and values and also shows any element too many. Address is skipped
    // because it depends on which registers were placed before.
    const auto children = [&](std::string_view name) {
        std::string all;
        for (auto child : served.node(name).children())
            if (std::string_view(child.name()) != "Address")
                all += fmt::format("{}={};", child.name(), child.text().get());
        return all;
    };
    const std::vector<std::pair<std::string, std::string>> rows{
        {"SoftwareTransformEnable",
         "ToolTip=Enables Software Transform properties.;Description=Enables Software Transform properties. If "
         "enabled properties like Sharpness, etc. can be enabled and lead to a software transformation in the "
         "driver.;DisplayName=Software Transform Enable;Visibility=Guru;pIsLocked=TLParamsLocked;Streamable=Yes;"
         "pValue=SoftwareTransformEnableRegister;"},
        {"SoftwareTransformEnableRegister",
         "Length=4;AccessMode=RW;pPort=Device;Cachable=NoCache;Sign=Unsigned;Endianess=LittleEndian;"},
        {"Contrast", "ToolTip=Controls Contrast.;Description=Controls Contrast.;DisplayName=Contrast;"
                     "Visibility=Beginner;pIsAvailable=IsColorOrMonoTransformAvailable;Streamable=Yes;"
                     "pValue=SoftwareContrastRegister;Min=-64;Max=255;Representation=Linear;"},
        {"Saturation", "ToolTip=Color Saturation;Description=Color Saturation;DisplayName=Saturation;"
                       "Visibility=Beginner;pIsAvailable=IsColorTransformAvailable;Streamable=Yes;"
                       "pValue=SoftwareSaturationRegister;Min=0;Max=400;Unit=%;Representation=Linear;"
                       "DisplayNotation=Fixed;DisplayPrecision=5;"},
        {"ShowOverlay", "ToolTip=Show debug overlay in stream.;Description=Show debug overlay in stream.;"
                        "DisplayName=Show Overlay;Visibility=Guru;Streamable=No;pValue=ShowOverlay_Register;"},
        {"ShowOverlay_Register",
         "Length=8;AccessMode=RW;pPort=Device;Cachable=NoCache;Sign=Unsigned;Endianess=LittleEndian;"},
        {"ToneMappingEnable", "ToolTip=Enables tone mapping.;Description=Enables tone mapping.;"
                              "DisplayName=Tone Mapping Enable;Visibility=Beginner;"
                              "pIsAvailable=IsColorOrMonoTransformAvailable;Streamable=Yes;"
                              "pValue=TonemappingEnableRegister;"},
        {"TonemappingEnableRegister", "Length=1;AccessMode=RW;pPort=Device;Endianess=LittleEndian;"},
        {"TonemappingInternalState",
         "Description=Internal state of Tonemapping.;DisplayName=Tonemapping Internal State;Visibility=Invisible;"
         "pIsAvailable=IsColorOrMonoTransformAvailable;pIsLocked=ToneMappingAuto;Streamable=Yes;Length=16;"
         "AccessMode=RW;pPort=Device;Cachable=NoCache;"},
        {"SoftwareTransformControl",
         "ToolTip=Software transform control properties;Description=Software transform control properties;"
         "DisplayName=Software Transform Control;Visibility=Beginner;pFeature=SoftwareTransformEnable;"
         "pFeature=Contrast;pFeature=Sharpness;pFeature=Denoise;pFeature=ShowOverlay;pFeature=ToneMappingControl;"},
    };
    for (const auto& [name, expected] : rows)
        EXPECT_EQ(children(name), expected) << name;
    // Single values of nodes that have no full row above.
    EXPECT_EQ(served.text_of("ToneMappingIntensity", "Min"), "-8");
    EXPECT_EQ(served.text_of("ToneMappingGlobalBrightness", "Max"), "1");
    EXPECT_EQ(served.text_of("Hue", "DisplayPrecision"), "3");

    // Gamma's Min is the single-precision 0.01 the block holds, not the double 0.01.
    auto document = GenICam::create_genicam_doc(served.text, 0);
    ASSERT_NE(document, nullptr);
    auto* gamma = dynamic_cast<GenICam::IFloat*>(document->find_node("Gamma"));
    ASSERT_NE(gamma, nullptr);
    // The float nearest to 0.01 is slightly below the double 0.01. A Min written as 0.01 would
    // therefore place the block's own lowest value just under the limit, so the text needs enough
    // digits to read back as the widened float. Inc has no such counterpart and stays the double.
    EXPECT_EQ(std::stod(served.text_of("Gamma", "Min")), 0.009999999776482582);
    EXPECT_EQ(std::stod(served.text_of("Gamma", "Inc")), 0.01);
    EXPECT_EQ(served.text_of("Gamma", "Max"), "4");
}

TEST_F(software_image_controls_test, the_transform_switch_is_locked_only_by_a_node_the_camera_has)
{
    const std::string text = camera_xml({mono8});
    colour_camera camera(text, no_factories());
    const served_document served = serve(camera, text);
    // The counterpart to the row with TLParamsLocked above: a reference to a node this camera
    // lacks would be left unresolved.
    EXPECT_FALSE(served.node("SoftwareTransformEnable").child("pIsLocked"));
}

template <class T>
std::vector<std::byte> bytes_of(T value)
{
    // The type chooses the width, so the caller must pick the one that matches the register: a
    // uint32_t gives four bytes and a uint64_t eight. The bytes are in the host's order, which
    // equals the registers' declared LittleEndian order on a little-endian machine.
    std::vector<std::byte> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// The served register of a feature, written and read through the client path.
class register_access_test : public software_image_controls_test {
protected:
    // The base set-up runs first so that logging is in place before the camera exists. Register
    // addresses come from the served document, so serving precedes any access. If the assertion
    // fails, GoogleTest skips the test body, which is why the tests may use client_ without
    // checking it.
    void SetUp() override
    {
        software_image_controls_test::SetUp();
        text_ = camera_xml({bayer_rg8, mono8});
        camera_ = std::make_unique<colour_camera>(text_, no_factories());
        served_ = serve(*camera_, text_);
        ASSERT_FALSE(served_.text.empty());
        client_.emplace(*camera_->property_block());
    }
    // A refused read comes back as an empty vector. It can then be compared directly with expected
    // bytes, and a test of failure only has to ask whether the result is empty.
    std::vector<std::byte> read(std::string_view name, std::uint64_t length, std::uint64_t offset = 0)
    {
        auto bytes = camera_->read_mem(served_.address(name) + offset, length, 0, 0);
        return bytes ? *bytes : std::vector<std::byte>{};
    }
    // Returns an empty error code on success. It converts to false, so ASSERT_FALSE around a write
    // means that the write has to succeed.
    std::error_code write(std::string_view name, std::span<const std::byte> data, std::uint64_t offset = 0)
    {
        auto written = camera_->write_mem(served_.address(name) + offset, data, 0, 0);
        return written ? std::error_code() : written.error();
    }
    // Counts in bytes from the start of the block and checks no limit, so the offset and the
    // length compared must lie inside the block.
    const std::byte* field(std::size_t offset) { return client_->bytes() + offset; }
    gds_service::device_property_fields& fields() { return client_->fields(); }

    std::string text_;
    std::unique_ptr<colour_camera> camera_;
    served_document served_;
    // Declared after the camera, and so destroyed before it, because the view is built on the
    // camera's property block.
    std::optional<gds_service_test::block_client_view> client_;
};

TEST_F(register_access_test, registers_read_the_initial_values_and_writes_land_at_their_block_offsets)
{
    struct row {
        const char* register_name;
        std::size_t block_offset;
        std::vector<std::byte> initial;
        std::vector<std::byte> written;
    };
    // Each written value differs from the initial one, so a write that reached nothing would be
    // noticed. The vector sizes double as register lengths: eight bytes for the overlay at 0, four
    // for most of the others and one each for the two tone mapping switches at 80 and 81.
    const std::vector<row> rows{
        {"SoftwareTransformEnableRegister", 12, bytes_of<std::uint32_t>(1), bytes_of<std::uint32_t>(0)},
        {"SoftwareContrastRegister", 16, bytes_of<std::int32_t>(0), bytes_of<std::int32_t>(-7)},
        {"SoftwareGammaRegister", 20, bytes_of(1.0F), bytes_of(2.5F)},
        {"SoftwareSaturationRegister", 24, bytes_of(100.0F), bytes_of(250.0F)},
        {"SoftwareHueRegister", 28, bytes_of(0.0F), bytes_of(-90.0F)},
        {"SharpnessRegister", 32, bytes_of<std::int32_t>(0), bytes_of<std::int32_t>(9)},
        {"DenoiseRegister", 36, bytes_of<std::int32_t>(0), bytes_of<std::int32_t>(20)},
        {"ShowOverlay_Register", 0, bytes_of<std::uint64_t>(0), bytes_of<std::uint64_t>(1)},
        {"TonemappingEnableRegister", 80, {std::byte{0}}, {std::byte{2}}},
        {"TonemappingAutoRegister", 81, {std::byte{1}}, {std::byte{0}}},
        {"TonemappingIntensityRegister", 84, bytes_of(1.0F), bytes_of(-3.5F)},
        {"TonemappingGlobalBrightnessRegister", 88, bytes_of(0.0F), bytes_of(0.75F)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.register_name);
        // All rows share one camera, so reading the initial value here also shows that the writes
        // of the earlier rows did not spill into this register.
        EXPECT_EQ(read(r.register_name, r.initial.size()), r.initial);
        ASSERT_FALSE(write(r.register_name, r.written));
        // Compares with the block itself before reading back through the register. A read alone
        // would also succeed if reads and writes shared the same wrong offset.
        EXPECT_EQ(std::memcmp(field(r.block_offset), r.written.data(), r.written.size()), 0);
        EXPECT_EQ(read(r.register_name, r.written.size()), r.written);
    }
    // The matrix registers of the colour transformation lie over the block from +44.
    const std::uint64_t matrix = served_.address("ColorTransformationValueRegister");
    const auto half = bytes_of(0.5F);
    // Entry 5 lies 4 * 5 = 20 bytes into the matrix, which is offset 44 + 20 = 64 in the block.
    // The value 0.5 has an exact float form, so the comparison needs no tolerance.
    ASSERT_TRUE(camera_->write_mem(matrix + 4 * 5, half, 0, 0).has_value());
    EXPECT_EQ(fields().color_transformation_matrix[5], 0.5F);
}

TEST_F(register_access_test, accesses_a_register_cannot_serve_fail_and_change_nothing)
{
    namespace errors = GenICam::errors;
    // Two bytes are half of the four-byte float, and a scalar register is not served in part.
    EXPECT_TRUE(read("SoftwareGammaRegister", 2).empty());
    // Two bytes are one more than this register holds. The low byte would have been 1, so the
    // enable still being 0 afterwards shows that the write was refused as a whole and not cut to
    // length.
    EXPECT_EQ(write("TonemappingEnableRegister", bytes_of<std::uint16_t>(1)),
              GenICam::make_error_code(errors::invalid_parameter));
    EXPECT_EQ(fields().tone_mapping_enable, 0);
}

TEST_F(register_access_test, the_internal_state_is_read_whole_and_written_in_part)
{
    // A reference into the block, so the client's writes show up in it and values set here are
    // what the register returns.
    auto& state = fields().tone_mapping_internal_state;
    EXPECT_EQ(read("TonemappingInternalState", 16), std::vector<std::byte>(16));
    // A different value in each byte makes a shifted or reversed copy visible.
    for (std::uint8_t index = 0; index < 16; ++index)
        state[index] = index;
    const auto whole = read("TonemappingInternalState", 16);
    ASSERT_EQ(whole.size(), 16u);
    EXPECT_EQ(std::memcmp(whole.data(), state, 16), 0);

    // Two bytes at offset 14 fill the last two places of the sixteen. Byte 13 must keep its value
    // and the padding must stay zero, so the write reached neither below its start nor past the
    // end of the state.
    ASSERT_FALSE(write("TonemappingInternalState", std::vector<std::byte>{std::byte{0xAA}, std::byte{0xBB}}, 14));
    EXPECT_EQ(state[13], 13);
    EXPECT_EQ(state[14], 0xAA);
    EXPECT_EQ(state[15], 0xBB);
    EXPECT_EQ(fields().padding_108[0], 0);
}

TEST_F(register_access_test, saved_settings_restore_only_values_in_range)
{
    auto& fields = client_->fields();
    auto& serializer = camera_->serializer();
    // The block takes any value a client writes; a blob saved from it
    // restores only what lies in each setting's range.
    struct field_access {
        std::function<void(double)> set;
        std::function<double()> get;
    };
    // The lambdas refer to the field in the block itself, not to a copy. They stay valid after
    // this call returns because the view and the block outlast the rows.
    const auto of = [](auto& field) {
        using type = std::remove_reference_t<decltype(field)>;
        return field_access{[&field](double value) { field = static_cast<type>(value); },
                            [&field] { return static_cast<double>(field); }};
    };
    struct row {
        const char* name;
        field_access field;
        // Has to survive the trip through the field's own type, since it is compared for equality
        // later. That is why Gamma's lowest value is written as 0.01F widened to double: a plain
        // 0.01 would come back from the float as a different number.
        double saved;
        bool restored;
    };
    // Where a limit is tested from both sides, the values lie close to it: sharpness takes 14 and
    // refuses 15, hue takes -180 and refuses -180.5. NaN must be refused although it is neither
    // below the lower limit nor above the upper one.
    const std::vector<row> rows{
        {"Contrast -10", of(fields.contrast), -10, true},
        {"Contrast 300", of(fields.contrast), 300, false},
        {"Gamma 5.0", of(fields.gamma), 5.0, false},
        {"Gamma at its Min", of(fields.gamma), static_cast<double>(0.01F), true},
        {"sharpness 14", of(fields.sharpness), 14, true},
        {"sharpness 15", of(fields.sharpness), 15, false},
        {"denoise 25", of(fields.denoise), 25, true},
        {"hue -180", of(fields.hue), -180.0, true},
        {"hue -180.5", of(fields.hue), -180.5, false},
        {"saturation 400", of(fields.saturation), 400.0, true},
        {"ToneMappingIntensity 8", of(fields.tone_mapping_intensity), 8.0, true},
        {"ToneMappingIntensity 9", of(fields.tone_mapping_intensity), 9.0, false},
        {"ToneMappingIntensity NaN", of(fields.tone_mapping_intensity), std::nan(""), false},
        {"TonemappingGlobalBrightness 1.5", of(fields.tone_mapping_global_brightness), 1.5, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The value goes straight into the block, where no range is applied, and is saved from
        // there. The field is then set to 1.0, a value no row saves, so afterwards 1.0 means the
        // saved value was refused and the saved value means it was restored.
        r.field.set(r.saved);
        const auto blob = serializer.serialize_to_blob();
        r.field.set(1.0);
        // The blob as a whole must be accepted even when one of its values is out of range; only
        // that setting is passed over.
        ASSERT_TRUE(serializer.deserialize_from_blob(blob));
        const double now = r.field.get();
        EXPECT_EQ(now == r.saved, r.restored) << now;
        // Needed beside the check above for NaN, which never equals itself: the first comparison
        // is false whatever happened, and only this one shows that the field kept 1.0.
        EXPECT_EQ(now == 1.0, !r.restored) << now;
    }
}

TEST_F(register_access_test, the_internal_state_is_saved_and_restored_only_while_the_automatic_is_off)
{
    auto& fields = client_->fields();
    auto& serializer = camera_->serializer();
    std::memset(fields.tone_mapping_internal_state, 0x5A, 16);
    fields.tone_mapping_auto = 0;
    const auto with_state = serializer.serialize_to_blob();
    fields.tone_mapping_auto = 1;
    const auto without_state = serializer.serialize_to_blob();
    // With the automatic off the blob grows by one entry of 26 bytes: 8 for the id, 2 for the
    // length and 16 for the state. The two blobs are taken from otherwise equal settings, so
    // nothing else can add to the difference.
    EXPECT_EQ(with_state.size(), without_state.size() + 8 + 2 + 16);

    std::memset(fields.tone_mapping_internal_state, 0, 16);
    // The automatic is turned on before restoring so that the order inside the restore matters:
    // the state may only come back once the saved blob has switched the automatic off.
    fields.tone_mapping_auto = 1;
    ASSERT_TRUE(serializer.deserialize_from_blob(with_state)); // restores the automatic off, then the state
    EXPECT_EQ(fields.tone_mapping_auto, 0);
    EXPECT_EQ(fields.tone_mapping_internal_state[15], 0x5A);

    // A state of another size is refused with a warning.
    std::vector<std::byte> section;
    // Appends a value lowest byte first by shifting, which does not depend on the host's byte
    // order. A 16-bit 15 becomes 0F 00, and the 32-bit 8 + 2 + 15 = 25 becomes 19 00 00 00.
    const auto put = [&](auto value) {
        for (std::size_t i = 0; i < sizeof(value); ++i)
            section.push_back(static_cast<std::byte>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
    };
    put(gds_service::soft_prop_serialization::ser_header_range_entries::magic_value);
    // The size covers what follows it: the id, the 2-byte length and 15 bytes of data. The section
    // agrees with itself, so the one thing that does not fit is the entry's length against the 16
    // bytes of the field.
    put(std::uint32_t{8 + 2 + 15});
    put(gds_service::soft_prop_serialization::make_entry_id("TonemappingInternalState"));
    put(std::uint16_t{15});
    section.resize(section.size() + 15, std::byte{0x11});
    // With the automatic on, a state would not be restored in any case, so it is off here to leave
    // the size as the ground for refusal.
    fields.tone_mapping_auto = 0;
    log_capture capture;
    serializer.deserialize_range_entries_blob_from_span(section);
    // Still the restored 0x5A and not the 0x11 of the entry, so nothing of the short state was
    // copied.
    EXPECT_EQ(fields.tone_mapping_internal_state[0], 0x5A);
    EXPECT_NE(capture.text().find("Invalid value for TonemappingInternalState"), std::string::npos) << capture.text();
}

// A camera whose manifest lists its description twice (plain and zipped): two served documents.
class two_document_camera final : public gds_service::device_with_software_props_base {
public:
    // The base receives its block and the empty factory set first, and xml_ is filled only
    // afterwards. The document therefore has to be assembled after construction, when the list is
    // set up, and not from the base's constructor. A failed block creation surfaces through
    // value().
    explicit two_document_camera(std::string xml)
        : device_with_software_props_base("two documents",
                                          gds_service::device_property_block::create("orv-test", "twice").value(),
                                          no_factories()),
          xml_(std::move(xml))
    {
    }
    // The thread has to end while this object is still whole: after this body, xml_ and the
    // overrides of this class are gone, and the base's destructor would be too late to stop a
    // thread that may use them.
    ~two_document_camera() override { stop_notify_thread(); }
    gds_ipc_interface::device_info get_device_info() const override { return {}; }
    std::string_view get_log_id() const override { return "|two documents|"; }
    // The device behind the base answers any read with zeros at full length and accepts any write
    // without keeping it. Values the test finds again can therefore only have come from the
    // property block.
    expected<std::uint64_t> read(std::uint64_t, std::span<std::byte> buffer, std::uint32_t, std::uint64_t) override
    {
        std::ranges::fill(buffer, std::byte{0});
        return buffer.size();
    }
    expected<std::uint64_t> write(std::uint64_t, std::span<const std::byte> data, std::uint32_t,
                                  std::uint64_t) override
    {
        return data.size();
    }

protected:
    std::error_code set_actual_device_mode(gds_service::access_mode) override { return {}; }
    std::error_code init_genicam_url_info_list() override
    {
        // The same text is assembled twice, giving two documents at addresses of their own. The
        // first error ends the loop and becomes the result of the whole initialisation.
        const auto* data = reinterpret_cast<const std::byte*>(xml_.data());
        for (int copy = 0; copy < 2; ++copy)
            if (auto error = assemble_device_document({data, data + xml_.size()}, {1, 1, 1, 0, 0}))
                return error;
        return {};
    }

private:
    std::string xml_;
};

std::uint16_t fixed_record_count(const std::vector<std::byte>& blob)
{
    // Joins bytes 6 and 7 with the low byte first: 05 01 gives 5 + 1 * 256 = 261. A blob shorter
    // than eight bytes makes at() throw instead of reading past the end.
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(blob.at(6)) |
                                      (std::to_integer<unsigned>(blob.at(7)) << 8));
}

TEST_F(software_image_controls_test, a_second_document_serves_the_controls_but_saves_nothing_twice)
{
    const std::string text = camera_xml({bayer_rg8, mono8});
    colour_camera once(text, no_factories());
    // Called for its effect: the document is assembled and its controls are set up before this
    // camera's serializer is used as the measure further down.
    ASSERT_TRUE(once.get_url_info_list().has_value());
    two_document_camera twice(text);
    const auto list = twice.get_url_info_list();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);

    // Both documents hold the controls, over the same block fields.
    for (const auto& info : *list) {
        auto served = twice.read_mem(info.register_address, info.file_size, 0, 0);
        ASSERT_TRUE(served.has_value());
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_buffer(served->data(), served->size()));
        const auto gamma_node = xml.document_element().find_child_by_attribute("Name", "SoftwareGammaRegister");
        ASSERT_TRUE(gamma_node);
        // Taken from the document at hand, since each one has its own register address for Gamma.
        const std::uint64_t address = std::stoull(gamma_node.child("Address").text().get(), nullptr, 0);
        ASSERT_TRUE(twice.write_mem(address, bytes_of(1.5F), 0, 0).has_value());
        EXPECT_EQ(twice.property_block()->field(&gds_service::device_property_fields::gamma).load(), 1.5F);
        // Puts the value back to 1.0, so that the 1.5 written through the second document is again
        // a visible change and not what the first one left behind.
        ASSERT_TRUE(twice.write_mem(address, bytes_of(1.0F), 0, 0).has_value());
    }

    const auto blob = twice.serializer().serialize_to_blob();
    // Guards the comparison below, which two blobs without any records would also pass. The count
    // is compared with that of a camera with a single document, so a setting registered once per
    // document would show as a higher number.
    EXPECT_GT(fixed_record_count(blob), 0u);
    EXPECT_EQ(fixed_record_count(blob), fixed_record_count(once.serializer().serialize_to_blob()));
    // Resetting reaches the colour transformation that lives with the device.
    gds_service_test::block_client_view client(*twice.property_block());
    auto& fields = client.fields();
    // Both fields are moved away from their defaults first, so the 1.0 and the 0 found after the
    // reset must come from the reset itself.
    fields.color_transformation_matrix[0] = 2.0F;
    fields.contrast = 50;
    twice.serializer().reset_to_defaults("Default");
    EXPECT_EQ(fields.color_transformation_matrix[0], 1.0F);
    EXPECT_EQ(fields.contrast, 0);
    // One property is counted although two documents were assembled.
    EXPECT_EQ(twice.software_property_count(), 1u);
}

TEST(nested_expression_rule, finds_an_expression_that_uses_another)
{
    pugi::xml_document xml;
    // Three cases in one text. Chained must be found, but only for v1, since its Formula may use
    // v1. Flat must not be: X.Min is a variable, 0x1F a number, and only the Formula combines a
    // and b. Grouped lies one level deeper and writes x+1 without spaces, so it needs both the
    // deep search and the splitting at operators.
    ASSERT_TRUE(xml.load_string(R"(<RegisterDescription>
        <IntSwissKnife Name="Chained"><Expression Name="v0">(F = 1) ? 1 : 0</Expression>
          <Expression Name="v1">(F = 2) ? 1 : v0</Expression><Formula>v1</Formula></IntSwissKnife>
        <SwissKnife Name="Flat"><Expression Name="a">X.Min + 0x1F</Expression><Expression Name="b">Y * 2</Expression>
          <Formula>a + b</Formula></SwissKnife>
        <Group><Converter Name="Grouped"><Expression Name="x">1</Expression><Expression Name="y">x+1</Expression>
        </Converter></Group></RegisterDescription>)"));
    EXPECT_EQ(nested_expressions(xml), (names{"Chained.v1 uses v0", "Grouped.y uses x"}));
}

// A file-access register whose address formula, declared inside it, reads
// the file selector (an Enumeration), as some cameras' are.
constexpr std::string_view file_size_register = R"(
    <Enumeration Name="FileSelector"><EnumEntry Name="UserSet1"><Value>1</Value></EnumEntry>
      <EnumEntry Name="UserSet2"><Value>2</Value></EnumEntry><Value>1</Value></Enumeration>
    <IntReg Name="FileSize"><Address>0x300</Address>
      <IntSwissKnife Name="RegFileSize_Offset"><pVariable Name="SEL">FileSelector</pVariable>
        <Formula>SEL * 4</Formula></IntSwissKnife>
      <Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>
      <Endianess>LittleEndian</Endianess></IntReg>)";

TEST_F(software_image_controls_test, formulas_inside_registers_read_integer_variables)
{
    const std::string text = camera_xml({mono8}, file_size_register);
    colour_camera camera(text, no_factories());
    const served_document served = serve(camera, text);
    // The formula is declared inside the register and is not a top-level node, so node() cannot
    // find it by its own name and the way leads through FileSize.
    const pugi::xml_node variable = served.node("FileSize").child("IntSwissKnife").child("pVariable");
    ASSERT_TRUE(variable);
    const pugi::xml_node target = served.node(variable.text().get());
    // In the camera's text the variable names an Enumeration. In the served one it must name an
    // Integer, and that Integer has to give the selector's value of 1, so SEL * 4 still comes to
    // 4.
    EXPECT_STREQ(target.name(), "Integer") << variable.text().get();
    EXPECT_STREQ(target.child("Value").text().get(), "1");
}

// Every document the service serves for the cameras the tests know (the
// fixture cameras, the emulated USB camera, the real cameras' descriptions),
// with the software features alone and with the automatics and processed
// formats too, keeps to the rules of every evaluator (no nested Expression;
// formula variables only from Integer and Float nodes, which a Boolean or an
// Enumeration is not, also where the camera's own formulas named one) and
// loads in our parser.
TEST_F(software_image_controls_test, served_formulas_keep_to_every_evaluators_rules)
{
    std::vector<std::pair<std::string, std::string>> cameras;
    for (const fixture_row& row : fixture_rows())
        cameras.emplace_back(row.name, camera_xml(row.formats, row.own_nodes));
    cameras.emplace_back("emulated USB camera", usb_camera::make_genicam_xml(usb_camera::camera_options{}));
    usb_camera::camera_options polarized;
    polarized.pixel_format = usb_camera::u3v::pixel_format::polarized_mono8;
    cameras.emplace_back("emulated polarization camera", usb_camera::make_genicam_xml(polarized));
    cameras.emplace_back("address formulas inside registers", camera_xml({mono8}, file_size_register));
    for (const char* file : {"Basler-a2A2600-20gmBAS.xml", "Basler-acA1300-30gm.xml", "Basler-acA2440-20gm.xml",
                             "FLIR-BFS-U3-161S7M.xml"}) {
        // The folder is fixed when the tests are built. A description that cannot be read fails
        // the test and is not skipped, so a build without the shared data cannot pass by checking
        // fewer cameras.
        const auto bytes = gds_helper::read_file(std::filesystem::path(GENICAM_REAL_DESCRIPTIONS_DIR) / file);
        ASSERT_TRUE(bytes) << file << " (configure with -DORV_SHARED_DATA_DIR=<the shared data folder>)";
        cameras.emplace_back(file, std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    // Each camera is served twice, since the larger factory set adds nodes and formulas that the
    // empty one never brings in.
    for (const auto* factories : {&no_factories(), &gds_service::software_prop::default_software_prop_factories()}) {
        for (const auto& [name, text] : cameras) {
            SCOPED_TRACE(name + (factories == &no_factories() ? "" : " with every software feature"));
            colour_camera camera(text, *factories);
            const served_document served = serve(camera, text);
            ASSERT_FALSE(served.text.empty());
            // The two rules are checked on the XML itself because loading alone is no proof of
            // them: a parser may accept a form that another evaluator refuses.
            EXPECT_EQ(nested_expressions(served.xml), names{});
            EXPECT_EQ(genicam_gen::non_integer_formula_variables(served.xml), names{});
            auto document = GenICam::create_genicam_doc(served.text, 0);
            EXPECT_NE(document, nullptr);
        }
    }
}

// The switches' Booleans reach formulas through their registers.
TEST_F(software_image_controls_test, availability_formulas_read_the_switch_registers)
{
    // Returns a copy of the text because callers pass a temporary document that is gone at the end
    // of their statement. An unknown knife or variable gives an empty string, which matches no
    // expected register.
    const auto variable_target = [](const served_document& served, std::string_view knife, std::string_view name) {
        for (auto variable : served.node(knife).children("pVariable"))
            if (variable.attribute("Name").value() == name)
                return std::string(variable.text().get());
        return std::string();
    };
    const std::string mono = camera_xml({mono8});
    colour_camera mono_camera(mono, no_factories());
    // The variable keeps the switch's name, so the formula text is unchanged; only the node it
    // reads is the register in place of the Boolean.
    EXPECT_EQ(variable_target(serve(mono_camera, mono), "IsColorOrMonoTransformAvailable", "SoftwareTransformEnable"),
              "SoftwareTransformEnableRegister");
    usb_camera::camera_options options;
    options.pixel_format = usb_camera::u3v::pixel_format::polarized_mono8;
    const std::string polarized = usb_camera::make_genicam_xml(options);
    // Served with the default factories, because the formula examined here belongs to the
    // processed pixel formats, which the empty set does not provide.
    colour_camera polarized_camera(polarized, gds_service::software_prop::default_software_prop_factories());
    EXPECT_EQ(variable_target(serve(polarized_camera, polarized), "ProcessedPixelFormatsEnable_NotAvailable", "val"),
              "ProcessedPixelFormatsEnableRegister");
}

// The same controls as ever on a Mono8 camera, read through the served
// document as a client would; a PixelFormat register value that no entry
// lists still evaluates (to "not available").
TEST_F(software_image_controls_test, a_mono8_camera_offers_its_controls_while_the_transform_is_on)
{
    const std::string text = camera_xml({mono8, mono16});
    colour_camera camera(text, no_factories());
    auto client = software_prop_test::open_served_client(camera);
    ASSERT_NE(client.document, nullptr) << client.log;
    // Writes the register and not the enumeration, since the test also needs a value for which the
    // enumeration has no entry.
    const auto set_pixel_format = [&](std::uint32_t code) {
        ASSERT_FALSE(client.node<GenICam::IInteger>("PixelFormatReg").set_val(code, 0));
    };
    const std::vector<std::string> controls{"Gamma",           "Contrast",         "Sharpness",
                                            "Denoise",         "ToneMappingEnable", "ToneMappingAuto",
                                            "ToneMappingIntensity", "ToneMappingGlobalBrightness"};
    // Keeps the expected<bool> of each control as it is, so a formula that fails to evaluate
    // differs from one that evaluates to false. The unlisted pixel format below depends on that
    // difference.
    const auto availability = [&] {
        std::vector<GenICam::expected<bool>> all;
        for (const auto& name : controls)
            all.push_back(client.document->find_node(name)->check_available(0));
        return all;
    };
    const auto all_are = [&](bool available) { return std::vector<GenICam::expected<bool>>(controls.size(), available); };

    set_pixel_format(mono8);
    auto& enable = client.node<GenICam::IBoolean>("SoftwareTransformEnable");
    ASSERT_FALSE(enable.set_val(true, 0));
    EXPECT_EQ(availability(), all_are(true));
    ASSERT_FALSE(enable.set_val(false, 0));
    EXPECT_EQ(availability(), all_are(false));

    // The transform is switched on again before the unlisted code is written, so the controls can
    // only be unavailable because of the pixel format.
    ASSERT_FALSE(enable.set_val(true, 0));
    set_pixel_format(0x12345678);
    EXPECT_FALSE(client.node<GenICam::IEnumeration>("PixelFormat").get_selected_entry(0)) << "no entry has the value";
    EXPECT_EQ(availability(), all_are(false));
    // Going back to a listed code makes the controls available again, so the unlisted value left
    // no lasting state in the document. It also covers the second term of the Mono formula.
    set_pixel_format(mono16);
    EXPECT_EQ(availability(), all_are(true));
}

} // namespace
