// The GenTL reference descriptions: each loads in our GenICam parser without a
// warning, holds the standard category tree the module descriptions file
// their features under, and answers the builder's lookups.
#include "gentl_producer/ReferenceDocument.h"
#include "genicam_parser/create_genicam_doc.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GenTL::Producer::Util;

// One row of expectations for one module. The name becomes the suffix of the test name, and
// root_categories must follow the order of the document because the whole list is compared.
struct module_case {
    const char* name;
    ModuleKind kind;
    const char* port;
    std::vector<std::string> root_categories;
    /// (category, member) pairs that must be filed so.
    std::vector<std::pair<std::string, std::string>> memberships;
};

// Each TEST_P below runs once for every module_case in the table further down.
class reference_documents : public ::testing::TestWithParam<module_case> {};

TEST_P(reference_documents, load_in_the_parser_without_a_warning)
{
    const ReferenceDocumentText& text = reference_document_text(GetParam().kind);
    // The capture has to exist before the parser runs, or warnings from loading would be missed.
    const genicam_test::log_capture log;
    const auto document = GenICam::create_genicam_doc(std::string_view(text.text, text.size), 0);
    ASSERT_NE(document, nullptr);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

TEST_P(reference_documents, hold_the_standard_category_tree)
{
    const ReferenceDocument reference(reference_document_text(GetParam().kind));
    ASSERT_TRUE(reference.root());
    const auto root = reference.read<genicam_gen::Category>("Root");
    ASSERT_TRUE(root);
    std::vector<std::string> listed;
    for (const auto& member : root->pFeature)
        listed.push_back(member.name);
    // Comparing whole lists catches a missing, an additional and a misplaced category alike.
    EXPECT_EQ(listed, GetParam().root_categories);
    // An empty string means that no category lists the element. That is right for Root, the top of
    // the tree, and for the port.
    EXPECT_EQ(reference.parent_category("Root"), "");
    EXPECT_TRUE(reference.find("Port", GetParam().port));
    EXPECT_EQ(reference.parent_category(GetParam().port), "") << "no category lists the port";
    // Looks up from the member to its category. In the system document, for instance, TLVendorName
    // must lead to SystemInformation.
    for (const auto& [category, member] : GetParam().memberships)
        EXPECT_EQ(reference.parent_category(member), category) << member;
    for (const std::string& category : GetParam().root_categories)
        EXPECT_EQ(reference.parent_category(category), "Root") << category;
}

TEST_P(reference_documents, every_element_is_standard_and_every_feature_filed_once)
{
    const ReferenceDocument reference(reference_document_text(GetParam().kind));
    // Names are collected across all groups first, because a duplicate may sit in a different
    // group from its twin.
    std::vector<std::string> names;
    for (pugi::xml_node group : reference.root().children()) {
        ASSERT_STREQ(group.name(), "Group") << "only groups below the root";
        for (pugi::xml_node element : group.children()) {
            EXPECT_STREQ(element.attribute("NameSpace").value(), "Standard") << element.attribute("Name").value();
            names.emplace_back(element.attribute("Name").value());
        }
    }
    for (const std::string& name : names) {
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name << " is not unique";
        // In the system document only Root and TLPort may be without a category. Any other name
        // that no category lists would be a feature that cannot be reached from the root.
        const bool is_root_or_port = name == "Root" || name == GetParam().port;
        // Comparing the two truth values tests both directions: these two elements must have no
        // parent, and all others must have one.
        EXPECT_EQ(reference.parent_category(name).empty(), is_root_or_port) << name;
    }
}

// The memberships are samples, not the full content of a document. The function at the end names
// each run after its module, so a failure reads like
// table/reference_documents.hold_the_standard_category_tree/device. GoogleTest needs these names
// to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    table, reference_documents,
    ::testing::Values(
        module_case{"system", ModuleKind::System, "TLPort",
                    {"SystemInformation", "InterfaceEnumeration", "EventControl"},
                    {{"SystemInformation", "TLVendorName"},
                     {"SystemInformation", "TLType"},
                     {"SystemInformation", "GenTLSFNCVersionMinor"},
                     {"InterfaceEnumeration", "InterfaceSelector"},
                     {"InterfaceEnumeration", "GevInterfaceDefaultGateway"},
                     {"EventControl", "EventInterfaceListChangedData"},
                     {"EventInterfaceListChangedData", "EventInterfaceListChanged"}}},
        module_case{"interface", ModuleKind::Interface, "InterfacePort",
                    {"InterfaceInformation", "DeviceEnumeration", "ActionControl", "EventControl"},
                    {{"InterfaceInformation", "InterfaceType"},
                     {"DeviceEnumeration", "DeviceSelector"},
                     {"DeviceEnumeration", "DeviceAccessStatus"},
                     {"EventControl", "EventInterfaceLostData"},
                     {"EventDeviceListChangedData", "EventDeviceListChanged"}}},
        module_case{"device", ModuleKind::Device, "DevicePort",
                    {"DeviceInformation", "DeviceControl", "StreamEnumeration", "EventControl"},
                    {{"DeviceInformation", "DeviceType"},
                     {"DeviceInformation", "DeviceEndianessMechanism"},
                     {"DeviceControl", "LinkCommandTimeout"},
                     {"StreamEnumeration", "StreamSelector"},
                     {"EventDeviceLostData", "EventDeviceLost"}}},
        module_case{"datastream", ModuleKind::DataStream, "StreamPort",
                    {"StreamInformation", "DeviceStreamChannelControl", "BufferHandlingControl", "EventControl"},
                    {{"StreamInformation", "StreamType"},
                     {"BufferHandlingControl", "StreamBufferHandlingMode"},
                     {"BufferHandlingControl", "PayloadSize"},
                     {"EventControl", "EventNewBufferDataData"},
                     {"EventBuffersDiscardedData", "EventBuffersDiscarded"}}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(reference_lookups, find_elements_by_kind_and_read_them)
{
    // A lookup takes both the element kind and the name, and both must match. The reference text
    // holds only standard features, so a vendor's own name finds nothing and has no parent
    // category.
    const ReferenceDocument system(reference_document_text(ModuleKind::System));
    EXPECT_TRUE(system.find("String", "TLVendorName"));
    EXPECT_FALSE(system.find("Integer", "TLVendorName")) << "an element of another kind is passed over";
    EXPECT_FALSE(system.find("String", "VendorSpecificFeature"));
    EXPECT_EQ(system.parent_category("VendorSpecificFeature"), "");

    // read() turns the XML element into the typed node asked for, here with its enumeration
    // entries.
    const auto type = system.read<genicam_gen::Enumeration>("TLType");
    ASSERT_TRUE(type);
    bool usb3 = false;
    bool gige = false;
    for (const auto& entry : type->EnumEntries) {
        // Name and value must match within the same entry. The flags accumulate over the loop, so
        // the order of the entries does not matter.
        usb3 = usb3 || (entry.Name == "USB3Vision" && entry.Value == 4);
        gige = gige || (entry.Name == "GigEVision" && entry.Value == 0);
    }
    EXPECT_TRUE(usb3);
    EXPECT_TRUE(gige);

    const auto selector = system.read<genicam_gen::Integer>("InterfaceSelector");
    ASSERT_TRUE(selector);
    // Checks that links to other features survive the conversion. An empty list would mean that
    // the selector selects nothing.
    EXPECT_FALSE(selector->pSelected.empty());
    const auto vendor = system.read<genicam_gen::String>("TLVendorName");
    ASSERT_TRUE(vendor);
    EXPECT_FALSE(vendor->ToolTip.empty());

    const ReferenceDocument device(reference_document_text(ModuleKind::Device));
    const auto endianess = device.read<genicam_gen::Enumeration>("DeviceEndianessMechanism");
    ASSERT_TRUE(endianess);
    bool standard = false;
    for (const auto& entry : endianess->EnumEntries)
        standard = standard || (entry.Name == "Standard" && entry.Value == 1);
    EXPECT_TRUE(standard);
}

TEST(reference_lookups, a_text_that_does_not_parse_finds_nothing)
{
    // Both elements are left open, so parsing fails after Root has already been read. pugixml can
    // keep such a partial tree, yet every lookup here must behave as if the document were empty.
    const std::string broken = "<RegisterDescription><Category Name=\"Root\">";
    const ReferenceDocument reference(broken.data(), broken.size());
    EXPECT_FALSE(reference.root());
    EXPECT_FALSE(reference.find("Category", "Root"));
    EXPECT_EQ(reference.parent_category("Anything"), "");
    EXPECT_FALSE(reference.read<genicam_gen::Category>("Root"));
    // A null text of length 0 is accepted and gives an empty document too.
    const ReferenceDocument none(nullptr, 0);
    EXPECT_FALSE(none.root());
}

} // namespace
