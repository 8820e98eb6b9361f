// Generation of a document's text and port registry, merging into a camera's
// description, the root category, look-ups that fall back to the XML, the
// local URL with its fixed hash, and writing the text to a file.
#include "genicam_gen/document_registry_generator.h"
#include "genicam_gen/local_url.h"
#include "genicam_gen/xml_serialize.h"
#include "xml_test_util.h"

#include "gds_helper/file_io.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace genicam_gen;
using genicam_gen::test::load;
using genicam_gen::test::print_raw;

// The buffer is cut down to the count the registry reports, so a short read shows up as a shorter
// result and not as trailing zero bytes. The outcome has two layers: it is empty when nothing
// serves the address, and otherwise holds an error code that must be clear. EXPECT is used because
// ASSERT cannot return from a function that has a result.
std::vector<std::byte> read_bytes(const document_port_registry& registry, std::uint64_t address, std::size_t size)
{
    std::vector<std::byte> buffer(size);
    std::uint64_t count = 0;
    const auto outcome = registry.read(address, buffer, count);
    EXPECT_TRUE(outcome && !*outcome) << "read at " << address;
    buffer.resize(count);
    return buffer;
}

// The size is passed along with the pointer, so a zero byte inside the data would not end the text
// early.
std::string as_text(const std::vector<std::byte>& data)
{
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Sets a name and a length and no more. Address and port are filled in on the stored node once it
// is bound through the register map, so bind the reference that add returns, not this temporary.
IntReg int_reg(std::string name, std::uint64_t length)
{
    IntReg node;
    node.Name = std::move(name);
    set_default_length(node, length);
    return node;
}

// With the base at 0x100, two registers of 4 bytes take 0x100 and 0x104, which puts the text at
// 0x108. The text is an entry like the registers, hence three entries, and its length is the exact
// size of the text without padding.
TEST(document_generation, places_the_text_after_the_last_register_and_serves_it_exactly)
{
    document_registry_generator generator(0x100, "Device");
    generator.add_root_category().add_feature({"Width"});
    int getter_calls = 0;
    for (const auto* name : {"WidthReg", "HeightReg"}) {
        auto& node = generator.add(int_reg(name, 4));
        // Both registers share one getter and one counter, and the empty last argument leaves them
        // without a setter. The lambda captures the counter by reference, so the counter has to
        // outlive the registry that calls it.
        generator.register_map().add_func_rw<std::uint32_t>(
            node,
            [&](std::uint32_t& value) {
                ++getter_calls;
                value = 640;
                return std::error_code{};
            },
            {});
    }
    const auto registry = generator.generate(sample_document_info());

    EXPECT_EQ(registry.xml_address(), 0x108U);
    ASSERT_EQ(registry.entries().size(), 3U);
    EXPECT_EQ(registry.entries().back().address, 0x108U);
    EXPECT_EQ(registry.entries().back().length, registry.xml_text().size());
    EXPECT_EQ(as_text(read_bytes(registry, 0x108, registry.xml_text().size())), registry.xml_text());

    std::uint32_t width = 0;
    const auto value = read_bytes(registry, 0x100, 4);
    std::memcpy(&width, value.data(), sizeof width);
    EXPECT_EQ(width, 640U);
    // One call in total: neither generating the document nor reading its text runs a getter, and
    // reading 0x100 does not touch the register at 0x104.
    EXPECT_EQ(getter_calls, 1);

    std::vector<std::byte> buffer(4);
    // The first address is one past the last byte of the text, the second lies 4 below the base.
    // No entry covers either, so the result is empty, which differs from a result that holds an
    // error.
    EXPECT_FALSE(registry.read(0x108 + registry.xml_text().size(), buffer));
    EXPECT_FALSE(registry.read(0xFC, buffer));

    // The registers the builder completed carry their addresses and port in the text.
    pugi::xml_document document;
    load(document, registry.xml_text());
    const auto root = document.child("RegisterDescription");
    EXPECT_STREQ(root.attribute("ModelName").value(), "TestModel");
    const auto height = root.find_child_by_attribute("IntReg", "Name", "HeightReg");
    EXPECT_STREQ(height.child_value("Address"), "0x104");
    EXPECT_STREQ(height.child_value("pPort"), "Device");
    EXPECT_STREQ(root.find_child_by_attribute("Category", "Name", "Root").child_value("pFeature"), "Width");
}

// The base 0x101 is not a multiple of 4, so the text starts at the next one, 0x104. Without
// registers the text is the sole entry.
TEST(document_generation, an_empty_generator_gives_the_root_element_at_the_rounded_base)
{
    document_registry_generator generator(0x101, "Device");
    const auto registry = generator.generate(minimal_document_info());
    EXPECT_EQ(registry.xml_address(), 0x104U);
    ASSERT_EQ(registry.entries().size(), 1U);

    const auto& text = registry.xml_text();
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\"?>\n<RegisterDescription ")) << text;
    // These three bytes are the UTF-8 byte order mark, which must not appear anywhere in the text.
    EXPECT_EQ(text.find("\xEF\xBB\xBF"), std::string::npos);
    pugi::xml_document document;
    load(document, text);
    EXPECT_FALSE(document.child("RegisterDescription").first_child());
}

