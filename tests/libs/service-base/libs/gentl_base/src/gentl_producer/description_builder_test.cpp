// The module description builder: reference copies filed under their standard
// categories, registers packed in the register map, access modes, constants,
// the header, finish with its URL and the document register, and the merge.
#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/GenApiInterfaceBuilder.h"
#include "genicam_gen/local_url.h"
#include "genicam_parser/create_genicam_doc.h"

#include "support/log_capture.h"
#include "trace_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer::Util;

// Expected register addresses below are worked out from this value, so the first register sits at
// 0x0A120000 itself.
constexpr uint64_t system_start = 0x0A120000;
// Passed to finish as the place of the document text. It shows up again in the URL as F0000000, in
// hex without a prefix.
constexpr uint64_t document_address = 0xF0000000;

// GoogleTest builds a fresh fixture for each test, so each one starts with an empty map and its
// first register lands on system_start again.
class description_builder : public ::testing::Test {
protected:
    // The builder works on the fixture's map, which is why tests can read the result from
    // map.document_text() after finish. Two builders made in one test would share that map and its
    // addresses.
    GenApiInterfaceBuilder make(DocumentIdentity identity = {"Test Vendor", "TestModel", "A test module"})
    {
        const ReferenceDocumentText& reference = reference_document_text(ModuleKind::System);
        return GenApiInterfaceBuilder(map, reference.text, reference.size, "TLPort", std::move(identity));
    }

    // Gives an empty list both for a category that does not exist and for one without members. A
    // test that needs to tell these apart asks builder.document() directly.
    static std::vector<std::string> members(GenApiInterfaceBuilder& builder, std::string_view category)
    {
        std::vector<std::string> names;
        if (const auto* found = builder.document().find<genicam_gen::Category>(category))
            for (const auto& member : found->pFeature)
                names.push_back(member.name);
        return names;
    }

    // Clears the whole buffer first, so what follows the text reads as zeros: with a 256-byte
    // register, 11 characters are copied and 245 zero bytes remain. A buffer shorter than the text
    // gets a cut text without a terminator.
    static Error constant_reader(char* buffer, size_t size)
    {
        const char text[] = "Test Vendor";
        std::memset(buffer, 0, size);
        std::memcpy(buffer, text, std::min(size, sizeof text - 1));
        return {};
    }

    RegisterMap map{system_start};
};

TEST_F(description_builder, starts_with_the_reference_port)
{
    auto builder = make();
    EXPECT_EQ(builder.port_name(), "TLPort");
    const auto* port = builder.document().find<genicam_gen::Port>("TLPort");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->Visibility, GenICam::Visibility_t::Invisible) << "copied from the reference";
}

TEST_F(description_builder, a_standard_feature_lands_in_its_category_chain_with_its_register)
{
    auto builder = make();
    // One call makes two nodes: the feature itself, whose value is a link, and a register named
    // after the feature with "Register" appended. The length of 256 goes to the register.
    auto& feature = builder.add_string_feature("TLVendorName", 256, constant_reader);
    EXPECT_FALSE(feature.ToolTip.empty()) << "standard texts come with the reference copy";
    EXPECT_TRUE(feature.Value.is_link());
    EXPECT_EQ(feature.Value.link.name, "TLVendorNameRegister");
    const auto* reg = builder.document().find<genicam_gen::StringReg>("TLVendorNameRegister");
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->Address, std::vector<int64_t>{static_cast<int64_t>(system_start)});
    EXPECT_EQ(reg->Length.Value, 256u);
    EXPECT_EQ(reg->AccessMode, GenICam::Access_t::RO);
    EXPECT_EQ(reg->pPort.name, "TLPort");
    // Root names three categories although only SystemInformation has been built so far. The other
    // names point at nothing until finish prunes them, as the last check here shows for
    // InterfaceEnumeration.
    EXPECT_EQ(members(builder, "Root"), (std::vector<std::string>{"SystemInformation", "InterfaceEnumeration", "EventControl"}))
        << "the whole reference list enters with the first member";
    ASSERT_NE(builder.document().find<genicam_gen::Category>("SystemInformation"), nullptr);
    EXPECT_EQ(builder.document().find<genicam_gen::Category>("InterfaceEnumeration"), nullptr);
}

TEST_F(description_builder, members_keep_the_standard_order_and_unused_ones_are_pruned)
{
    auto builder = make();
    // Added in the opposite order to the one expected below, so the test fails if members were
    // filed in call order instead of the order of the reference.
    builder.add_integer_constant("GenTLVersionMinor", 5);
    builder.add_string_feature("TLVendorName", 256, constant_reader);
    // Pruning is the work of finish: with a single standard member Root still lists three
    // categories before it, and afterwards only the one that is in use.
    builder.finish(document_address);
    EXPECT_EQ(members(builder, "SystemInformation"), (std::vector<std::string>{"TLVendorName", "GenTLVersionMinor"}));
    EXPECT_EQ(members(builder, "Root"), (std::vector<std::string>{"SystemInformation"}));
}

