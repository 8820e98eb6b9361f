// Real cameras' descriptions, as their makers ship them: each loads, and on
// zero memory every value feature answers without the evaluation budget
// tripping; float features over integer registers write the raw values the
// makers' own software writes; writes outside a node's range are refused;
// enumerations take their state from their entries.
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "gds_helper/file_io.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using namespace GenICam;

// Runs four camera descriptions against a simulated device, so no hardware is needed. load_camera
// reads a file, parses it and binds the document's Device port to a sparse_device_port; the
// parameterised tests then look nodes up and read or write through them. A write goes from the
// feature node down to the port's byte map, where a test checks it directly or through a register
// node. Each test case loads its own camera, so no case sees what another has written. The folder
// comes from a macro that the build must define.
const std::filesystem::path descriptions_dir = GENICAM_REAL_DESCRIPTIONS_DIR;

// The whole address space of a camera, zero (or the fill byte) until written.
class sparse_device_port final : public IDevicePort {
public:
    // Byte that read() gives for an address never written. A change affects later reads only, and
    // big_endian() ignores it and takes zero for such an address.
    std::byte fill{0};

    // Never fails and never delivers short, whatever the address, so an address that a formula
    // computes from blank memory can still be read. The flags are ignored.
    expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination, std::uint32_t) override
    {
        for (std::size_t offset = 0; offset < destination.size(); ++offset) {
            const auto found = bytes_.find(address + offset);
            destination[offset] = found == bytes_.end() ? fill : found->second;
        }
        return destination.size();
    }
    // Stores byte by byte, so overlapping writes of different lengths combine as in real memory.
    // It reports success in every case, so a refusal seen by a test comes from the nodes and not
    // from the device.
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t) override
    {
        for (std::size_t offset = 0; offset < source.size(); ++offset) {
            bytes_[address + offset] = source[offset];
        }
        return {};
    }
    // Reads the map directly, past the document and its nodes, with the lowest address as the most
    // significant byte: 00 02 3D 1D gives 146717. The result holds 8 bytes; with a greater length
    // the first ones would be shifted out.
    std::uint64_t big_endian(std::uint64_t address, std::size_t length) const
    {
        std::uint64_t value = 0;
        for (std::size_t offset = 0; offset < length; ++offset) {
            const auto found = bytes_.find(address + offset);
            value = (value << 8) | std::to_integer<std::uint64_t>(found == bytes_.end() ? std::byte{0} : found->second);
        }
        return value;
    }

private:
    std::map<std::uint64_t, std::byte> bytes_;
};

// Keeps a document together with the device its port is bound to. The port is given the address of
// device, so the struct must not move after binding; load_camera hands it out behind a unique_ptr,
// whose moves leave the object in place.
struct loaded_camera {
    std::unique_ptr<IGenICamDoc> document;
    sparse_device_port device;
};

// Fails the calling test, naming the path and how to point the build at the
// data, when the file is missing.
std::unique_ptr<loaded_camera> load_camera(const std::string& file)
{
    const auto path = descriptions_dir / file;
    auto bytes = gds_helper::read_file(path);
    // The fatal ASSERT macros return without a value and so cannot stand in a function that
    // returns a pointer. Each failure is recorded with ADD_FAILURE and answered with null, and the
    // caller has to stop on null itself.
    if (!bytes) {
        ADD_FAILURE() << "cannot read " << path << " (configure with -DORV_SHARED_DATA_DIR=<the shared data folder>)";
        return nullptr;
    }
    auto camera = std::make_unique<loaded_camera>();
    camera->document = create_genicam_doc(std::span<const std::byte>(*bytes), 0);
    if (!camera->document) {
        ADD_FAILURE() << file << " does not load";
        return nullptr;
    }
    // A dynamic_cast of null gives null, so a missing node and one that is no port end in the same
    // branch below.
    auto* port = dynamic_cast<IPort*>(camera->document->find_node("Device", interface_kind::IPort));
    // bind() returns an error code, which is true on failure. The null test must stand first,
    // since it keeps bind() from being called without a port.
    if (port == nullptr || port->bind(&camera->device, 0)) {
        ADD_FAILURE() << file << ": no port Device to bind";
        return nullptr;
    }
    return camera;
}

// Reduces an answer to its error code, empty on success, so that answers with different value
// types can be compared in the same way.
template <typename T>
std::error_code failure_of(const expected<T>& answer)
{
    return answer ? std::error_code{} : answer.error();
}

