// The whole parser against hand-written descriptions modelled on different
// kinds of camera. Each description loads without a message; then a script of
// reads and writes through a memory port checks feature values and the
// register bytes they leave behind, in order. A script step is a line of text:
// what to do, on which feature or address, with which argument, and the
// expected answer ("" for a write that succeeds, "0x8000...." for an error).
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/icategory.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/iregister.h"
#include "genicam_parser/istring.h"
#include "gds_helper/file_io.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace GenICam;

// One line of a script. What target means depends on op: a feature name where the step looks up a
// node, a number for poke, bytes and event, which go through parse_address. The string_views own
// nothing, so they must point at text that outlives the test run, as the string literals in the
// table do.
struct step {
    std::string_view op;
    std::string_view target;
    std::string_view argument;
    std::string_view expected;
};

// A description file and the script run against it. The steps of one script share one document and
// one memory, so their order matters: in the sequencer script SequencerExposureTime reads 10000,
// then 20000 once SequencerSetSelector has been set to 1. The part of the file name before the
// first dot also becomes the test name, so it must be unique in the table.
struct conformance_case {
    const char* file;
    std::vector<step> script;
};

std::string error_text(std::error_code error)
{
    // error_code holds its value as a signed int, in which 0x80000005 is negative; the cast to 32
    // unsigned bits keeps the bit pattern and avoids a minus sign in the text. A zero code comes
    // out as 0x00000000, so callers that want "" for success test the code first.
    return fmt::format("0x{:08X}", static_cast<std::uint32_t>(error.value()));
}

// Tokens are hex, need no prefix and are separated by spaces: "E8 03" gives the bytes E8 and 03 in
// that order, with no swapping. Reading stops at the end of the text or at the first token that is
// not hex, so empty text gives an empty vector. A token above FF would keep just its low eight
// bits.
std::vector<std::byte> parse_bytes(std::string_view text)
{
    std::vector<std::byte> bytes;
    std::istringstream in{std::string(text)};
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<std::byte>(value));
    }
    return bytes;
}

// Writes bytes the way the table spells them: two upper-case hex digits each, one space between,
// none at the ends. Results are compared as text, so an expected value in lower case or with
// double spaces would not match.
std::string format_bytes(std::span<const std::byte> bytes)
{
    std::string text;
    for (const std::byte value : bytes) {
        text += fmt::format("{}{:02X}", text.empty() ? "" : " ", std::to_integer<unsigned>(value));
    }
    return text;
}

std::uint64_t parse_address(std::string_view text)
{
    // Base 0 lets the prefix choose the number base, so "0x100" is 256 while a bare "100" would be
    // one hundred. Text that does not start with a number makes stoull throw
    // std::invalid_argument, which ends the test.
    return std::stoull(std::string(text), nullptr, 0);
}

// Turns a read result into table text. Errors and values share one string, so a script can expect
// "0x80000116" from one get and a number from a later get of the same feature, as the chunk script
// does around its bind step.
template <typename T>
std::string answer(const expected<T>& value)
{
    if (!value) {
        return error_text(value.error());
    }
    if constexpr (std::is_same_v<T, bool>) {
        return *value ? "true" : "false";
    } else {
        // For a double, {} prints the shortest text that reads back to the same value, so 15.0
        // appears as 15 and the table can hold exact expectations such as 255.99609375, which is
        // 65535 / 256.
        return fmt::format("{}", *value);
    }
}

// Keeps the order of the nodes and joins them with a bare comma, so the root and features steps
// check the order as well as the content. No nodes give an empty string.
std::string names(std::span<INode* const> nodes)
{
    std::vector<std::string_view> list;
    for (const INode* node : nodes) {
        list.push_back(node->get_name());
    }
    return fmt::format("{}", fmt::join(list, ","));
}

// Runs one script against one document. memory_ is the same buffer the test bound to the Device
// port, which is why a poke shows up in a later get and a set shows up in a later bytes step. The
// runner owns neither the document nor that buffer; both must outlive it.
class script_runner {
public:
    script_runner(IGenICamDoc& document, std::span<std::byte> memory)
        : document_(document)
        , memory_(memory)
    {
    }

