// The generator's node records: defaults, value-or-link fields, the node variant and category feature lists.
#include "genicam_gen/document_info.h"
#include "genicam_gen/node_variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace genicam_gen;

// Keeps order and duplicates, so comparing the result also checks positions.
std::vector<std::string> names_of(const link_list& links)
{
    std::vector<std::string> names;
    for (const auto& link : links)
        names.push_back(link.name);
    return names;
}

// Builds the list directly, without the duplicate check of add_feature, so a test can pass in
// repeated names.
link_list links(std::initializer_list<const char*> names)
{
    link_list list;
    for (const auto* name : names)
        list.push_back({name});
    return list;
}

TEST(node_records, default_records_hold_nothing_but_their_plain_defaults)
{
    // Runs over the variant's indexes, so a newly added kind is covered without editing this loop.
    for (std::size_t kind = 0; kind < node_kind_count; ++kind) {
        SCOPED_TRACE(std::string(node_kind_element_name(static_cast<node_kind>(kind))));
        node_variant node;
        // Default-construct the alternative of this index.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((I == kind ? void(node.emplace<I>()) : void()), ...);
        }(std::make_index_sequence<node_kind_count>{});
        ASSERT_EQ(node.index(), kind);
        // Compares only the part shared by the kinds. Fields of single kinds are checked after the
        // loop.
        EXPECT_EQ(as_node_base(node), node_base{});
        EXPECT_TRUE(node_name(node).empty());
    }

    const IntReg int_reg;
    EXPECT_EQ(int_reg.Endianess, GenICam::Endianess_t::LittleEndian);
    EXPECT_EQ(int_reg.AccessMode, GenICam::Access_t::RW);
    EXPECT_EQ(int_reg.Length.kind, value_kind::none);
    EXPECT_EQ(FloatReg{}.Endianess, GenICam::Endianess_t::LittleEndian);
    const MaskedIntReg masked;
    // An untouched mask means position zero, not an unset position.
    EXPECT_EQ(masked.Bit, bit_position{std::uint64_t{0}});
    EXPECT_EQ(masked.Endianess, GenICam::Endianess_t::LittleEndian);
    const Integer integer;
    // The kind is what marks an absent value. The number beside it is 0 as well, so testing the
    // number alone could not tell an absent value from a real zero.
    EXPECT_EQ(integer.Value.kind, value_kind::none);
    EXPECT_EQ(integer.Value.Value, 0);
    EXPECT_FALSE(integer.Streamable);
    EXPECT_TRUE(integer.ValidValueSet.empty());
    EXPECT_EQ(EnumEntry{}.Value, 0);
    EXPECT_FALSE(EnumEntry{}.NumericValue);
}

TEST(node_records, only_the_kind_decides_what_a_value_or_link_holds)
{
    Integer integer;
    integer.Value = value_or_link<std::int64_t>::from_value(42);
    // Switching the kind by hand leaves the stored 42 where it is; nothing clears the part that is
    // no longer in force.
    integer.Value.kind = value_kind::link;
    integer.Value.link = {"Other"};
    EXPECT_EQ(integer.Value.Value, 42);
    EXPECT_TRUE(integer.Value.is_link());

    // Two records that differ only in the part not in force are still different records.
    Integer other = integer;
    // Both records link to "Other". Only the unused number differs, 42 against 0, and equality
    // still counts it.
    other.Value.Value = 0;
    EXPECT_NE(integer, other);
}

TEST(node_variant, copies_and_moves_keep_the_kind_and_the_record)
{
    Enumeration enumeration;
    enumeration.Name = "PixelFormat";
    enumeration.add_entry("Mono8", "Mono 8", 0x01080001);
    // Kept const as the reference for the copy and the move below.
    const node_variant original = enumeration;

    node_variant copy = original;
    EXPECT_EQ(kind_of(copy), node_kind::Enumeration);
    EXPECT_EQ(copy, original);
    EXPECT_EQ(node_name(copy), "PixelFormat");

    // From here on copy is moved-from and is not read again.
    node_variant moved = std::move(copy);
    EXPECT_EQ(moved, original);
    // as_node_base gives access to the record inside the variant, so the new name shows through
    // node_name. The original keeps its name, which proves that the copy shares nothing with it.
    as_node_base(moved).Name = "Renamed";
    EXPECT_EQ(node_name(moved), "Renamed");
    EXPECT_EQ(node_name(original), "PixelFormat");
}

TEST(node_variant, kind_names_match_the_alternative_order)
{
    // The position in this list is the numeric value of the kind: "Port" is 0, "IntReg" is 1.
    // Adding or reordering alternatives means changing this list in the same way.
    const std::vector<std::string_view> expected{
        "Port",    "IntReg",  "FloatReg", "StringReg",   "MaskedIntReg", "Register",
        "Boolean", "String",  "Command",  "Integer",     "Float",        "Enumeration",
        "Category", "IntConverter", "Converter", "IntSwissKnife", "SwissKnife"};
    // Fatal on purpose: with a different count the loop would cast numbers that are not kinds, or
    // leave some kinds untested.
    ASSERT_EQ(expected.size(), node_kind_count);
    for (std::size_t kind = 0; kind < expected.size(); ++kind) {
        EXPECT_EQ(node_kind_element_name(static_cast<node_kind>(kind)), expected[kind]);
        EXPECT_EQ(node_kind_from_name(expected[kind]), static_cast<node_kind>(kind));
    }
    // The lookup matches whole names exactly: a lower-case first letter, a trailing space and the
    // empty string all fail, as do element names that have no record here.
    for (const auto* other : {"StructReg", "StructEntry", "Group", "", "integer", "Integer "})
        EXPECT_FALSE(node_kind_from_name(other)) << other;
}

