// Real cameras' descriptions, as their makers ship them: each loads, and on
// zero memory every value feature answers without the evaluation budget
// tripping; float features over integer registers write the raw values the
// makers' own software writes.
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "gds_helper/file_io.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace GenICam;

const std::filesystem::path descriptions_dir = GENICAM_REAL_DESCRIPTIONS_DIR;

// The whole address space of a camera, zero until written.
class sparse_device_port final : public IDevicePort {
public:
    expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination, std::uint32_t) override
    {
        for (std::size_t offset = 0; offset < destination.size(); ++offset) {
            const auto found = bytes_.find(address + offset);
            destination[offset] = found == bytes_.end() ? std::byte{0} : found->second;
        }
        return destination.size();
    }
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t) override
    {
        for (std::size_t offset = 0; offset < source.size(); ++offset) {
            bytes_[address + offset] = source[offset];
        }
        return {};
    }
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
    auto* port = dynamic_cast<IPort*>(camera->document->find_node("Device", interface_kind::IPort));
    if (port == nullptr || port->bind(&camera->device, 0)) {
        ADD_FAILURE() << file << ": no port Device to bind";
        return nullptr;
    }
    return camera;
}

template <typename T>
std::error_code failure_of(const expected<T>& answer)
{
    return answer ? std::error_code{} : answer.error();
}

class real_description : public ::testing::TestWithParam<const char*> {};

TEST_P(real_description, answers_every_value_feature_on_zero_memory)
{
    genicam_test::log_capture quiet;
    auto camera = load_camera(GetParam());
    ASSERT_TRUE(camera);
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
        SCOPED_TRACE(std::string(node->get_name()));
        EXPECT_NE(failure_of(node->check_available(0)), budget);
        EXPECT_NE(failure_of(node->check_implemented(0)), budget);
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
    EXPECT_GT(features, 1000);
    for (const auto& line : quiet.lines()) {
        EXPECT_EQ(line.message.find("evaluations in one access"), std::string::npos) << line.message;
    }
}

INSTANTIATE_TEST_SUITE_P(cameras, real_description,
                         ::testing::Values("Basler-a2A2600-20gmBAS.xml", "Basler-acA1300-30gm.xml",
                                           "Basler-acA2440-20gm.xml", "FLIR-BFS-U3-161S7M.xml"),
                         [](const auto& row_info) {
                             std::string name = row_info.param;
                             for (char& letter : name) {
                                 letter = std::isalnum(static_cast<unsigned char>(letter)) ? letter : '_';
                             }
                             return name;
                         });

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

TEST_P(float_over_integer_register, writes_the_nearest_raw_value)
{
    const auto& row = GetParam();
    auto camera = load_camera(row.file);
    ASSERT_TRUE(camera);
    auto* feature = dynamic_cast<IFloat*>(camera->document->find_node(row.feature));
    ASSERT_NE(feature, nullptr);
    const std::error_code result = feature->set_val(row.value, 0);
    ASSERT_FALSE(result) << result.message();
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

} // namespace