class real_description : public ::testing::TestWithParam<const char*> {};

// Asks each node for its state and, depending on its kind, for its value. Errors such as a node
// not being available are accepted here, since blank memory may well cause them; only the budget's
// code fails the test.
TEST_P(real_description, answers_every_value_feature_on_zero_memory)
{
    // Stands before the load, so that the lines checked at the end can include those logged while
    // parsing.
    genicam_test::log_capture quiet;
    auto camera = load_camera(GetParam());
    ASSERT_TRUE(camera);
    // The code that stands for an exhausted evaluation budget in the comparisons below. A
    // successful answer becomes the empty code in failure_of and so differs from it.
    const auto budget = make_error_code(errors::invalid_document);
    // Value, Min and Max of an Integer or a Float feature.
    const auto expect_value_and_bounds = [&budget](auto& feature) {
        EXPECT_NE(failure_of(feature.get_val(0)), budget);
        EXPECT_NE(failure_of(feature.get_min(0)), budget);
        EXPECT_NE(failure_of(feature.get_max(0)), budget);
    };
    int features = 0;
    camera->document->for_each_node([&](INode* node) {
        ++features;
        // Names the node in each failure message; among more than a thousand nodes a bare mismatch
        // would not tell which one failed.
        SCOPED_TRACE(std::string(node->get_name()));
        EXPECT_NE(failure_of(node->check_available(0)), budget);
        EXPECT_NE(failure_of(node->check_implemented(0)), budget);
        // The static_casts rely on the reported kind matching the node's real interface. An
        // enumeration is asked for its value only, and kinds without a case get just the two state
        // checks above.
        switch (node->get_interface_kind()) {
        case interface_kind::IInteger:
            expect_value_and_bounds(static_cast<IInteger&>(*node));
            break;
        case interface_kind::IFloat:
            expect_value_and_bounds(static_cast<IFloat&>(*node));
            break;
        case interface_kind::IEnumeration:
            EXPECT_NE(failure_of(static_cast<IEnumeration&>(*node).get_int_value(0)), budget);
            break;
        default:
            break;
        }
    });
    // Without this, a document with few or no nodes would pass, as the loop would have nothing to
    // check. The count takes in nodes of every kind, not only those with a value.
    EXPECT_GT(features, 1000);
    for (const auto& line : quiet.lines()) {
        // The overrun is looked for in the log as well, so one that is logged but not returned by
        // the calls above still fails the test.
        EXPECT_EQ(line.message.find("evaluations in one access"), std::string::npos) << line.message;
        // Every line names its node, as "Kind ('Name')".
        EXPECT_NE(line.message.find("('"), std::string::npos) << line.message;
    }
}

INSTANTIATE_TEST_SUITE_P(cameras, real_description,
                         ::testing::Values("Basler-a2A2600-20gmBAS.xml", "Basler-acA1300-30gm.xml",
                                           "Basler-acA2440-20gm.xml", "FLIR-BFS-U3-161S7M.xml"),
                         [](const auto& row_info) {
                             std::string name = row_info.param;
                             // GoogleTest takes only letters, digits and underscores in a case
                             // name, so Basler-acA1300-30gm.xml becomes Basler_acA1300_30gm_xml.
                             // The cast matters because std::isalnum is undefined for negative
                             // char values.
                             for (char& letter : name) {
                                 letter = std::isalnum(static_cast<unsigned char>(letter)) ? letter : '_';
                             }
                             return name;
                         });

// One write and its expected trace in the device: value is in the feature's own unit, while
// address, length and raw describe the register's bytes read as a big-endian number.
struct float_write_case {
    const char* name;
    const char* file;
    const char* feature;
    double value;
    std::uint64_t address;
    std::size_t length;
    std::uint64_t raw;
};

class float_over_integer_register : public ::testing::TestWithParam<float_write_case> {};

// Checks the bytes in the device instead of reading the feature back, since an error shared by
// both directions of the conversion would cancel out in a read-back.
TEST_P(float_over_integer_register, writes_the_nearest_raw_value)
{
    const auto& row = GetParam();
    auto camera = load_camera(row.file);
    ASSERT_TRUE(camera);
    auto* feature = dynamic_cast<IFloat*>(camera->document->find_node(row.feature));
    ASSERT_NE(feature, nullptr);
    const std::error_code result = feature->set_val(row.value, 0);
    ASSERT_FALSE(result) << result.message();
    // The rows tell rounding from truncation: 146716.59 must land as 146717, where cutting off the
    // fraction would leave 146716.
    EXPECT_EQ(camera->device.big_endian(row.address, row.length), row.raw);
}