    // Steps on raw memory and on special interfaces are handled first, with early returns; get,
    // set and the limits share one INode lookup further down. The result is text whatever the
    // step, so the test can compare it with step::expected in one place. A missing or wrongly
    // typed feature throws instead of answering.
    std::string run(const step& action)
    {
        if (action.op == "poke") {
            const auto bytes = parse_bytes(action.argument);
            // poke writes straight into the buffer, past the document and its access checks, to
            // stand for values the camera already holds. E8 03 00 00 at 0x114 is the register
            // value 1000, which ExposureTime reads as 100. The address plus the byte count must
            // stay inside the buffer.
            const auto offset = static_cast<std::ptrdiff_t>(parse_address(action.target));
            std::copy(bytes.begin(), bytes.end(), memory_.begin() + offset);
            return "";
        }
        if (action.op == "bytes") {
            // The expected text also sets how much is read: "40 00 00 00" asks for four bytes,
            // "03" for one. Listing whole words checks neighbouring bits too: at 0x804, writing
            // 0x3C to the masked register changes the middle eight bits of the little-endian word
            // 5AA5 and leaves 53C5, shown as "C5 53".
            const std::size_t length = parse_bytes(action.expected).size();
            return format_bytes(memory_.subspan(parse_address(action.target), length));
        }
        if (action.op == "bind") {
            // The bytes must stay in place after this step, because later get steps read features
            // through the bound port. A local vector would be gone by then, so the bytes are
            // stored in port_copies_ before bind sees them.
            port_copies_.emplace_back(parse_bytes(action.argument));
            auto& port = feature<IPort>(action.target);
            // The code is formatted even when it is zero, so a bind that succeeds is expected as
            // "0x00000000" and not as "".
            return error_text(port.bind(port_copies_.back(), IPort::bind_notify));
        }
        if (action.op == "event") {
            // Here the target is the event's number, not a feature name. In the chunk script the
            // payload 07 00, then 01 and seven zero bytes, sent to 0x9001, leaves a frame ID of 7
            // and a timestamp of 1; 0x9002 answers false.
            const auto payload = parse_bytes(action.argument);
            return document_.deliver_event(parse_address(action.target), payload) ? "true" : "false";
        }
        if (action.op == "root") {
            return names(document_.get_root_category());
        }
        if (action.op == "features") {
            return names(feature<ICategory>(action.target).get_features());
        }
        if (action.op == "available_entries") {
            // Availability is asked anew at each step, since it may depend on other features: in
            // every_node_kind.xml the entry Hidden joins First and Second once TheBoolean has been
            // set to true.
            std::vector<std::string_view> list;
            for (IEnumEntry* entry : feature<IEnumeration>(action.target).get_entries()) {
                if (entry->is_available()) {
                    list.push_back(entry->get_name());
                }
            }
            return fmt::format("{}", fmt::join(list, ","));
        }
        if (action.op == "execute") {
            const std::error_code error = feature<ICommand>(action.target).execute(0);
            return error ? error_text(error) : "";
        }
        // The lookup comes before the remaining ops are tested, so a misspelt op on an existing
        // feature falls through to "unknown step" and fails the comparison, while a misspelt
        // feature throws here.
        INode& node = feature<INode>(action.target);
        if (action.op == "get") {
            return get(node);
        }
        if (action.op == "set") {
            const std::error_code error = set(node, action.argument);
            return error ? error_text(error) : "";
        }
        if (action.op == "min" || action.op == "max" || action.op == "inc") {
            return limit(node, action.op);
        }
        return "unknown step";
    }

private:
    template <typename I>
    I& feature(std::string_view name)
    {
        // dynamic_cast of a null pointer gives null, so an unknown name and a node of another
        // interface end in the same exception. GoogleTest reports it as a failure of this test,
        // and the remaining steps of the script do not run.
        auto* typed = dynamic_cast<I*>(document_.find_node(name));
        if (typed == nullptr) {
            throw std::runtime_error(fmt::format("no such feature {}", name));
        }
        return *typed;
    }