TEST_F(description_builder, an_unknown_feature_is_a_bare_node_in_no_category)
{
    auto builder = make();
    auto& feature = builder.add_integer_feature_uint32("VendorCounter", [](uint32_t& v) {
        v = 7;
        return Error{};
    });
    EXPECT_TRUE(feature.ToolTip.empty());
    // Not even Root exists, because the category chain is brought in by a standard feature and
    // this name is not in the reference.
    EXPECT_EQ(builder.document().find<genicam_gen::Category>("Root"), nullptr);
    // Nothing was copied or set for this node, so the 1 checked next is what a new command writes
    // by default.
    auto& command = builder.get_or_add_node<genicam_gen::Command>("VendorCommand");
    EXPECT_EQ(command.CommandValue.Value, 1);
}

TEST_F(description_builder, access_modes_follow_the_functions_given)
{
    auto builder = make();
    const auto getter = [](uint32_t&) { return Error{}; };
    const auto setter = [](uint32_t) { return Error{}; };
    EXPECT_EQ(builder.add_read_write_uint32("Both", getter, setter).AccessMode, GenICam::Access_t::RW);
    EXPECT_EQ(builder.add_read_write_uint32("GetterOnly", getter, {}).AccessMode, GenICam::Access_t::RO);
    EXPECT_EQ(builder.add_read_write_uint32("SetterOnly", {}, setter).AccessMode, GenICam::Access_t::WO);
    // With neither function the register is still declared read-only, so the mode alone does not
    // prove that a getter exists.
    EXPECT_EQ(builder.add_read_write_uint32("Neither", {}, {}).AccessMode, GenICam::Access_t::RO);
    EXPECT_EQ(builder.add_command("Run", [] { return Error{}; }).AccessMode, GenICam::Access_t::WO);
}

TEST_F(description_builder, registers_are_packed_from_the_start_address)
{
    auto builder = make();
    bool flag = false;
    uint64_t wide = 0;
    auto& first = builder.add_value_ref_bool("Flag", flag, {});
    auto& second = builder.add_value_ref_uint64("Wide", wide, {});
    EXPECT_EQ(first.Address.front(), static_cast<int64_t>(system_start));
    // The bool takes 4 bytes and the 64-bit value 8, with no padding in between. Wide therefore
    // starts at 0x0A120004, which is not a multiple of 8, and the next free address is 0x0A12000C.
    EXPECT_EQ(second.Address.front(), static_cast<int64_t>(system_start + 4));
    EXPECT_EQ(map.next_free_address(), system_start + 12);
    EXPECT_EQ(second.Sign, GenICam::Sign_t::Unsigned);
    // The register reads a variable that program code can change without any write through the
    // node, so a cached value could be stale.
    EXPECT_EQ(second.Cachable, GenICam::CachingMode_t::NoCache);
}