INSTANTIATE_TEST_SUITE_P(
    cameras, float_over_integer_register,
    ::testing::Values(
        // 7 dB through 10^(x/20) * 65536 is 146716.59.
        float_write_case{"gain_db", "Basler-a2A2600-20gmBAS.xml", "Gain", 7.0, 0x10000f00, 4, 146717},
        float_write_case{"timer_delay_us", "Basler-a2A2600-20gmBAS.xml", "TimerDelay", 1234.5678, 0x1000194c, 4,
                         123457}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The writes the makers' own software refuses as out of range: a one-bit
// field takes no 3, an unsigned 32-bit field no -5, a one-bit converter
// (range 0..1 through FormulaFrom) neither 3, 7, -5 nor 1000; the register
// keeps its value, and a value within the range still lands.
struct range_write_case {
    // Becomes the test's name, so it must be unique among the rows and free of hyphens and dots.
    const char* name;
    const char* file;
    const char* feature;
    /// The node whose value shows what reached the register.
    const char* register_node;
    // Signed and 64 bits wide, so that one type holds both -5 and 0xFFFFFFFF, which a signed
    // 32-bit integer could not.
    std::int64_t value;
    /// The register's value afterwards (0 when refused: the memory is zero).
    std::int64_t stored;
    bool refused;
};

class out_of_range_write : public ::testing::TestWithParam<range_write_case> {};

// Writes through the feature but judges the result by a second node, so that a refusal which still
// changed the register would be noticed.
TEST_P(out_of_range_write, is_refused_and_leaves_the_register)
{
    const auto& row = GetParam();
    genicam_test::log_capture quiet;
    auto camera = load_camera(row.file);
    ASSERT_TRUE(camera);
    auto* feature = dynamic_cast<IInteger*>(camera->document->find_node(row.feature));
    auto* reg = dynamic_cast<IInteger*>(camera->document->find_node(row.register_node));
    ASSERT_NE(feature, nullptr);
    ASSERT_NE(reg, nullptr);
    const std::error_code answer = feature->set_val(row.value, 0);
    // A refusal must carry exactly out_of_range; any other error fails the row, as it would mean
    // the write was stopped for a different reason.
    if (row.refused) {
        EXPECT_EQ(answer, make_error_code(errors::out_of_range));
    } else {
        EXPECT_FALSE(answer) << answer.message();
        // An expected equals a plain value only if it holds one, so a read that fails is caught
        // here too.
        EXPECT_EQ(feature->get_val(0), row.value);
    }
    // Checked for refused and accepted writes alike. The register may show another number than the
    // feature: presence_one writes 1 and finds 0x80000000, the top bit of 32. In high_word_max the
    // node read is a different register, which must still be 0 after the write of 0xFFFFFFFF.
    EXPECT_EQ(reg->get_val(0), row.stored);
}

INSTANTIATE_TEST_SUITE_P(
    cameras, out_of_range_write,
    ::testing::Values(
        range_write_case{"one_bit_struct_entry_three", "Basler-a2A2600-20gmBAS.xml", "d_1657_0", "d_1657", 3, 0, true},
        range_write_case{"one_bit_struct_entry_thousand", "Basler-a2A2600-20gmBAS.xml", "d_1657_0", "d_1657", 1000,
                         0, true},
        range_write_case{"one_bit_struct_entry_one", "Basler-a2A2600-20gmBAS.xml", "d_1657_0", "d_1657", 1, 1, false},
        range_write_case{"high_word_negative", "FLIR-BFS-U3-161S7M.xml", "DeviceConfigurationHigh_Reg",
                         "DeviceConfigurationHigh_Reg", -5, 0, true},
        range_write_case{"high_word_max", "FLIR-BFS-U3-161S7M.xml", "DeviceConfigurationHigh_Reg",
                         "DeviceConfigurationLow_Reg", 0xFFFFFFFF, 0, false},
        range_write_case{"presence_three", "Basler-acA1300-30gm.xml", "LineTermination_InqPresenceFao",
                         "LineTermination_InqPresenceFao_Reg", 3, 0, true},
        range_write_case{"presence_seven", "Basler-acA1300-30gm.xml", "LineTermination_InqPresenceFao",
                         "LineTermination_InqPresenceFao_Reg", 7, 0, true},
        range_write_case{"presence_negative", "Basler-acA1300-30gm.xml", "LineTermination_InqPresenceFao",
                         "LineTermination_InqPresenceFao_Reg", -5, 0, true},
        range_write_case{"presence_thousand", "Basler-acA1300-30gm.xml", "LineTermination_InqPresenceFao",
                         "LineTermination_InqPresenceFao_Reg", 1000, 0, true},
        range_write_case{"presence_one", "Basler-acA1300-30gm.xml", "LineTermination_InqPresenceFao",
                         "LineTermination_InqPresenceFao_Reg", 1, 0x80000000, false},
        range_write_case{"usage_three", "Basler-acA1300-30gm.xml", "AutoFunctionAOIUsageIntensity_CtrlValueFao",
                         "AutoFunctionAOIUsageIntensity_CtrlValueFao_Reg", 3, 0, true},
        range_write_case{"usage_one", "Basler-acA1300-30gm.xml", "AutoFunctionAOIUsageIntensity_CtrlValueFao",
                         "AutoFunctionAOIUsageIntensity_CtrlValueFao_Reg", 1, 0x80000000, false}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// A state link passes its target's state on, whichever link it is: on zero
// memory and on memory of all ones, every node of a real description whose
// pIsImplemented, pIsAvailable or pIsLocked names a node that is not
// implemented is not implemented, and one whose link names a node that is
// not available is not available (and so not writable, pIsLocked included).
class state_link_on_real_memory : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

// What a link to the node reads: its own state, or the state its value
// reports (a formula over a node that is not available is not available).
error_value link_target_state(INode& target)
{
    // Asked before availability so that the stronger state wins: a node that is not implemented is
    // not available either, and would otherwise be reported as merely not available.
    if (!target.is_implemented()) {
        return errors::node_not_implemented;
    }
    if (!target.is_available()) {
        return errors::node_not_available;
    }
    std::error_code read;
    // Only integer and boolean targets are read. For other kinds the code stays empty and the two
    // state checks above decide alone.
    if (auto* integer = dynamic_cast<IInteger*>(&target)) {
        read = failure_of(integer->get_val(0));
    } else if (auto* boolean = dynamic_cast<IBoolean*>(&target)) {
        read = failure_of(boolean->get_val(0));
    }
    // Picks out the two state codes. A read that fails for some other reason says nothing of the
    // target's state and counts as success here.
    for (const error_value state : {errors::node_not_implemented, errors::node_not_available}) {
        if (read == make_error_code(state)) {
            return state;
        }
    }
    return errors::success;
}

// Takes the links from the raw XML through pugixml and only the answers from the document, so a
// link that the parser lost would show up as a state not passed on.
TEST_P(state_link_on_real_memory, passes_the_targets_state_on)
{
    const auto& [file, fill] = GetParam();
    genicam_test::log_capture quiet;
    auto bytes = gds_helper::read_file(descriptions_dir / file);
    ASSERT_TRUE(bytes);
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_buffer(bytes->data(), bytes->size()));
    auto camera = load_camera(file);
    ASSERT_TRUE(camera);
    // Set before the first node is queried here, so the states compared below are all worked out
    // on the same memory.
    camera->device.fill = static_cast<std::byte>(fill);
    int links = 0;
    int passed_on = 0;
    for (const pugi::xpath_node found : xml.select_nodes("//*[pIsImplemented or pIsAvailable or pIsLocked]")) {
        const pugi::xml_node element = found.node();
        INode* node = camera->document->find_node(element.attribute("Name").value());
        // Elements without a node and enumeration entries are left out. The string_view makes this
        // a comparison of text; two plain char pointers would be compared by address.
        if (node == nullptr || std::string_view(element.name()) == "EnumEntry") {
            continue;
        }
        for (const char* link : {"pIsImplemented", "pIsAvailable", "pIsLocked"}) {
            // pugixml gives an empty string for a child that the element lacks, so all three links
            // can be tried on each element without testing for them first.
            INode* target = camera->document->find_node(element.child(link).text().get());
            if (target == nullptr) {
                continue;
            }
            ++links;
            SCOPED_TRACE(fmt::format("{} {} -> {}", node->get_name(), link, target->get_name()));
            const error_value target_state = link_target_state(*target);
            if (target_state != errors::success) {
                ++passed_on;
            }
            if (target_state == errors::node_not_implemented) {
                EXPECT_FALSE(node->is_implemented());
            }
            if (target_state == errors::node_not_available) {
                EXPECT_FALSE(node->is_available());
            }
            // Applies to both states and to all three links: a node whose target is not
            // implemented must not call itself available either.
            if (target_state != errors::success) {
                EXPECT_FALSE(node->is_available());
            }
        }
    }
    // Guards against a query that matches little or nothing, in which case the loop would pass
    // without having compared any states.
    EXPECT_GT(links, 100);
    // Reported but not checked, as the number depends on the description and on the fill byte.
    RecordProperty("targets_not_implemented_or_not_available", passed_on);
}

INSTANTIATE_TEST_SUITE_P(cameras, state_link_on_real_memory,
                         ::testing::Combine(::testing::Values("Basler-a2A2600-20gmBAS.xml", "Basler-acA1300-30gm.xml",
                                                              "Basler-acA2440-20gm.xml", "FLIR-BFS-U3-161S7M.xml"),
                                            ::testing::Values(0x00, 0xFF)),
                         [](const auto& row_info) {
                             // The fill byte has to be part of the name, since each file runs
                             // twice and names must be unique: 0xFF gives a name ending in
                             // _xml_FF, 0x00 one ending in _xml_00.
                             std::string name = fmt::format("{}_{:02X}", std::get<0>(row_info.param),
                                                            std::get<1>(row_info.param));
                             for (char& letter : name) {
                                 letter = std::isalnum(static_cast<unsigned char>(letter)) ? letter : '_';
                             }
                             return name;
                         });

// On zero memory no entry of these enumerations is implemented (available),
// so neither is the enumeration: a GUI offers none of them.
struct enumeration_state_case {
    const char* file;
    // Also serves as the test's name, so a feature may appear in one row only, even if the rows
    // name different files.
    const char* feature;
    // Either node_not_implemented or node_not_available; the test derives the expected flags as
    // well as the expected error codes from it.
    error_value state;
};

class enumeration_state_on_zero_memory : public ::testing::TestWithParam<enumeration_state_case> {};

TEST_P(enumeration_state_on_zero_memory, follows_its_entries)
{
    const auto& row = GetParam();
    genicam_test::log_capture quiet;
    auto camera = load_camera(row.file);
    ASSERT_TRUE(camera);
    auto* feature = dynamic_cast<IEnumeration*>(camera->document->find_node(row.feature));
    ASSERT_NE(feature, nullptr);
    // An enumeration that is merely not available still counts as implemented. TriggerMode must
    // thus answer true to check_implemented and false to check_available, while AcquisitionMode
    // must answer false to the first and is not asked the second.
    const bool implemented = row.state != errors::node_not_implemented;
    EXPECT_EQ(feature->check_implemented(0), implemented);
    if (implemented) {
        EXPECT_EQ(feature->check_available(0), false);
    }
    EXPECT_EQ(failure_of(feature->get_int_value(0)), make_error_code(row.state));
    // Writing must be refused with the same code as reading. An enumeration without entries is
    // given null, because front() on an empty list is undefined.
    EXPECT_EQ(feature->set_val(feature->get_entries().empty() ? nullptr : feature->get_entries().front(), 0),
              make_error_code(row.state));
}

INSTANTIATE_TEST_SUITE_P(
    cameras, enumeration_state_on_zero_memory,
    ::testing::Values(
        enumeration_state_case{"Basler-a2A2600-20gmBAS.xml", "TriggerMode", errors::node_not_available},
        enumeration_state_case{"Basler-a2A2600-20gmBAS.xml", "TriggerSource", errors::node_not_available},
        enumeration_state_case{"Basler-a2A2600-20gmBAS.xml", "PixelFormat", errors::node_not_available},
        enumeration_state_case{"Basler-a2A2600-20gmBAS.xml", "BslSensorBitDepth", errors::node_not_available},
        enumeration_state_case{"FLIR-BFS-U3-161S7M.xml", "AcquisitionMode", errors::node_not_implemented},
        enumeration_state_case{"FLIR-BFS-U3-161S7M.xml", "AdcBitDepth", errors::node_not_implemented},
        enumeration_state_case{"FLIR-BFS-U3-161S7M.xml", "BalanceRatioSelector", errors::node_not_implemented},
        enumeration_state_case{"FLIR-BFS-U3-161S7M.xml", "CounterSelector", errors::node_not_implemented}),
    [](const auto& row_info) { return std::string(row_info.param.feature); });

} // namespace