// The Category is one level below the root element and gets one tab, its pFeature two levels and
// two tabs. The leading line break in the pattern makes sure that no further indentation comes
// before them.
TEST(document_generation, indents_with_one_tab_per_level)
{
    document_registry_generator generator(0, "Device");
    generator.add_root_category().add_feature({"A"});
    const auto text = generator.serialize(minimal_document_info());
    EXPECT_NE(text.find("\n\t<Category Name=\"Root\">\n\t\t<pFeature>A</pFeature>\n\t</Category>\n"),
              std::string::npos)
        << text;
}

// Passing a Port instead of a name also puts that Port into the node list, ahead of whatever is
// added later. The base needs more than 32 bits, so a truncated address would show in the Address
// check.
TEST(document_generation, a_port_given_to_the_constructor_comes_first_and_names_the_registers_port)
{
    Port port;
    port.Name = "TLPort";
    document_registry_generator generator(0x400000000000, port);
    EXPECT_EQ(generator.port_name(), "TLPort");
    EXPECT_NE(generator.find<Port>("TLPort"), nullptr);

    auto& reg = generator.add(int_reg("R", 8));
    std::int64_t value = 0;
    // Binding completes the stored node in place: it gets the next free address, here the base
    // itself, and the generator's port name. The reference taken from add therefore sees both.
    generator.register_map().add_value_ref(reg, value);
    EXPECT_EQ(reg.pPort.name, "TLPort");
    EXPECT_EQ(reg.Address, (std::vector<std::int64_t>{0x400000000000}));

    const auto registry = generator.generate(minimal_document_info());
    pugi::xml_document document;
    load(document, registry.xml_text());
    EXPECT_STREQ(document.child("RegisterDescription").first_child().name(), "Port");
}

// The first registry takes the register at 0x100 and the text at 0x104. The second holds just its
// text, placed at the next multiple of 4 after the end of the first. The nodes stay in the
// generator with their addresses, so both texts are equal.
TEST(document_generation, a_second_generation_serves_only_its_own_text_after_the_first)
{
    document_registry_generator generator(0x100, "Device");
    auto& reg = generator.add(int_reg("R", 4));
    std::uint32_t value = 0;
    generator.register_map().add_value_ref(reg, value);

    const auto first = generator.generate(minimal_document_info());
    const auto second = generator.generate(minimal_document_info());
    EXPECT_EQ(first.entries().size(), 2U);
    ASSERT_EQ(second.entries().size(), 1U);
    EXPECT_EQ(second.xml_address(), round_up_to_4(first.xml_address() + first.xml_text().size()));
    EXPECT_EQ(second.xml_text(), first.xml_text());
}