// One row of the edit table: the list before, one edit, and the list expected after it.
struct feature_edit_case {
    const char* name;
    std::vector<std::string> before;
    std::function<void(Category&)> edit;
    std::vector<std::string> after;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
    // failure would show the raw bytes of the struct.
    friend void PrintTo(const feature_edit_case& row, std::ostream* out) { *out << row.name; }
};

// The rows are registered with the prefix "edits/", so the plain TEST further down can use the
// same suite name.
class category_features : public ::testing::TestWithParam<feature_edit_case> {};

TEST_P(category_features, edit_gives_the_expected_list)
{
    Category category;
    // Pushed directly rather than through add_feature, which would drop the second "B" of a row
    // that starts with A, B, B.
    for (const auto& name : GetParam().before)
        category.pFeature.push_back({name});
    GetParam().edit(category);
    EXPECT_EQ(names_of(category.pFeature), GetParam().after);
}

// The rows fix two different policies. Adding skips a name that is already present, while
// inserting does not look for duplicates. An insert whose anchor is missing appends at the end,
// the first of several equal anchors wins, and an inserted run keeps its order: X, Y before B
// turns A, B into A, X, Y, B.
INSTANTIATE_TEST_SUITE_P(
    edits, category_features,
    ::testing::Values(
        feature_edit_case{"add_appends", {"A"}, [](Category& c) { c.add_feature({"B"}); }, {"A", "B"}},
        feature_edit_case{"add_drops_existing", {"A", "B"}, [](Category& c) { c.add_feature({"A"}); }, {"A", "B"}},
        feature_edit_case{"add_is_case_sensitive", {"Gain"}, [](Category& c) { c.add_feature({"gain"}); },
                          {"Gain", "gain"}},
        feature_edit_case{"add_list_drops_duplicates_inside_it", {},
                          [](Category& c) { c.add_features(links({"A", "B", "A"})); }, {"A", "B"}},
        feature_edit_case{"insert_before_missing_appends", {"A", "B"},
                          [](Category& c) { c.insert_feature_before("Y", {"X"}); }, {"A", "B", "X"}},
        feature_edit_case{"insert_before_found", {"A", "B"},
                          [](Category& c) { c.insert_feature_before("B", {"X"}); }, {"A", "X", "B"}},
        feature_edit_case{"insert_before_first_of_two", {"A", "B", "B"},
                          [](Category& c) { c.insert_feature_before("B", {"X"}); }, {"A", "X", "B", "B"}},
        feature_edit_case{"insert_after_found", {"A", "B"},
                          [](Category& c) { c.insert_feature_after("A", {"X"}); }, {"A", "X", "B"}},
        feature_edit_case{"insert_after_last", {"A", "B"},
                          [](Category& c) { c.insert_feature_after("B", {"X"}); }, {"A", "B", "X"}},
        feature_edit_case{"insert_after_missing_appends", {"A", "B"},
                          [](Category& c) { c.insert_feature_after("Q", {"X"}); }, {"A", "B", "X"}},
        feature_edit_case{"insert_run_before", {"A", "B"},
                          [](Category& c) { c.insert_features_before("B", links({"X", "Y"})); },
                          {"A", "X", "Y", "B"}},
        feature_edit_case{"insert_run_before_missing_appends", {"A"},
                          [](Category& c) { c.insert_features_before("Q", links({"X", "Y"})); }, {"A", "X", "Y"}},
        feature_edit_case{"insert_run_keeps_duplicates", {"A", "B"},
                          [](Category& c) { c.insert_features_before("B", links({"A"})); }, {"A", "A", "B"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(category_features, lookups_compare_names_exactly)
{
    Category category;
    category.pFeature = links({"Width", "Height", "Width"});
    EXPECT_TRUE(category.has_feature("Height"));
    EXPECT_FALSE(category.has_feature("height"));
    // A prefix of an existing name must not match.
    EXPECT_FALSE(category.has_feature("Heigh"));
    EXPECT_FALSE(category.has_feature(""));
    // With two entries of the same name the first one is returned; a missing name gives the end
    // iterator.
    EXPECT_EQ(category.find_feature("Width"), category.pFeature.begin());
    EXPECT_EQ(category.find_feature("Depth"), category.pFeature.end());
    EXPECT_TRUE(contains_name(category.pFeature, "Width"));
    EXPECT_FALSE(contains_name({}, "Width"));
}

std::vector<std::string> entry_names(const Enumeration& enumeration)
{
    std::vector<std::string> names;
    for (const auto& entry : enumeration.EnumEntries)
        names.push_back(entry.Name);
    return names;
}

// The default number is the count of entries before the call, not the highest value plus one:
// after 10, 20 and 30 the fourth entry gets 3. The repeated name "A" is kept as a second entry.
TEST(enumeration_entries, add_entry_numbers_by_position_and_never_checks_names)
{
    Enumeration enumeration;
    enumeration.add_entry("A", "a", 10);
    enumeration.add_entry("B", "b", 20);
    enumeration.add_entry("C", "c", 30);
    auto& added = enumeration.add_entry("A", "again");
    EXPECT_EQ(added.Value, 3);
    EXPECT_EQ(added.DisplayName, "again");
    EXPECT_TRUE(added.Description.empty());
    EXPECT_FALSE(added.NumericValue);
    EXPECT_EQ(entry_names(enumeration), (std::vector<std::string>{"A", "B", "C", "A"}));
}

TEST(enumeration_entries, keep_entries_removes_unlisted_names_stably)
{
    Enumeration enumeration;
    enumeration.add_entry("Mono8", "", 1);
    enumeration.add_entry("BayerRG8", "", 2);
    enumeration.add_entry("Mono8", "", 3);
    enumeration.add_entry("Mono16", "", 4);

    // The list acts as a filter: "Unknown" matches no entry and adds nothing, and both entries
    // named Mono8 stay.
    enumeration.keep_entries({"Mono8", "Mono16", "Unknown"});
    ASSERT_EQ(entry_names(enumeration), (std::vector<std::string>{"Mono8", "Mono8", "Mono16"}));
    // The value 3 identifies the second Mono8, which shows that the survivors keep their original
    // order.
    EXPECT_EQ(enumeration.EnumEntries[1].Value, 3);

    // An empty list keeps nothing; it does not mean "no filter".
    enumeration.keep_entries({});
    EXPECT_TRUE(enumeration.EnumEntries.empty());
}

TEST(enumeration_entries, pixel_format_entries_take_their_texts_from_the_tables)
{
    // Only the code is given; the name and the texts come from a lookup, and the description is
    // used for the tooltip as well.
    const auto mono8 = make_pixel_format_entry(0x01080001);
    ASSERT_TRUE(mono8);
    EnumEntry expected;
    expected.Name = "Mono8";
    expected.DisplayName = "Mono8";
    expected.Description = "Monochrome 8-bit";
    expected.ToolTip = "Monochrome 8-bit";
    expected.Value = 0x01080001;
    EXPECT_EQ(*mono8, expected);

    // The code is zero-extended, never sign-extended.
    const auto high_bit = make_pixel_format_entry(0x82400105);
    ASSERT_TRUE(high_bit);
    // The top bit of the 32-bit code is set. The expected number is 2185232645; sign extension
    // would have given -2109734651.
    EXPECT_EQ(high_bit->Value, 0x82400105);

    const auto invalid = make_pixel_format_entry(0);
    // Zero is a code with an entry of its own, so it gives a result, unlike the unknown code
    // below.
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->Name, "InvalidPixelFormat");
    EXPECT_FALSE(make_pixel_format_entry(0xDEADBEEF));

    Enumeration pixel_format;
    ASSERT_NE(pixel_format.add_pixel_format_entry(0x01080001), nullptr);
    // An unknown code returns null and leaves the list as it was, which the size check below
    // confirms.
    EXPECT_EQ(pixel_format.add_pixel_format_entry(0xDEADBEEF), nullptr);
    ASSERT_EQ(pixel_format.EnumEntries.size(), 1u);
    EXPECT_EQ(pixel_format.EnumEntries[0], expected);
}

TEST(document_info, defaults_and_presets)
{
    const document_info info;
    EXPECT_EQ(info.MajorVersion, 1u);
    EXPECT_EQ(info.MinorVersion, 0u);
    EXPECT_EQ(info.SubMinorVersion, 0u);
    EXPECT_EQ(info.StandardNameSpace, standard_name_space::None);
    EXPECT_EQ(std::string(info.ProductGuid.begin(), info.ProductGuid.end()), "0A3E0E66-BB08-4FA1-B58F-03215305DDFE");
    EXPECT_EQ(std::string(info.VersionGuid.begin(), info.VersionGuid.end()), "06C692DE-385C-4C1C-A997-C68F8CF841E7");

    auto sample = sample_document_info();
    EXPECT_EQ(sample.ModelName, "TestModel");
    EXPECT_EQ(sample.VendorName, "TestVendor");
    // Putting the two default names back must make the records equal, so the sample may differ
    // from the defaults in nothing else. A preset that sets another field fails here.
    sample.ModelName = info.ModelName;
    sample.VendorName = info.VendorName;
    EXPECT_EQ(sample, info);

    const auto minimal = minimal_document_info();
    EXPECT_EQ(minimal.ModelName, "M");
    EXPECT_EQ(minimal.VendorName, "V");
    EXPECT_EQ(minimal.ProductGuid, info.ProductGuid);
}

} // namespace