    // Picks the typed read by interface kind, so the table needs no type column. The static_casts
    // rely on get_interface_kind naming an interface the node really implements. Kinds without a
    // case answer "not readable", which no row expects.
    std::string get(INode& node)
    {
        switch (node.get_interface_kind()) {
        case interface_kind::IInteger:
            return answer(static_cast<IInteger&>(node).get_val(0));
        case interface_kind::IFloat:
            return answer(static_cast<IFloat&>(node).get_val(0));
        case interface_kind::IBoolean:
            return answer(static_cast<IBoolean&>(node).get_val(0));
        case interface_kind::IString:
            return answer(static_cast<IString&>(node).get_val(0));
        case interface_kind::ICommand:
            // Reading a command asks whether it is done; starting it is the separate execute step.
            return answer(static_cast<ICommand&>(node).is_done(0));
        case interface_kind::IEnumeration: {
            // Three outcomes are kept apart: a failed read, a read that succeeds but yields a null
            // entry, and an entry, which is shown by its name. The null test has to come before
            // the name is fetched.
            auto entry = static_cast<IEnumeration&>(node).get_selected_entry(0);
            if (!entry) {
                return error_text(entry.error());
            }
            return *entry == nullptr ? "no entry" : std::string((*entry)->get_name());
        }
        case interface_kind::IRegister: {
            auto& reg = static_cast<IRegister&>(node);
            // The length is itself a read that can fail, and it must be known before the buffer is
            // made. A length of zero gives an empty vector and the answer "", as the EmptyRegister
            // row expects.
            auto length = reg.get_length(0);
            if (!length) {
                return error_text(length.error());
            }
            std::vector<std::byte> bytes(*length);
            if (const std::error_code error = reg.get(bytes, 0)) {
                return error_text(error);
            }
            return format_bytes(bytes);
        }
        default:
            return "not readable";
        }
    }

    // Converts the table text to the node's own type and writes with flags 0, so access mode,
    // range and lock can refuse the write, and the script sees the code. Kinds without a case,
    // such as a command, give not_implemented.
    std::error_code set(INode& node, std::string_view text)
    {
        switch (node.get_interface_kind()) {
        case interface_kind::IInteger:
            // Base 0 accepts both 0xABCDEF and -3. Rows for these nodes must hold whole numbers:
            // stoll stops at a decimal point, so 2.5 would be written as 2.
            return static_cast<IInteger&>(node).set_val(std::stoll(std::string(text), nullptr, 0), 0);
        case interface_kind::IFloat:
            return static_cast<IFloat&>(node).set_val(std::stod(std::string(text)), 0);
        case interface_kind::IBoolean:
            // Text other than "true", of whatever spelling, writes false.
            return static_cast<IBoolean&>(node).set_val(text == "true", 0);
        case interface_kind::IString:
            return static_cast<IString&>(node).set_val(text, 0);
        case interface_kind::IEnumeration: {
            auto& enumeration = static_cast<IEnumeration&>(node);
            // Enumerations are written by entry name, not by register value: Mono12 on PixelFormat
            // leaves 05 00 10 01 at 0x10C.
            return enumeration.set_val(enumeration.get_entry_by_name(text), 0);
        }
        case interface_kind::IRegister:
            // A register takes the bytes in the order written: 0A 0B 0C lands unchanged at 0x919.
            return static_cast<IRegister&>(node).set(parse_bytes(text), 0);
        default:
            return make_error_code(errors::not_implemented);
        }
    }

    // Integers and floats have separate getters, so the kind is tested first and the op name then
    // picks the getter. run passes just min, max and inc; the last branch takes whatever is
    // neither min nor max. For ExposureTime the max is 429496729.5, the largest 32-bit value
    // 4294967295 divided by ten, the same factor that stores 2.5 as 0x19.
    static std::string limit(INode& node, std::string_view which)
    {
        if (node.get_interface_kind() == interface_kind::IInteger) {
            auto& integer = static_cast<IInteger&>(node);
            return answer(which == "min"   ? integer.get_min(0)
                          : which == "max" ? integer.get_max(0)
                                           : integer.get_inc(0));
        }
        // The reference form of dynamic_cast throws std::bad_cast for a node that is neither an
        // integer nor a float, so a limit step on a string, say, fails the test.
        auto& floating = dynamic_cast<IFloat&>(node);
        return answer(which == "min"   ? floating.get_min(0)
                      : which == "max" ? floating.get_max(0)
                                       : floating.get_inc(0));
    }

    IGenICamDoc& document_;
    std::span<std::byte> memory_;
    // Holds the bytes given to bind steps for as long as the runner lives. When the outer vector
    // grows, its inner vectors are moved and keep their heap buffers, so spans taken earlier stay
    // valid; one flat vector of bytes would not give that.
    std::vector<std::vector<std::byte>> port_copies_;
};

