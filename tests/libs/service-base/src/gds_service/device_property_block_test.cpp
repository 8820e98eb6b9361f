// The device property block: its image when new (against the initial values
// written out by hand), its name, its seals, a second process mapping it
// through the descriptor, and the exchange of the automatics' results.
#include "gds_service/device_property_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using gds_service::device_property_block;
using gds_service::device_property_fields;

// Reports a failed creation with its message and returns null, so each caller has to check the
// pointer before using it. An ASSERT is not possible here because it needs a function that returns
// void.
std::unique_ptr<device_property_block> make_block()
{
    auto block = device_property_block::create("orv-gentl-u3v", "u3v-device");
    EXPECT_TRUE(block.has_value()) << block.error().message();
    return block ? std::move(*block) : nullptr;
}

// Copies the bytes of the value in the host's byte order. The callers name T outright because the
// literal alone would often give the wrong width: -1 is an int of 4 bytes, while put<std::int64_t>
// at offset 344 fills the 8 bytes 344 to 351.
template <class T>
void put(std::array<std::uint8_t, device_property_block::size>& image, std::size_t offset, T value)
{
    std::memcpy(image.data() + offset, &value, sizeof value);
}

TEST(device_property_block, new_block_holds_the_initial_values_and_zero_elsewhere)
{
    // Starts as all zeros, so every byte not set below, padding included, is expected to be zero.
    // The offsets are plain numbers and not taken from the struct: a field that moves fails this
    // test, as it would break a client built with the old layout.
    std::array<std::uint8_t, device_property_block::size> expected{};
    put<std::uint32_t>(expected, 8, 1);
    put<std::uint32_t>(expected, 12, 1);
    for (std::size_t offset : {20, 44, 60, 76, 84, 216, 220, 224})
        put<float>(expected, offset, 1.0F);
    put<float>(expected, 24, 100.0F);
    expected[81] = 1;
    put<double>(expected, 112, 33333.0);
    put<std::uint32_t>(expected, 124, 1);
    put<std::uint32_t>(expected, 128, 128);
    put<std::uint32_t>(expected, 148, 1);
    put<std::int64_t>(expected, 256, 4);
    for (std::size_t offset : {312, 316, 328, 332, 336})
        put<float>(expected, offset, -1.0F);
    put<std::int64_t>(expected, 320, -1);
    put<std::int64_t>(expected, 344, -1);

    const auto block = make_block();
    ASSERT_NE(block, nullptr);
    // The image as a client reads it from the memory file.
    std::array<std::uint8_t, device_property_block::size> image{};
    // Reads through the descriptor, without a mapping and without moving the file position.
    ASSERT_EQ(::pread(block->descriptor(), image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
    EXPECT_EQ(std::memcmp(image.data(), expected.data(), expected.size()), 0);
    // memcmp only tells that the images differ. This loop reports each differing byte by its
    // offset, and ADD_FAILURE does not stop at the first.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (image[i] != expected[i])
            ADD_FAILURE() << "byte " << i;
    // The service's own copy has to match the same image, so both ways of reading the block agree
    // on the layout.
    const auto copy = block->snapshot();
    EXPECT_EQ(std::memcmp(&copy, expected.data(), sizeof copy), 0);
}

TEST(device_property_block, names_differ_only_in_their_uuid)
{
    const auto first = make_block();
    const auto second = make_block();
    ASSERT_TRUE(first && second);
    // The two arguments make_block passes to create appear in the name around the fixed
    // "_dev-prop_", and the UUID follows in lower case groups of 8, 4, 4, 4 and 12 digits.
    // regex_match needs the whole name to fit, so nothing may be added at either end.
    const std::regex form("orv-gentl-u3v_dev-prop_u3v-device_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first->name(), form)) << first->name();
    EXPECT_TRUE(std::regex_match(second->name(), form)) << second->name();
    EXPECT_NE(first->name(), second->name());
}

TEST(device_property_block, memory_file_can_neither_shrink_nor_grow)
{
    const auto block = make_block();
    ASSERT_NE(block, nullptr);
    // If the file could shrink, a process that has it mapped would get SIGBUS on touching a page
    // past the new end. Both attempts must fail, and the length read afterwards shows that neither
    // had a partial effect.
    EXPECT_NE(::ftruncate(block->descriptor(), 0), 0);
    EXPECT_NE(::ftruncate(block->descriptor(), 2 * device_property_block::size), 0);
    EXPECT_EQ(::lseek(block->descriptor(), 0, SEEK_END), static_cast<off_t>(device_property_block::size));
}

TEST(device_property_block, another_process_maps_it_through_the_descriptor)
{
    const auto block = make_block();
    ASSERT_NE(block, nullptr);
    block->field(&device_property_fields::contrast).store(42);
    const int descriptor = block->descriptor();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path. Returning from here or calling exit would run
    // the rest of the test program, or its cleanup, a second time in the child. The status carries
    // the outcome: 0 when it saw 42, 1 when it did not, 2 when mapping failed.
    if (child == 0) {
        void* mapped = ::mmap(nullptr, device_property_block::size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (mapped == MAP_FAILED)
            ::_exit(2);
        auto* fields = static_cast<gds_service::device_property_fields*>(mapped);
        const bool saw = fields->contrast == 42;
        fields->gamma = 2.5F;
        // Posted through a plain reference into the child's own mapping; the parent takes it from
        // its mapping of the same file.
        device_property_block::post_result(fields->gain_result, 6.0F);
        ::_exit(saw ? 0 : 1);
    }
    int status = 0;
    // The parent reads the fields only after the child has ended, so both writes are complete by
    // then.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(block->field(&device_property_fields::gamma).load(), 2.5F);
    EXPECT_EQ(device_property_block::take_result(block->field(&device_property_fields::gain_result)), 6.0F);
}

TEST(device_property_block, results_are_taken_once_and_the_latest_post_wins)
{
    const auto block = make_block();
    ASSERT_NE(block, nullptr);
    // These refer to the block's memory and are not copies: the posts and takes below go through
    // them, and load() shows the field as it is now.
    const auto exposure_time_result = block->field(&device_property_fields::exposure_time_result);
    const auto gain_result = block->field(&device_property_fields::gain_result);
    const auto focus_result = block->field(&device_property_fields::focus_result);

    EXPECT_EQ(device_property_block::take_result(exposure_time_result), std::nullopt);
    device_property_block::post_result(exposure_time_result, 1000.0F);
    // A result has a single place and no queue, so 2000 overwrites the 1000 that nobody took.
    device_property_block::post_result(exposure_time_result, 2000.0F);
    EXPECT_EQ(device_property_block::take_result(exposure_time_result), 2000.0F);
    EXPECT_EQ(device_property_block::take_result(exposure_time_result), std::nullopt);
    // Taking puts -1 back, the mark for "no result", which is why the second take above finds
    // nothing.
    EXPECT_EQ(exposure_time_result.load(), -1.0F);

    struct row {
        const char* name;
        float posted;
    };
    // Values that cannot be a result count as none. A negative one must not be handed out because
    // -1 itself means that nothing was posted.
    for (const row& r : {row{"nan", std::numeric_limits<float>::quiet_NaN()},
                         row{"infinity", std::numeric_limits<float>::infinity()}, row{"negative", -3.0F}}) {
        SCOPED_TRACE(r.name);
        device_property_block::post_result(gain_result, r.posted);
        EXPECT_EQ(device_property_block::take_result(gain_result), std::nullopt);
    }

    device_property_block::post_result(focus_result, 77);
    EXPECT_EQ(device_property_block::take_result(focus_result), 77);
    EXPECT_EQ(device_property_block::take_result(focus_result), std::nullopt);
    EXPECT_EQ(focus_result.load(), -1);
}

TEST(device_property_block, results_outside_the_cameras_limits_are_taken_but_not_handed_out)
{
    const auto block = make_block();
    ASSERT_NE(block, nullptr);
    const auto gain_result = block->field(&device_property_fields::gain_result);
    const auto focus_result = block->field(&device_property_fields::focus_result);

    struct float_row {
        float posted;
        std::optional<float> handed;
    };
    // Both limits belong to the range: 0 and 24 are handed out and 24.001 is not. NaN is refused
    // as well.
    for (const float_row& r : {float_row{0.0F, 0.0F}, float_row{12.5F, 12.5F}, float_row{24.0F, 24.0F},
                               float_row{24.001F, std::nullopt}, float_row{1e30F, std::nullopt},
                               float_row{std::numeric_limits<float>::quiet_NaN(), std::nullopt}}) {
        SCOPED_TRACE(r.posted);
        device_property_block::post_result(gain_result, r.posted);
        EXPECT_EQ(device_property_block::take_result_within(gain_result, 0.0F, 24.0F), r.handed);
        EXPECT_EQ(gain_result.load(), -1.0F); // taken either way: applied at most once
    }

    struct int_row {
        std::int64_t posted;
        std::optional<std::int64_t> handed;
    };
    // Each limit is tried from both sides: 99 and 901 are refused, 100 and 900 pass. The largest
    // int64 must be refused too and not wrap into the range.
    for (const int_row& r : {int_row{99, std::nullopt}, int_row{100, 100}, int_row{900, 900},
                             int_row{901, std::nullopt}, int_row{std::numeric_limits<std::int64_t>::max(), std::nullopt}}) {
        SCOPED_TRACE(r.posted);
        device_property_block::post_result(focus_result, r.posted);
        EXPECT_EQ(device_property_block::take_result_within(focus_result, 100, 900), r.handed);
        EXPECT_EQ(focus_result.load(), -1);
    }
}

} // namespace
