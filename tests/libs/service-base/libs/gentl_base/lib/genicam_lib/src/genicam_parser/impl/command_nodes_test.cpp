// Command nodes: execute and completion for a value held in the node and
// for one held by a register through pValue, the command value as constant
// or link, the polling time, and the failures.
#include "genicam_parser/impl/command_nodes.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "support/fake_device_port.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

// Done means that the held value differs from the command value. The first execute turns 0 into 1
// and notifies; the second finds 1 already there and succeeds without a change, so the callback
// count stays at 1.
TEST(command, held_value_is_done_until_executed_and_notifies_once)
{
    auto document = load_nodes(R"(<Command Name="C"><Value>0</Value><CommandValue>1</CommandValue>
                                  <PollingTime>100</PollingTime></Command>)");
    auto& command = node<ICommand>(*document, "C");
    EXPECT_EQ(command.get_polling_time(), 100U);
    EXPECT_FALSE(document->has_polled_nodes()) << "a command is never polled";
    EXPECT_EQ(command.is_done(0), true);
    int changes = 0;
    command.set_callback([&](INode&) { ++changes; });
    ASSERT_FALSE(command.execute(0));
    ASSERT_FALSE(command.execute(0));
    EXPECT_EQ(changes, 1);
    // Nothing resets a value held in the node, so it still equals the command value and the
    // command goes on reading as not done.
    EXPECT_EQ(command.is_done(0), false);
}

// With a register behind pValue the device decides when the command is done: it is pending while
// the register holds the command value 1 and done once the device has put something else there.
TEST(command, register_value_is_done_once_the_device_clears_it)
{
    auto document = load_nodes(R"(<Command Name="C"><pValue>Reg</pValue><CommandValue>1</CommandValue></Command>
        <IntReg Name="Reg"><Address>0</Address><Length>4</Length><pPort>Device</pPort></IntReg>)");
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    auto& command = node<ICommand>(*document, "C");
    // The element has no PollingTime, so the result is empty rather than some default.
    EXPECT_FALSE(command.get_polling_time());
    ASSERT_FALSE(command.execute(0));
    // Repeated although the register already holds 1, because a device has to see each command
    // even when the value does not change.
    ASSERT_FALSE(command.execute(0));
    EXPECT_EQ(device.writes(), 2) << "every execute writes";
    EXPECT_EQ(device.peek(0, 4), (std::vector<std::uint8_t>{1, 0, 0, 0}));

    // Clears the counts left by the two executes, so that the single read below can only come from
    // is_done.
    device.reset_counts();
    EXPECT_EQ(command.is_done(0), false);
    EXPECT_EQ(device.reads(), 1) << "the written value is cached, but is_done reads the device";
    // Changes the device's memory behind the node's back. An answer from the cached 1 would still
    // be "not done".
    device.poke(0, {0});
    EXPECT_EQ(command.is_done(0), true);
}

// One way of giving the command value, with the integer that execute must leave in the target.
struct command_value_case {
    const char* name;
    // Raw XML placed inside the Command right after its pValue, so it can hold a constant, a link
    // or both.
    const char* elements;
    std::int64_t expected;
};

class command_value_table : public ::testing::TestWithParam<command_value_case> {};

// Target starts at 0 and no row expects 0, so a command that wrote nothing would fail in every
// row. Source holds 42 and matters only to the rows that link to it.
TEST_P(command_value_table, is_written_by_execute)
{
    const auto& row = GetParam();
    auto document = load_nodes(std::string(R"(<Command Name="C"><pValue>Target</pValue>)") + row.elements +
                               R"(</Command><Integer Name="Target"><Value>0</Value></Integer>
                                  <Integer Name="Source"><Value>42</Value></Integer>)");
    ASSERT_FALSE(node<ICommand>(*document, "C").execute(0));
    EXPECT_EQ(node<IInteger>(*document, "Target").get_val(0), row.expected);
}

