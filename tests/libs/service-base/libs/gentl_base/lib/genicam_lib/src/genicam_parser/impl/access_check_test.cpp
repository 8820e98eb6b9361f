// The access check of reads and writes: implemented, available, access mode
// and locked, with the flags that skip or override parts of it.
#include "genicam_parser/impl/node_base_data.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "support/test_node_kinds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace GenICam;
using namespace GenICam::impl;
using genicam_test::load_test_document;

// absent leaves the link out of the XML altogether; yes and no link to a Boolean node with that
// value. The difference matters because a missing link has its own default: implemented, available
// and not locked.
enum class state { absent, yes, no };
enum class operation { read, write };

// One row of the matrix. mode goes into ImposedAccessMode, flags are passed on unchanged, and
// expected is checked twice: through the typed read or write and through check_access.
struct access_case {
    const char* name;
    const char* mode;
    state implemented;
    state available;
    state locked;
    operation op;
    std::uint32_t flags;
    error_value expected;
};

// Builds the element by which the target points at a state node, or nothing for absent, so that
// the target then has no such link.
std::string state_link(const char* element, const char* target, state value)
{
    return value == state::absent ? std::string() : fmt::format("<{0}>{1}</{0}>", element, target);
}

// Written for absent states as well, with the value false; without a link to it such a node has no
// effect on the target.
std::string state_node(const char* name, state value)
{
    return fmt::format("<Boolean Name=\"{}\"><Value>{}</Value></Boolean>", name,
                       value == state::yes ? "true" : "false");
}

// Success is the empty error code, whatever its category.
std::error_code code_of(error_value value)
{
    // Equality of error codes compares the category as well as the value, and a
    // default-constructed code is in the system category, so success is built here the same way as
    // the test's own empty result.
    return value == errors::success ? std::error_code{} : make_error_code(value);
}

class access_check : public ::testing::TestWithParam<access_case> {};

TEST_P(access_check, follows_the_check_order)
{
    const access_case& row = GetParam();
    const std::string xml = fmt::format(
        "<RegisterDescription><Integer Name=\"Target\"><ImposedAccessMode>{}</ImposedAccessMode>{}{}{}"
        "<Value>7</Value></Integer>{}{}{}</RegisterDescription>",
        row.mode, state_link("pIsImplemented", "Impl", row.implemented),
        state_link("pIsAvailable", "Avail", row.available), state_link("pIsLocked", "Locked", row.locked),
        state_node("Impl", row.implemented), state_node("Avail", row.available), state_node("Locked", row.locked));
    auto document = load_test_document(xml);
    ASSERT_TRUE(document);
    auto& target = static_cast<IInteger&>(*document->find_node("Target"));
    // Stays empty when a read succeeds, since a good value carries no error; that empty code is
    // what code_of gives for success.
    std::error_code result;
    if (row.op == operation::read) {
        if (auto value = target.get_val(row.flags); !value) {
            result = value.error();
        }
    } else {
        result = target.set_val(8, row.flags);
    }
    EXPECT_EQ(result, code_of(row.expected)) << result.message();
    // The check itself, without the typed operation around it.
    const auto& data = static_cast<node_base_data&>(*target.get_eval());
    EXPECT_EQ(data.check_access(row.op == operation::write, row.flags), code_of(row.expected));
}

constexpr auto read = operation::read;
constexpr auto write = operation::write;
constexpr auto none = state::absent;
constexpr auto yes = state::yes;
constexpr auto no = state::no;
// skip passes the whole check, while unlock passes just the lock: a locked RO node written with
// unlock is still refused with access_denied.
constexpr std::uint32_t skip = access_flags::skip_access_check;
constexpr std::uint32_t unlock = access_flags::ignore_locked;

// Rows with two obstacles fix the order of the check by which error wins: not implemented before
// not available, that before locked and before the access mode, and locked before the access mode
// (locked_ro_write gives node_locked, not access_denied). A lock stops writes but not reads.
// Reordering the checks would change the error callers see.
const access_case access_cases[] = {
    {"rw_read", "RW", none, none, none, read, 0, errors::success},
    {"rw_write", "RW", none, none, none, write, 0, errors::success},
    {"ro_read", "RO", none, none, none, read, 0, errors::success},
    {"ro_write", "RO", none, none, none, write, 0, errors::access_denied},
    {"wo_read", "WO", none, none, none, read, 0, errors::access_denied},
    {"wo_write", "WO", none, none, none, write, 0, errors::success},
    {"implemented_true_read", "RW", yes, none, none, read, 0, errors::success},
    {"not_implemented_read", "RW", no, none, none, read, 0, errors::node_not_implemented},
    {"not_implemented_write", "RW", no, none, none, write, 0, errors::node_not_implemented},
    {"not_implemented_before_not_available", "RW", no, no, none, read, 0, errors::node_not_implemented},
    {"not_available_read", "RW", yes, no, none, read, 0, errors::node_not_available},
    {"not_available_before_locked", "RW", none, no, yes, write, 0, errors::node_not_available},
    {"not_available_before_access_mode", "WO", none, no, none, read, 0, errors::node_not_available},
    {"skip_flag_passes_not_implemented", "RW", no, none, none, read, skip, errors::success},
    {"skip_flag_passes_wo_read", "WO", none, none, none, read, skip, errors::success},
    {"skip_flag_passes_ro_write", "RO", none, none, none, write, skip, errors::success},
    {"skip_flag_passes_locked", "RW", none, none, yes, write, skip, errors::success},
    {"locked_read", "RW", none, none, yes, read, 0, errors::success},
    {"unlocked_write", "RW", none, none, no, write, 0, errors::success},
    {"locked_rw_write", "RW", none, none, yes, write, 0, errors::node_locked},
    {"locked_rw_write_with_override", "RW", none, none, yes, write, unlock, errors::success},
    {"locked_wo_write", "WO", none, none, yes, write, 0, errors::node_locked},
    {"locked_wo_write_with_override", "WO", none, none, yes, write, unlock, errors::success},
    {"locked_ro_write", "RO", none, none, yes, write, 0, errors::node_locked},
    {"locked_ro_write_with_override", "RO", none, none, yes, write, unlock, errors::access_denied},
};

