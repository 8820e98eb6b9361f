// A generated description, end to end: our own GenICam parser loads the text,
// its Port reads and writes through the generated port registry, and feature
// accesses reach the registry's variables, getters, setters and commands.
#include "genicam_gen/document_registry_generator.h"

#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace genicam_gen;

/// The camera side of the parser's Port: every access goes to the registry;
/// an address it does not handle is an error here (there is no camera behind).
class registry_device_port final : public GenICam::IDevicePort {
public:
    // Only a reference is kept, so the registry must outlive the port and stay in place while the
    // port is bound.
    explicit registry_device_port(const document_port_registry& registry) : registry_(registry) {}

    // The result has two layers: an empty optional means no range covers the address, and a filled
    // one may still hold an error from the entry. Success reports the size of the whole
    // destination, not the count in the result.
    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination, std::uint32_t) override
    {
        ++reads;
        const auto result = registry_.try_read(address, destination);
        if (!result)
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        if (!*result)
            return std::unexpected(result->error());
        return destination.size();
    }
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t) override
    {
        ++writes;
        const auto result = registry_.try_write(address, source);
        if (!result)
            return std::make_error_code(std::errc::bad_address);
        // The count is dropped and any success becomes a zero code. A command, for example,
        // reports 1 for a 4-byte write, and that must not look like a short write.
        return *result ? std::error_code{} : result->error();
    }

    int reads = 0;
    int writes = 0;

private:
    const document_port_registry& registry_;
};

// Builds a description with two features: Gain, backed by a getter and a setter, and Reset, backed
// by a command. The lambdas change fixture members, which lets a test see whether an access got
// through.
class generated_document : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Categories refer to features by name only, so they can list Gain and Reset before those
        // nodes exist.
        generator.add_root_category().add_feature({"Gain"});
        generator.root_category()->add_feature({"Reset"});

        IntReg gain_reg;
        gain_reg.Name = "GainReg";
        gain_reg.Length = value_or_link<std::uint64_t>::from_value(4);
        // Must be a reference to the stored record: the register map writes the address and the
        // port into the node it is given, and a copy would leave the generated text without them.
        auto& gain_node = generator.add(std::move(gain_reg));
        generator.register_map().add_func_rw<std::uint32_t>(
            gain_node,
            [this](std::uint32_t& value) {
                ++getter_calls;
                value = gain;
                return std::error_code{};
            },
            [this](const std::uint32_t& value) {
                ++setter_calls;
                gain = value;
                return std::error_code{};
            });

        Integer gain_feature;
        gain_feature.Name = "Gain";
        // The links join by name: Gain leads to GainReg, GainReg to the port, and the port to the
        // registry entry.
        gain_feature.Value = value_or_link<std::int64_t>::from_link("GainReg");
        generator.add(std::move(gain_feature));

        IntReg reset_reg;
        reset_reg.Name = "ResetReg";
        reset_reg.Length = value_or_link<std::uint64_t>::from_value(4);
        // Write-only matches the command entry, which refuses reads.
        reset_reg.AccessMode = GenICam::Access_t::WO;
        auto& reset_node = generator.add(std::move(reset_reg));
        generator.register_map().add_command(reset_node, [this] {
            ++resets;
            return std::error_code{};
        });

        Command reset;
        reset.Name = "Reset";
        reset.Value = value_or_link<std::int64_t>::from_link("ResetReg");
        // Executing the feature writes this value to ResetReg. The entry ignores the value and
        // runs the function once per write.
        reset.CommandValue = value_or_link<std::int64_t>::from_value(1);
        generator.add(std::move(reset));

        document_info info;
        info.ModelName = "Generated";
        info.VendorName = "Test";
        // Generated last, so that the nodes and entries added above are part of it.
        registry.emplace(generator.generate(info));
    }
    template <class I>
    I* feature(GenICam::IGenICamDoc& doc, std::string_view name)
    {
        // Null also when the node exists but lacks the interface, so callers assert the pointer
        // before using it.
        return dynamic_cast<I*>(doc.find_node(name));
    }

    static Port device_port()
    {
        Port port;
        port.Name = "Device";
        return port;
    }

    genicam_test::log_capture parser_log;
    document_registry_generator generator{0x1000, device_port()};
    // Optional because it can be built only after SetUp has filled the generator.
    std::optional<document_port_registry> registry;
    std::uint32_t gain = 7;
    int getter_calls = 0;
    int setter_calls = 0;
    int resets = 0;
};

TEST_F(generated_document, loads_without_warnings_and_features_reach_the_registry)
{
    auto doc = GenICam::create_genicam_doc(registry->xml_text(), 0);
    ASSERT_TRUE(doc) << registry->xml_text();
    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(parser_log.lines().empty()) << parser_log.messages().front();

    auto* port = feature<GenICam::IPort>(*doc, "Device");
    ASSERT_NE(port, nullptr) << registry->xml_text();
    registry_device_port device(*registry);
    // Binding comes before the first feature access, which needs the device to reach the registry.
    ASSERT_FALSE(port->bind(&device, GenICam::IPort::bind_notify));

    auto* gain_feature = feature<GenICam::IInteger>(*doc, "Gain");
    ASSERT_NE(gain_feature, nullptr);
    auto value = gain_feature->get_val(0x200);
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(*value, 7);
    // A lower bound, because the parser may read the register more than once. The setter count
    // below is exact.
    EXPECT_GE(getter_calls, 1);

    ASSERT_FALSE(gain_feature->set_val(42, 0));
    EXPECT_EQ(setter_calls, 1);
    EXPECT_EQ(gain, 42u);
    value = gain_feature->get_val(0x200);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 42);

    auto* reset = feature<GenICam::ICommand>(*doc, "Reset");
    ASSERT_NE(reset, nullptr);
    ASSERT_FALSE(reset->execute(0));
    EXPECT_EQ(resets, 1);
    // Shows that the accesses went through the bound device.
    EXPECT_GT(device.reads + device.writes, 0);
}

TEST_F(generated_document, the_text_read_through_the_port_is_the_generated_text)
{
    // Sized to the exact length of the text, so a single read covers it all.
    std::string text(registry->xml_text().size(), '\0');
    const auto result = registry->try_read(registry->xml_address(), std::as_writable_bytes(std::span(text)));
    // Both layers are checked: the address is handled, and the read succeeded.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(text, registry->xml_text());
    auto doc = GenICam::create_genicam_doc(text, 0);
    EXPECT_TRUE(doc);
}

} // namespace