// The constant 1.5 is written as 2, being rounded away from zero at the half. In the last row the
// constant 7 and the link to 42 are both present and 42 is written, so the link takes precedence.
INSTANTIATE_TEST_SUITE_P(
    command, command_value_table,
    ::testing::Values(command_value_case{"rounded_half_away_from_zero", "<CommandValue>1.5</CommandValue>", 2},
                      command_value_case{"hexadecimal", "<CommandValue>0x1</CommandValue>", 1},
                      command_value_case{"negative", "<CommandValue>-3</CommandValue>", -3},
                      command_value_case{"link", "<pCommandValue>Source</pCommandValue>", 42},
                      command_value_case{"link_wins", "<CommandValue>7</CommandValue><pCommandValue>Source"
                                                      "</pCommandValue>",
                                         42}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Covers a value held in the node and one reached through pValue, because both lack a command
// value in the same way. The node still exists after loading, but execute and is_done answer with
// an error, and is_done claims neither true nor false.
TEST(command, without_a_command_value_is_not_implemented)
{
    // Has to exist before load_nodes, as the messages are logged while the document is loaded.
    log_capture log;
    auto document = load_nodes(R"(<Command Name="C"><Value>0</Value></Command>
                                  <Command Name="P"><pValue>I</pValue></Command>
                                  <Integer Name="I"><Value>0</Value></Integer>)");
    // The whole list is compared, so one message for each command, in document order, and nothing
    // else may be logged.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Command ('C'). Failed to parse contents of 'CommandValue'/'pCommandValue' "
                                        "xml node.",
                                        "Command ('P'). Failed to parse contents of 'CommandValue'/'pCommandValue' "
                                        "xml node."}));
    for (const char* name : {"C", "P"}) {
        EXPECT_EQ(node<ICommand>(*document, name).execute(0), code(errors::not_implemented)) << name;
        EXPECT_EQ(node<ICommand>(*document, name).is_done(0).error(), code(errors::not_implemented)) << name;
    }
}

// The command value is present and valid here, so the error comes from the pValue alone. It
// differs from the not_implemented that a missing command value gives.
TEST(command, unresolved_pvalue_fails_as_an_invalid_document)
{
    log_capture log;
    auto document = load_nodes(R"(<Command Name="C"><pValue>Nowhere</pValue><CommandValue>1</CommandValue>
                                  </Command>)");
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Command ('C'). Failed to parse/resolve contents of 'pValue' xml node."});
    EXPECT_EQ(node<ICommand>(*document, "C").execute(0), code(errors::invalid_document));
    EXPECT_EQ(node<ICommand>(*document, "C").is_done(0).error(), code(errors::invalid_document));
}

// Off holds 0, which makes the command unavailable. Value and CommandValue are both 0, so the
// comparison by itself would say "not done"; availability has to be looked at before it, or a
// caller waiting for completion would never see the end.
TEST(command, an_unavailable_command_is_done_and_refuses_execution)
{
    auto document = load_nodes(R"(<Command Name="C"><Value>0</Value><CommandValue>0</CommandValue>
                                  <pIsAvailable>Off</pIsAvailable></Command>
                                  <Integer Name="Off"><Value>0</Value></Integer>)");
    auto& command = node<ICommand>(*document, "C");
    EXPECT_EQ(command.is_done(0), true) << "the value equals the command value, yet it reads as done";
    EXPECT_EQ(command.execute(0), code(errors::node_not_available));
    // The same command can be executed once the flag lifts the access check, so nothing but
    // availability stood in the way above.
    EXPECT_FALSE(command.execute(access_flags::skip_access_check));
}

// The link names an existing node, but a String, which gives no integer. Both methods need the
// command value, execute to write it and is_done to compare with it, so both return the same
// error.
TEST(command, errors_of_the_linked_command_value_are_passed_on)
{
    auto document = load_nodes(R"(<Command Name="C"><Value>0</Value><pCommandValue>Text</pCommandValue></Command>
                                  <String Name="Text"><Value>x</Value></String>)");
    EXPECT_EQ(node<ICommand>(*document, "C").execute(0), code(errors::not_implemented));
    EXPECT_EQ(node<ICommand>(*document, "C").is_done(0).error(), code(errors::not_implemented));
}

} // namespace