INSTANTIATE_TEST_SUITE_P(matrix, access_check, ::testing::ValuesIn(access_cases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(access_check_links, failing_state_link_evaluation_does_not_block)
{
    // The IntReg stand-in without a value behaves like a register on an unbound port.
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="Feature"><pIsAvailable>Unbound</pIsAvailable><pIsImplemented>Unbound</pIsImplemented>
          <pIsLocked>Unbound</pIsLocked><Value>3</Value></Integer>
        <IntReg Name="Unbound"/></RegisterDescription>)");
    ASSERT_TRUE(document);
    auto& feature = static_cast<IInteger&>(*document->find_node("Feature"));
    EXPECT_EQ(feature.get_val(0), 3);
    // set_val returns an error code, so false means the write went through.
    EXPECT_FALSE(feature.set_val(4, 0));
    // The is_ methods return a plain answer and fall back to available, implemented and not locked
    // when a link cannot be evaluated; the check_ methods below return the reason, here the
    // unbound port.
    EXPECT_TRUE(feature.is_available());
    EXPECT_TRUE(feature.is_implemented());
    EXPECT_FALSE(feature.is_locked());
    EXPECT_EQ(feature.check_available(0).error(), make_error_code(errors::port_not_bound));
    EXPECT_EQ(feature.check_locked(0).error(), make_error_code(errors::port_not_bound));
}

TEST(access_check_links, state_links_are_evaluated_with_the_callers_flags)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="Feature"><pIsLocked>WriteOnly</pIsLocked><Value>3</Value></Integer>
        <Boolean Name="WriteOnly"><ImposedAccessMode>WO</ImposedAccessMode><Value>true</Value></Boolean>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    INode& feature = *document->find_node("Feature");
    // WriteOnly holds true but may not be read with flags 0, so the lock question itself fails.
    // With skip_access_check the flag reaches the linked node too, and its value true comes back.
    EXPECT_EQ(feature.check_locked(0).error(), make_error_code(errors::access_denied));
    EXPECT_EQ(feature.check_locked(access_flags::skip_access_check), true);
    // is_locked takes no flags; the linked value cannot be read, so the answer falls back to false
    // although that value is true.
    EXPECT_FALSE(feature.is_locked());
    // Feature has no link for polling or for implemented, so the defaults apply.
    EXPECT_EQ(feature.check_polling_blocked(0), false);
    EXPECT_EQ(feature.check_implemented(0), true);
}

TEST(access_check_links, pvalue_node_reports_the_mode_of_its_value_source)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="Outer"><pValue>Inner</pValue></Integer>
        <Integer Name="Inner"><pValue>Register</pValue></Integer>
        <IntReg Name="Register"><AccessMode>RO</AccessMode><TestValue>5</TestValue></IntReg>
        <Integer Name="Imposed"><ImposedAccessMode>RW</ImposedAccessMode><pValue>Register</pValue></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    auto& outer = static_cast<IInteger&>(*document->find_node("Outer"));
    // The mode is followed through both pValue steps, Outer to Inner to Register, and the RO found
    // there also makes the write below fail.
    EXPECT_EQ(outer.get_access_mode(), Access_t::RO);
    EXPECT_EQ(outer.get_val(0), 5);
    EXPECT_EQ(outer.set_val(6, 0), make_error_code(errors::access_denied));
    // The imposed mode passes the node's own check; the target still refuses.
    auto& imposed = static_cast<IInteger&>(*document->find_node("Imposed"));
    // ImposedAccessMode replaces the mode this node reports, not that of Register, so the refusal
    // comes one step further down.
    EXPECT_EQ(imposed.get_access_mode(), Access_t::RW);
    EXPECT_EQ(imposed.set_val(6, 0), make_error_code(errors::access_denied));
}

} // namespace