class conformance : public ::testing::TestWithParam<conformance_case> {};

// The asserts stop the test where going on makes no sense: no file, no document or no bound port.
// Mismatches in the script are expectations, so later steps still run. State carries over from
// step to step, so look at the first mismatch first; later ones may follow from it.
TEST_P(conformance, loads_silently_and_reads_and_writes_as_the_camera_would)
{
    const auto& row = GetParam();
    const auto xml = gds_helper::read_file(std::filesystem::path(GENICAM_CONFORMANCE_DIR) / row.file);
    ASSERT_TRUE(xml) << row.file;
    // The capture has to exist before the document is created, or messages logged while loading
    // would be missed. Its messages are compared once, right after loading, so what the script
    // logs later is not judged.
    const genicam_test::log_capture log;
    auto document = create_genicam_doc(std::span<const std::byte>(*xml), 0);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>{}) << "a conformant description loads without a message";

    // Zero-filled, so registers no poke has touched read as zero: SequencerMode starts as false
    // without a poke at 0x500. Addresses used by poke and bytes steps must lie below 0x1000.
    std::vector<std::byte> memory(0x1000);
    // The description must name its main port Device. bind returns an error code, so ASSERT_FALSE
    // means success. Binding comes before the first step because an unbound port answers
    // 0x80000116, as ChunkTimestamp shows before its own bind.
    ASSERT_FALSE(dynamic_cast<IPort&>(*document->find_node("Device")).bind(memory, 0));
    script_runner runner(*document, memory);
    for (std::size_t index = 0; index < row.script.size(); ++index) {
        const step& action = row.script[index];
        // The index and the step's fields go into the failure message, because one test covers a
        // whole script and the source position alone would not say which row failed.
        EXPECT_EQ(runner.run(action), action.expected)
            << "step " << index << ": " << action.op << " " << action.target << " " << action.argument;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    genicam, conformance,
    ::testing::Values(
        conformance_case{"mono_area_camera.xml", {
            {"poke", "0x100", "80 02 00 00 E0 01 00 00 00 00 00 00 01 00 08 01", ""},
            {"poke", "0x114", "E8 03 00 00 00 00 C0 3F", ""},
            {"poke", "0x200", "45 78 61 6D 70 6C 65 56 69 73 69 6F 6E 00", ""},
            {"root", "", "", "DeviceVendorName,SensorWidth,Width,Height,OffsetX,PixelFormat,AcquisitionStart,"
                             "ExposureTime,Gain,ExposureTimeAbs,StrobeDelay,FramePeriod"},
            {"features", "Root", "", "DeviceControl,ImageFormatControl,AcquisitionControl"},
            {"get", "DeviceVendorName", "", "ExampleVision"},
            {"set", "DeviceVendorName", "Other", "0x80000005"},
            {"get", "Width", "", "640"},
            {"max", "Width", "", "1280"},
            {"set", "OffsetX", "64", ""},
            {"bytes", "0x108", "", "40 00 00 00"},
            {"max", "Width", "", "1216"},
            {"set", "Width", "1216", ""},
            {"set", "Width", "1224", "0x80000110"},
            {"set", "Width", "1001", "0x80000115"},
            {"bytes", "0x100", "", "C0 04 00 00"},
            {"get", "Height", "", "480"},
            {"set", "SensorWidth", "2000", "0x80000005"},
            {"get", "PixelFormat", "", "Mono8"},
            {"set", "PixelFormat", "Mono12", ""},
            {"bytes", "0x10C", "", "05 00 10 01"},
            {"get", "ExposureTime", "", "100"},
            {"set", "ExposureTime", "2.5", ""},
            {"bytes", "0x114", "", "19 00 00 00"},
            {"get", "ExposureTime", "", "2.5"},
            {"min", "ExposureTime", "", "0"},
            {"max", "ExposureTime", "", "429496729.5"},
            {"get", "Gain", "", "1.5"},
            {"set", "Gain", "6", ""},
            {"bytes", "0x118", "", "00 00 C0 40"},
            {"execute", "AcquisitionStart", "", ""},
            {"bytes", "0x110", "", "01 00 00 00"},
            // The write formula rounds to the line time of 15 us.
            {"set", "ExposureTimeAbs", "100", ""},
            {"bytes", "0x11C", "", "69 00 00 00"},
            {"get", "ExposureTimeAbs", "", "105"},
            {"set", "ExposureTimeAbs", "7.4", ""},
            {"get", "ExposureTimeAbs", "", "0"},
            {"set", "ExposureTimeAbs", "7.5", ""},
            {"get", "ExposureTimeAbs", "", "15"},
            // Add a half, then mask: the fraction is cut off, and the upper
            // half of the register stays as it was.
            {"poke", "0x120", "FF FF CD AB", ""},
            {"set", "StrobeDelay", "2.048", ""},
            {"bytes", "0x120", "", "02 00 CD AB"},
            {"get", "StrobeDelay", "", "2.048"},
            {"set", "StrobeDelay", "0.2048", ""},
            {"bytes", "0x120", "", "00 00 CD AB"},
            // Below the range FormulaFrom gives the register's Min: refused,
            // though FormulaTo would have stored 0.
            {"set", "StrobeDelay", "-1.2288", "0x80000110"},
            {"bytes", "0x120", "", "00 00 CD AB"},
            {"set", "StrobeDelay", "10", ""},
            {"bytes", "0x120", "", "0A 00 CD AB"},
            // Integer literals divide as doubles in a SwissKnife.
            {"get", "FramePeriod", "", "16666666.666666666"},
        }},
        conformance_case{"bayer_colour_camera.xml", {
            {"poke", "0x300", "09 00 08 01", ""},
            {"poke", "0x310", "80 01 00 01 00 02", ""},
            {"get", "PixelFormat", "", "BayerRG8"},
            {"set", "PixelFormat", "RGB8", ""},
            {"bytes", "0x300", "", "14 00 18 02"},
            {"get", "BalanceRatioSelector", "", "Red"},
            {"get", "BalanceRatio", "", "1.5"},
            {"set", "BalanceRatioSelector", "Blue", ""},
            {"get", "BalanceRatio", "", "2"},
            {"set", "BalanceRatio", "2.25", ""},
            {"bytes", "0x314", "", "40 02"},
            {"set", "BalanceRatioSelector", "Green", ""},
            {"get", "BalanceRatio", "", "1"},
            {"max", "BalanceRatio", "", "255.99609375"},
            {"set", "BalanceWhiteAuto", "Continuous", ""},
            {"bytes", "0x304", "", "02 00 00 00"},
            {"set", "BalanceRatio", "3", "0x80000112"},
            {"bytes", "0x312", "", "00 01"},
            {"set", "BalanceWhiteAuto", "Off", ""},
            {"set", "BalanceRatio", "3", ""},
            {"bytes", "0x312", "", "00 03"},
        }},
        conformance_case{"sequencer_camera.xml", {
            {"poke", "0x400", "10 27 00 00 20 4E 00 00 30 75 00 00 40 9C 00 00", ""},
            {"poke", "0x420", "3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00", ""},
            {"poke", "0x440", "F1 00 00 00 25 00 00 00", ""},
            {"get", "SequencerMode", "", "false"},
            {"set", "SequencerMode", "true", ""},
            {"bytes", "0x500", "", "01 00 00 00"},
            {"get", "SequencerExposureTime", "", "10000"},
            {"get", "SequencerGain", "", "1"},
            {"get", "SequencerTriggerSource", "", "15"},
            {"get", "SequencerSetNext", "", "1"},
            {"set", "SequencerSetSelector", "1", ""},
            {"get", "SequencerExposureTime", "", "20000"},
            {"get", "SequencerGain", "", "2"},
            {"get", "SequencerTriggerSource", "", "2"},
            {"get", "SequencerSetNext", "", "2"},
            {"set", "SequencerSetSelector", "2", ""},
            {"set", "SequencerExposureTime", "5000", ""},
            {"bytes", "0x408", "", "88 13 00 00"},
            {"set", "SequencerGain", "0.5", ""},
            {"bytes", "0x430", "", "3F E0 00 00 00 00 00 00"},
            {"set", "SequencerTriggerSource", "9", ""},
            {"bytes", "0x448", "", "90 00 00 00"},
            {"get", "SequencerSetNext", "", "1"},
            {"set", "SequencerSetNext", "3", ""},
            {"get", "SequencerLoopTarget", "", "3"},
            {"set", "SequencerSetSelector", "3", ""},
            {"get", "SequencerSetNext", "", "0"},
            {"set", "SequencerSetSelector", "4", "0x80000110"},
            {"set", "SequencerSetStart", "3", ""},
            {"bytes", "0x504", "", "03"},
        }},
        conformance_case{"chunk_event_camera.xml", {
            {"set", "ChunkModeActive", "true", ""},
            {"bytes", "0x600", "", "01 00 00 00"},
            {"set", "ChunkSelector", "FrameID", ""},
            {"set", "ChunkEnable", "true", ""},
            {"bytes", "0x604", "", "00 00 00 00 00 00 00 00 01 00 00 00"},
            {"get", "ChunkTimestamp", "", "0x80000116"},
            {"bind", "ChunkPort", "88 77 66 55 44 33 22 11 00 00 00 00 00 40 8F 40 2A 00 00 00", "0x00000000"},
            {"get", "ChunkTimestamp", "", "1234605616436508552"},
            {"get", "ChunkExposureTime", "", "1000"},
            {"get", "ChunkFrameID", "", "42"},
            {"set", "EventNotification", "On", ""},
            {"bytes", "0x608", "", "01 00 00 00"},
            {"event", "0x9001", "07 00 01 00 00 00 00 00 00 00", "true"},
            {"get", "EventExposureEndFrameID", "", "7"},
            {"get", "EventExposureEndTimestamp", "", "1"},
            {"event", "0x9002", "00", "false"},
            {"features", "EventExposureEnd", "", "EventExposureEndFrameID,EventExposureEndTimestamp"},
        }},
        conformance_case{"lens_control_camera.xml", {
            {"poke", "0x704", "5E 01 00 00 84 03 00 00 82", ""},
            {"poke", "0x710", "10 00", ""},
            {"get", "FocusPosition", "", "250"},
            {"min", "FocusPosition", "", "0"},
            {"max", "FocusPosition", "", "1000"},
            {"set", "FocusPosition", "400", ""},
            {"bytes", "0x704", "", "F4 01"},
            {"set", "FocusPosition", "1001", "0x80000110"},
            {"set", "FocusOffset", "50", ""},
            {"get", "FocusPosition", "", "450"},
            {"get", "ZoomFactor", "", "1"},
            {"min", "ZoomFactor", "", "1"},
            {"max", "ZoomFactor", "", "10"},
            {"set", "ZoomFactor", "2.5", ""},
            {"bytes", "0x708", "", "EE 02"},
            {"get", "LensTemperature", "", "25"},
            {"get", "AutoFocusActive", "", "0"},
            {"set", "FocusMode", "Auto", ""},
            {"get", "AutoFocusActive", "", "1"},
            {"get", "IrisFNumber", "", "4"},
            {"min", "IrisFNumber", "", "1"},
            {"max", "IrisFNumber", "", "16"},
            {"inc", "IrisFNumber", "", "0.5"}, // raw increment 2 at 4 steps per stop
            {"set", "IrisStepsPerStop", "8", ""},
            {"get", "IrisFNumber", "", "2"},
            {"set", "IrisFNumber", "5", ""},
            {"bytes", "0x710", "", "28 00"},
        }},
        conformance_case{"every_node_kind.xml", {
            {"poke", "0x800", "FF FF FF FE A5 5A", ""},
            {"poke", "0x808", "00 00 00 00 00 00 F8 3F 41 42 43 00 00 00 00 00 DE AD BE EF", ""},
            {"poke", "0x820", "34 12 FE FF", ""},
            {"features", "Features", "", "TheIntReg,TheMaskedIntReg,TheFloatReg,TheStringReg,TheRegister,TheBoolean,"
                                         "TheString,TheCommand,TheInteger,TheFloat,TheEnumeration,TheIntConverter,"
                                         "TheConverter,TheIntSwissKnife,TheSwissKnife,TheStructEntryLow,"
                                         "TheStructEntryHigh"},
            {"get", "TheIntReg", "", "-2"},
            {"set", "TheIntReg", "-3", ""},
            {"bytes", "0x800", "", "FF FF FF FD"},
            {"get", "TheMaskedIntReg", "", "170"},
            {"set", "TheMaskedIntReg", "0x3C", ""},
            {"bytes", "0x804", "", "C5 53"},
            {"get", "TheFloatReg", "", "1.5"},
            {"get", "TheStringReg", "", "ABC"},
            {"set", "TheStringReg", "WXYZ", ""},
            {"bytes", "0x810", "", "57 58 59 5A 00 00 00 00"},
            {"get", "TheRegister", "", "DE AD BE EF"},
            {"set", "TheRegister", "01 02 03 04", ""},
            {"bytes", "0x818", "", "01 02 03 04"},
            {"get", "TheBoolean", "", "false"},
            {"available_entries", "TheEnumeration", "", "First,Second"},
            {"set", "TheBoolean", "true", ""},
            {"bytes", "0x81C", "", "05"},
            {"available_entries", "TheEnumeration", "", "First,Second,Hidden"},
            {"get", "TheString", "", "held in the node"},
            {"set", "TheString", "changed", ""},
            {"get", "TheString", "", "changed"},
            {"execute", "TheCommand", "", ""},
            {"bytes", "0x81D", "", "A5"},
            {"get", "TheInteger", "", "12"},
            {"get", "TheIntConverter", "", "24"},
            {"set", "TheIntConverter", "16", ""},
            {"get", "TheInteger", "", "8"},
            {"min", "TheIntConverter", "", "-200"},
            {"get", "TheConverter", "", "50"},
            {"set", "TheConverter", "25", ""},
            {"get", "TheFloat", "", "0.25"},
            {"get", "TheIntSwissKnife", "", "2301"},
            {"set", "TheIntSwissKnife", "1", "0x80000004"},
            {"get", "TheEnumeration", "", "Second"},
            {"get", "TheSwissKnife", "", "20.25"},
            {"get", "TheStructEntryLow", "", "52"},
            {"get", "TheStructEntryHigh", "", "-2"},
            {"set", "TheStructEntryHigh", "-16", ""},
            {"bytes", "0x820", "", "34 12 F0 FF"},
        }},
        conformance_case{"odd_length_registers.xml", {
            {"poke", "0x900", "80 01 02 03 00 FF FF FF FF 7F 00 00 00 00 00 00 00 01 00 21 43 65", ""},
            {"get", "OneByteSigned", "", "-128"},
            {"get", "ThreeBytesBig", "", "66051"},
            {"get", "FiveBytesLittleSigned", "", "549755813887"},
            {"get", "SevenBytesBig", "", "1"},
            {"get", "ThreeByteField", "", "21554"},
            {"max", "OneByteSigned", "", "127"},
            {"min", "FiveBytesLittleSigned", "", "-549755813888"},
            {"max", "SevenBytesBig", "", "72057594037927935"},
            {"set", "OneByteSigned", "-1", ""},
            {"set", "ThreeBytesBig", "0xABCDEF", ""},
            {"set", "FiveBytesLittleSigned", "-2", ""},
            {"set", "SevenBytesBig", "0x01020304050607", ""},
            {"set", "ThreeByteField", "0xFFFF", ""},
            {"bytes", "0x900", "", "FF AB CD EF 00 FE FF FF FF FF 00 01 02 03 04 05 06 07 00 F1 FF 6F"},
            {"get", "EmptyRegister", "", ""},
            {"set", "ThreeByteRegister", "0A 0B 0C", ""},
            {"bytes", "0x918", "", "00 0A 0B 0C"},
            {"set", "OddString", "abcde", ""},
            {"bytes", "0x920", "", "61 62 63 64 65"},
            {"get", "OddString", "", "abcde"},
        }},
        conformance_case{"deep_category_tree.xml", {
            // Flattened depth first in listing order; a feature listed twice appears once.
            {"root", "", "", "Feature12,Feature11,Feature10,Feature9,Feature8,Feature7,Feature6,Feature5,Feature4,"
                             "Feature3,Feature2,Feature1,WideA,WideB,WideC,WideD,WideE,WideF"},
            {"features", "Root", "", "Level1,Wide"},
            {"features", "Level1", "", "Level2,Feature1"},
            {"features", "Level12", "", "Feature12"},
            {"features", "Wide", "", "WideA,WideB,WideC,WideD,WideE,WideF,Feature12"},
            {"get", "WideF", "", "60"},
            {"set", "Feature6", "7", ""},
            {"get", "WideF", "", "70"},
        }}),
    [](const auto& row_info) {
        // GoogleTest allows just letters, digits and underscores in a parameter name, so the text
        // is cut at the first dot: mono_area_camera.xml becomes mono_area_camera.
        std::string name = row_info.param.file;
        return name.substr(0, name.find('.'));
    });
// clang-format on

} // namespace