// Elements are matched by name and not by kind: the Integer named Gain turns into an IntReg at the
// same spot inside its Group. Added has no counterpart in the document, so it becomes the last
// child of the root, after the Port.
TEST(document_generation, generate_into_rewrites_elements_in_place_and_appends_new_ones)
{
    pugi::xml_document document;
    load(document, R"(<RegisterDescription ModelName="Cam">
  <Category Name="Root"><pFeature>Gain</pFeature></Category>
  <Group Comment="g"><Integer Name="Gain"><Value>1</Value></Integer></Group>
  <Port Name="Device"/>
</RegisterDescription>)");

    document_registry_generator generator(0x10000, "Device");
    auto& gain = generator.add(int_reg("Gain", 4));
    std::uint32_t value = 0;
    generator.register_map().add_value_ref(gain, value);
    Integer added;
    added.Name = "Added";
    generator.add(added);
    const auto registry = generator.generate_into(document);

    const auto root = document.child("RegisterDescription");
    EXPECT_EQ(print_raw(root.child("Group")),
              R"(<Group Comment="g"><IntReg Name="Gain"><Address>0x10000</Address><Length>4</Length>)"
              R"(<AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg></Group>)");
    EXPECT_FALSE(root.child("IntReg"));
    EXPECT_EQ(print_raw(root.last_child()), R"(<Integer Name="Added"/>)");

    // The served text is the whole merged document, including elements the generator has no node
    // for. It begins with the root element because the loaded document had no declaration.
    EXPECT_EQ(registry.xml_text(), serialize_to_string(document));
    EXPECT_TRUE(registry.xml_text().starts_with("<RegisterDescription ModelName=\"Cam\">\n\t<Category"))
        << registry.xml_text();
    // Gain takes the 4 bytes from 0x10000, so the text follows at 0x10004.
    EXPECT_EQ(registry.xml_address(), 0x10004U);
    EXPECT_EQ(registry.entries().front().address, 0x10000U);
}

// A result of false still leaves the generator with a root category called Root, only without
// features. An Integer of that name does not count, nor does a Category named root, as case
// matters.
TEST(document_generation, the_root_category_comes_from_the_xml_when_it_is_a_category_there)
{
    struct row {
        const char* name;
        const char* xml;
        bool found;
        link_list features;
    };
    const std::vector<row> rows{
        {"category", R"(<RegisterDescription><Category Name="Root"><pFeature>A</pFeature><pFeature>B</pFeature>)"
                     R"(</Category></RegisterDescription>)",
         true, {{"A"}, {"B"}}},
        {"inside a group",
         R"(<RegisterDescription><Group><Category Name="Root"><pFeature>A</pFeature></Category></Group>)"
         R"(</RegisterDescription>)",
         true, {{"A"}}},
        {"other kind", R"(<RegisterDescription><Integer Name="Root"/></RegisterDescription>)", false, {}},
        {"absent", R"(<RegisterDescription><Category Name="root"/></RegisterDescription>)", false, {}},
    };
    for (const auto& [name, xml, found, features] : rows) {
        SCOPED_TRACE(name);
        pugi::xml_document document;
        load(document, xml);
        document_registry_generator generator(0, "Device");
        EXPECT_EQ(generator.add_root_from_xml(document), found);
        auto* root = generator.root_category();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root, generator.find<Category>("Root"));
        EXPECT_EQ(root->pFeature, features);
    }

    // Before anything is added there is no root category. Setting one by hand does not depend on
    // the name Root: the pointer leads to the stored copy named Top.
    document_registry_generator generator(0, "Device");
    EXPECT_EQ(generator.root_category(), nullptr);
    Category custom;
    custom.Name = "Top";
    generator.set_root_category(custom);
    EXPECT_EQ(generator.root_category(), generator.find<Category>("Top"));
}

TEST(document_generation, find_or_read_node_prefers_the_list_and_adds_what_it_reads)
{
    pugi::xml_document document;
    load(document, R"(<RegisterDescription>
  <Float Name="Listed"><Value>1.5</Value></Float>
  <Group><Integer Name="OnlyInXml"><Value>3</Value></Integer></Group>
</RegisterDescription>)");

    document_registry_generator generator(0, "Device");
    // The name is set through the reference after the node was added, and later look-ups must find
    // it under that name. The XML has a Float called Listed, so getting the Integer back proves
    // that the list is asked first.
    auto& listed = generator.add(Integer{});
    listed.Name = "Listed";

    EXPECT_EQ(generator.find_or_read_node(document, "Listed"), generator.find_node("Listed"));
    EXPECT_TRUE(std::holds_alternative<Integer>(*generator.find_node("Listed")));

    EXPECT_FALSE(generator.contains("OnlyInXml"));
    EXPECT_TRUE(generator.contains_or_in_xml(document, "OnlyInXml"));
    // Reading stores the node in the list. That is why the next look-up, given a null XML node,
    // still returns the same pointer.
    auto* read = generator.find_or_read_node(document, "OnlyInXml");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::get<Integer>(*read).Value.Value, 3);
    EXPECT_EQ(generator.find_or_read_node(pugi::xml_node{}, "OnlyInXml"), read);
    EXPECT_EQ(generator.find_or_read_node_base(document, "OnlyInXml"), &as_node_base(*read));

    EXPECT_EQ(generator.find_or_read_node(document, "Nowhere"), nullptr);
    EXPECT_EQ(generator.find_or_read_node_base(document, "Nowhere"), nullptr);
    EXPECT_FALSE(generator.contains_or_in_xml(document, "Nowhere"));
}

