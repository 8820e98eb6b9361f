// Function tables keyed by class and name.
#include "ipc_rpc/impl/function_table.h"

#include "ipc_rpc/rpc_call_context.h"

#include <gtest/gtest.h>

namespace {

using ipc_rpc::status;
using ipc_rpc::impl::function_table_set;

// Checks how function_table_set registers and finds functions by a class key and a name. Each
// registered function returns one fixed status, so calling what find returns through run shows
// which registration is stored, not merely that one exists. The empty class key acts as a class of
// its own beside the named ones.
ipc_rpc::rpc_function returning(status value)
{
    return [value](ipc_rpc::rpc_call_context&) { return value; };
}

status run(const ipc_rpc::rpc_function* function)
{
    ipc_rpc::rpc_call_context context;
    return (*function)(context);
}

TEST(function_table_set, names_are_unique_per_class_only)
{
    function_table_set tables;
    EXPECT_EQ(tables.add("N3cam6deviceE", "open", returning(status::success)), 0);
    EXPECT_EQ(tables.add("N3cam6deviceE", "open", returning(status::bad_packet)), 11);
    EXPECT_EQ(tables.add("N3cam6streamE", "open", returning(status::object_expired)), 0);
    EXPECT_EQ(tables.add("", "open", returning(status::function_not_found)), 0);
    EXPECT_EQ(tables.add("", "open", returning(status::success)), 11);
    // An empty function is refused with 10, while a repeated pair of class and name gives 11.
    EXPECT_EQ(tables.add("N3cam6deviceE", "close", {}), 10);
    EXPECT_EQ(tables.add("N3cam5emptyE", "close", {}), 10);

    EXPECT_EQ(run(tables.find("N3cam6deviceE", "open")), status::success); // the first one stays
    EXPECT_EQ(run(tables.find("N3cam6streamE", "open")), status::object_expired);
    EXPECT_EQ(run(tables.find("", "open")), status::function_not_found);
    EXPECT_EQ(tables.find("N3cam6deviceE", "close"), nullptr);
    EXPECT_EQ(tables.find_class("N3cam5emptyE"), nullptr); // a refused first method adds no class
    EXPECT_NE(tables.find_class(""), nullptr);
}

TEST(function_table_set, look_up_compares_whole_names_byte_for_byte)
{
    function_table_set tables;
    ASSERT_EQ(tables.add("", "read_mem", returning(status::success)), 0);
    // The length is passed explicitly below because a view built from a plain C string would end
    // at the nul.
    const char with_nul[] = {'r', 'e', 'a', 'd', '\0', 'm'};
    const std::string_view near_misses[] = {"read", "read_mem2", "Read_mem", "", std::string_view(with_nul, 6)};
    for (std::string_view name : near_misses)
        EXPECT_EQ(tables.find("", name), nullptr) << name;
    EXPECT_NE(tables.find("", "read_mem"), nullptr);
    // Functions under the empty class key are no fallback for other classes.
    EXPECT_EQ(tables.find("N3cam6deviceE", "read_mem"), nullptr);
}

} // namespace