TEST_F(description_builder, the_same_feature_twice_gives_two_nodes)
{
    auto builder = make();
    const auto getter = [](uint64_t&) { return Error{}; };
    builder.add_integer_feature_uint64("Twice", getter);
    builder.add_integer_feature_uint64("Twice", getter);
    const std::string url = builder.finish(document_address);
    const std::string& text = map.document_text();
    size_t count = 0;
    // Counted in the published text, since a lookup by name yields a single node and would hide
    // the second. The closing quote in the pattern keeps longer names from matching, and at + 1
    // steps past the current hit.
    for (size_t at = text.find("<IntReg Name=\"TwiceRegister\""); at != std::string::npos;
         at = text.find("<IntReg Name=\"TwiceRegister\"", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(description_builder, enumeration_constants_keep_one_entry)
{
    auto builder = make();
    // A name known to the reference keeps its standard number, here 4, while the other entries of
    // the enumeration are dropped. StreamKind below is unknown, so its only entry is numbered 0.
    auto& usb = builder.set_enumeration_constant("TLType", "USB3Vision");
    ASSERT_EQ(usb.EnumEntries.size(), 1u);
    EXPECT_EQ(usb.EnumEntries[0].Value, 4);
    EXPECT_EQ(usb.Value.Value, 4);
    EXPECT_EQ(usb.ImposedAccessMode, GenICam::Access_t::RO);
    auto& other = builder.set_enumeration_constant("StreamKind", "Special");
    ASSERT_EQ(other.EnumEntries.size(), 1u);
    EXPECT_EQ(other.EnumEntries[0].Name, "Special");
    EXPECT_EQ(other.EnumEntries[0].Value, 0);
    EXPECT_EQ(other.Value.Value, 0);
}

TEST_F(description_builder, a_command_feature_returns_its_register)
{
    auto builder = make();
    int runs = 0;
    // The returned reference is the register, not the command node, which gives the caller the
    // address to write to. The command node links to it by name.
    auto& reg = builder.add_command_feature("InterfaceUpdateList", [&] {
        ++runs;
        return Error{};
    });
    EXPECT_EQ(reg.Name, "InterfaceUpdateListRegister");
    const auto* command = builder.document().find<genicam_gen::Command>("InterfaceUpdateList");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->Value.link.name, "InterfaceUpdateListRegister");
    const char byte = 1;
    size_t size = 1;
    // Writing to the register's address is what runs the function, and a single byte is enough.
    // The document stores addresses signed and the map takes them unsigned, hence the cast.
    ASSERT_EQ(map.write(static_cast<uint64_t>(reg.Address.front()), &byte, &size).code, 0);
    EXPECT_EQ(runs, 1);
}

TEST_F(description_builder, the_header_makes_names_xml_safe)
{
    // A name must not start with a digit or hold spaces or dots: "3D cam" gets a leading z and an
    // underscore, and "ACME Corp." becomes ACME_Corp_. The third text is empty, so the tooltip
    // falls back to the model name.
    auto builder = make({"ACME Corp.", "3D cam", ""});
    builder.finish(document_address);
    const std::string& text = map.document_text();
    EXPECT_NE(text.find("ModelName=\"z3D_cam\""), std::string::npos) << text.substr(0, 600);
    EXPECT_NE(text.find("VendorName=\"ACME_Corp_\""), std::string::npos);
    EXPECT_NE(text.find("ToolTip=\"3D cam\""), std::string::npos) << "the unsanitized model name";
    EXPECT_NE(text.find("ProductGuid=\"C8DD6F1C-A5F0-420C-A3FC-E95F877B734E\""), std::string::npos);
    EXPECT_NE(text.find("VersionGuid=\"E8B31BCB-7E97-42C8-90A6-40746A49B549\""), std::string::npos);
}

TEST_F(description_builder, finish_publishes_the_text_under_its_local_url)
{
    // Pins the hash to a fixed result. The URL check below calls the same function for its
    // expected text and would not notice if the algorithm changed.
    EXPECT_EQ(fmt::format("{:X}", genicam_gen::local_url_hash("abc")), "32D82BF8ED3DBA39");
    auto builder = make();
    builder.add_string_feature("TLVendorName", 256, constant_reader);
    builder.add_integer_feature_uint32("GenTLVersionMajor", [](uint32_t& v) {
        v = 1;
        return Error{};
    });
    const std::string url = builder.finish(document_address);
    const std::string& text = map.document_text();
    // The URL is made of the port name, the hash of the text, the address and the length in bytes,
    // the last three in upper-case hex. A change to the text after finish would make both hash and
    // length wrong.
    EXPECT_EQ(url, fmt::format("local:TLPort_{:X}.xml;F0000000;{:X}?SchemaVersion=1.1.0",
                               genicam_gen::local_url_hash(text), text.size()));
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\"?>"));

    std::string read_back(text.size(), '\0');
    size_t size = read_back.size();
    ASSERT_EQ(map.read(document_address, read_back.data(), &size).code, 0);
    EXPECT_EQ(read_back, text);

    // The document loads in our parser and its features read through the map.
    const genicam_test::log_capture log;
    auto document = GenICam::create_genicam_doc(text, 0);
    ASSERT_NE(document, nullptr);
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

TEST_F(description_builder, a_merge_that_does_not_parse_keeps_the_generated_document)
{
    gentl_test::trace_capture capture("general", 0, "%l %v");
    GenTL::Producer::set_loggers(capture.logger(), nullptr);
    auto builder = make();
    builder.add_integer_constant("GenTLVersionMinor", 5);
    // Has to be set before finish, which does the merging and then publishes the outcome.
    builder.merge_xml = "<not xml";
    const std::string url = builder.finish(document_address);
    EXPECT_NE(map.document_text().find("GenTLVersionMinor"), std::string::npos);
    // The length is the last field before the question mark, so a zero length would read ";0?". A
    // length such as 1A0 gives ";1A0?" and does not match.
    EXPECT_EQ(url.find(";0?"), std::string::npos) << "never published as an empty document";
    EXPECT_EQ(capture.lines().size(), 1u);
    // The loggers are global, so they are taken out again before the capture goes. The checks
    // above are EXPECT and do not return early, so this line is reached even when one fails.
    GenTL::Producer::set_loggers(nullptr, nullptr);
}

TEST_F(description_builder, a_merged_document_adds_its_nodes)
{
    auto builder = make();
    builder.add_integer_constant("GenTLVersionMinor", 5);
    builder.merge_xml = "<RegisterDescription><Integer Name=\"ServiceFeature\"><Value>3</Value></Integer>"
                        "</RegisterDescription>";
    builder.finish(document_address);
    EXPECT_NE(map.document_text().find("ServiceFeature"), std::string::npos);
}

} // namespace