// Address and length are written in upper-case hexadecimal without a prefix: 0x108 gives 108 and
// 500 bytes give 1F4. The hash is part of the file name, so a changed text gets a different name.
TEST(local_url, has_the_fixed_form_and_hash)
{
    EXPECT_EQ(local_url_hash("abc"), 0x32D82BF8ED3DBA39U);
    EXPECT_EQ(make_local_url("N", 0x108, 3, "abc"), "local:N_32D82BF8ED3DBA39.xml;108;3?SchemaVersion=1.1.0");

    const std::string text(500, 'x');
    EXPECT_EQ(make_local_url("N", 0x108, text.size(), text),
              fmt::format("local:N_{:X}.xml;108;1F4?SchemaVersion=1.1.0", local_url_hash(text)));

    document_registry_generator generator(0x100, "Device");
    const auto registry = generator.generate(minimal_document_info());
    EXPECT_EQ(make_local_url(registry, "TL"),
              make_local_url("TL", 0x100, registry.xml_text().size(), registry.xml_text()));
}

// The bytes run from 0x30 in steps of 5 to 0xF3, passing 0x7F at index 16, so a hash that treats
// them as signed would differ. Lengths 0 to 40 cover up to five whole words of 8 bytes and each
// tail of 0 to 7 bytes.
TEST(local_url, the_hash_is_the_one_the_urls_have_always_carried)
{
    // Every tail length, several whole words, and bytes above 0x7F.
    std::string text;
    for (int index = 0; index < 40; ++index)
        text.push_back(static_cast<char>(0x30 + index * 5));
    for (std::size_t length = 0; length <= text.size(); ++length) {
        const std::string_view prefix(text.data(), length);
        SCOPED_TRACE(length);
#if defined(__GLIBCXX__) && (__SIZEOF_SIZE_T__ == 8)
        // The standard leaves the algorithm of std::hash to the library, so this comparison holds
        // for 64-bit libstdc++ alone. Elsewhere the fixed hash values have to catch a change.
        EXPECT_EQ(local_url_hash(prefix), std::hash<std::string_view>{}(prefix));
#endif
        if (length > 0) {
            // Dropping the last byte must change the hash, which would fail if a tail byte were
            // skipped. Length 0 has no shorter prefix to compare with.
            EXPECT_NE(local_url_hash(prefix), local_url_hash(text.substr(0, length - 1)));
        }
    }
    EXPECT_EQ(local_url_hash(""), 0x553E93901E462A6EU);
}

// The process id in the folder name keeps test processes that run at the same time apart. Each
// test gets the folder freshly created and it is removed with its contents afterwards.
class xml_file : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("genicam_gen_xml_file_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

// A true result of write_xml_file means an error. The second text has 15 bytes against 28 in the
// first, so leftovers would show if the file were not cut. The mix of line endings reveals any
// newline conversion on the way.
TEST_F(xml_file, replaces_the_contents_byte_for_byte)
{
    const auto path = folder_ / "doc.xml";
    ASSERT_FALSE(write_xml_file(path, "old contents that are longer"));
    const std::string text = "<a>\r\n\t<b/>\n</a>";
    ASSERT_FALSE(write_xml_file(path, text));
    const auto bytes = gds_helper::read_file(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), text);
}

TEST_F(xml_file, reports_a_file_it_cannot_write)
{
    // The parent folder does not exist, and the write has to report that instead of creating it.
    EXPECT_TRUE(write_xml_file(folder_ / "missing" / "doc.xml", "<a/>"));
    EXPECT_TRUE(write_xml_file(folder_, "<a/>")); // a folder is no file
    // The failed write must leave the folder in place and not put a file where it was.
    EXPECT_TRUE(std::filesystem::is_directory(folder_));
}

} // namespace
