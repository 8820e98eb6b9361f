// The clients' copies of a camera's property block: a new hold shows the
// camera's values; a writer's change and its posted results reach the
// camera's block and every other hold at the next sync, a reader's copy is
// never read, and a hold that ended reaches nobody; a field the client
// writes while the sync runs is taken at the next one, never lost. The
// read-only holds of one user share one block, so a sync's work does not grow
// with how many a user keeps; that block goes with the user's last one.
#include "gds_service/property_block_holds.h"
#include "ipc_rpc/shared_memory_region.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using gds_service::device_property_block;
using gds_service::device_property_fields;
using gds_service::property_block_hold;
using gds_service::property_block_holds;

class property_block_holds_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto block = device_property_block::create("orv-gentl-u3v", "u3v-device");
        ASSERT_TRUE(block.has_value()) << block.error().message();
        camera_ = std::move(*block);
        // Only the syncs a test makes (the camera's thread never runs).
        holds_.emplace(*camera_, std::chrono::hours(1));
    }
    std::unique_ptr<property_block_hold> open(bool writer, std::optional<uid_t> reader_uid = {})
    {
        auto hold = holds_->open(writer, reader_uid);
        EXPECT_TRUE(hold.has_value());
        return hold ? std::move(*hold) : nullptr;
    }
    device_property_block& camera() { return *camera_; }

    std::unique_ptr<device_property_block> camera_;
    std::optional<property_block_holds> holds_;
};

TEST_F(property_block_holds_test, a_new_hold_shows_the_cameras_values_and_each_sync_the_later_ones)
{
    camera().field(&device_property_fields::gamma).store(2.5F);
    camera().field(&device_property_fields::show_debug_overlay).store(1);
    const auto reader = open(false);
    EXPECT_EQ(reader->fields().gamma, 2.5F);
    EXPECT_EQ(reader->fields().show_debug_overlay, 1u);
    camera().field(&device_property_fields::contrast).store(-7);
    holds_->sync();
    EXPECT_EQ(reader->fields().contrast, -7);
}

TEST_F(property_block_holds_test, a_writers_changes_and_results_reach_the_camera_and_the_others)
{
    const auto writer = open(true);
    const auto other = open(true);
    const auto reader = open(false);
    writer->fields().drop_incomplete_frames = 0;
    writer->fields().tone_mapping_internal_state[5] = 0x42;
    device_property_block::post_result(writer->fields().gain_result, 9.0F);
    writer->fields().focus_run_ended = 1;
    holds_->sync();
    EXPECT_EQ(camera().field(&device_property_fields::drop_incomplete_frames).load(), 0u);
    EXPECT_EQ(camera().field(&device_property_fields::tone_mapping_internal_state, 5).load(), 0x42);
    EXPECT_EQ(other->fields().drop_incomplete_frames, 0u);
    EXPECT_EQ(reader->fields().drop_incomplete_frames, 0u);
    // Results are handed over once, to the camera's block only.
    EXPECT_EQ(camera().field(&device_property_fields::gain_result).load(), 9.0F);
    EXPECT_EQ(writer->fields().gain_result, -1.0F);
    EXPECT_EQ(other->fields().gain_result, -1.0F);
    EXPECT_EQ(camera().field(&device_property_fields::focus_run_ended).load(), 1u);
    EXPECT_EQ(writer->fields().focus_run_ended, 0u);
    // The service's own change afterwards goes back to the writer too.
    camera().field(&device_property_fields::drop_incomplete_frames).store(1);
    holds_->sync();
    EXPECT_EQ(writer->fields().drop_incomplete_frames, 1u);
}

TEST_F(property_block_holds_test, a_reader_or_a_departed_writer_reaches_nobody)
{
    const auto holder = open(true);
    auto departed = open(true);
    // The departed client's own mapping, which outlives its hold.
    auto descriptor = departed->client_descriptor();
    ASSERT_TRUE(descriptor.has_value());
    auto mapping = gds_helper::shared_memory_region::adopt(std::move(*descriptor), device_property_block::size);
    ASSERT_TRUE(mapping.has_value());
    auto& left_behind =
        *reinterpret_cast<gds_service::device_property_fields*>(gds_helper::shared_memory_region::span(*mapping).data());
    const auto reader = open(false);
    // The service maps every copy writable; a reader's process cannot write
    // its own, and what is found there is not read.
    reader->fields().gamma = 3.0F;
    holds_->sync();
    EXPECT_EQ(camera().field(&device_property_fields::gamma).load(), 1.0F);
    EXPECT_EQ(reader->fields().gamma, 1.0F);

    departed.reset();
    EXPECT_EQ(holds_->size(), 2u);
    left_behind.show_debug_overlay = 1;
    device_property_block::post_result(left_behind.gain_result, 9.0F);
    holds_->sync();
    EXPECT_EQ(camera().field(&device_property_fields::show_debug_overlay).load(), 0u);
    EXPECT_EQ(holder->fields().show_debug_overlay, 0u);
    EXPECT_EQ(camera().field(&device_property_fields::gain_result).load(), -1.0F);
}

TEST_F(property_block_holds_test, a_field_the_client_writes_during_a_sync_is_taken_at_the_next)
{
    const auto writer = open(true);
    // The service's value arrives while the client writes the same field:
    // the client's write wins at the next sync rather than being lost.
    camera().field(&device_property_fields::drop_incomplete_frames).store(1);
    std::atomic<bool> stop{false};
    std::thread client([&] {
        std::uint32_t value = 0;
        while (!stop.load()) {
            std::atomic_ref<std::uint32_t>(writer->fields().drop_incomplete_frames).store(value);
            value ^= 1;
        }
        std::atomic_ref<std::uint32_t>(writer->fields().drop_incomplete_frames).store(0);
    });
    for (int i = 0; i < 1000; ++i)
        holds_->sync();
    stop.store(true);
    client.join();
    holds_->sync();
    EXPECT_EQ(camera().field(&device_property_fields::drop_incomplete_frames).load(), 0u);
    EXPECT_EQ(writer->fields().drop_incomplete_frames, 0u);
}

/// A client's own mapping of its hold's block, which outlives the hold.
struct client_mapping {
    explicit client_mapping(property_block_hold& hold)
    {
        auto descriptor = hold.client_descriptor();
        EXPECT_TRUE(descriptor.has_value());
        if (descriptor)
            region = gds_helper::shared_memory_region::adopt(std::move(*descriptor), device_property_block::size);
        EXPECT_TRUE(region.has_value());
    }
    float gamma() const
    {
        const auto bytes = gds_helper::shared_memory_region::span(*region);
        return reinterpret_cast<const device_property_fields*>(bytes.data())->gamma;
    }
    std::expected<gds_helper::shared_memory_region::pointer, std::error_code> region =
        std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
};

// An attacker's many read-only objects of a camera made every other user's
// software-register access rewrite all of their blocks; they share one now.
TEST_F(property_block_holds_test, the_blocks_a_sync_writes_grow_with_reading_users_not_with_their_holds)
{
    const auto writer = open(true);
    std::vector<std::unique_ptr<property_block_hold>> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(open(false, 1000));
    const auto other_user = open(false, 1001);
    const auto unknown = open(false); // no credentials: a block of its own
    EXPECT_EQ(holds_->size(), 203u);
    EXPECT_EQ(holds_->blocks(), 4u);

    writer->fields().gamma = 2.0F;
    holds_->sync();
    for (auto* reader : {many.front().get(), many.back().get(), other_user.get(), unknown.get()})
        EXPECT_EQ(reader->fields().gamma, 2.0F);
    // A user's next reader starts from the camera's values too.
    many.push_back(open(false, 1000));
    EXPECT_EQ(many.back()->fields().gamma, 2.0F);
    EXPECT_EQ(holds_->blocks(), 4u);
    many.pop_back();

    // The shared block goes with the user's last read-only hold, not before.
    many.resize(1);
    EXPECT_EQ(holds_->blocks(), 4u);
    many.clear();
    EXPECT_EQ(holds_->blocks(), 3u);
    EXPECT_EQ(holds_->size(), 3u);
}

// As a reader's own block did, the shared one shows a user nothing new once
// the user holds the camera no more, also after the user reads it again.
TEST_F(property_block_holds_test, a_users_shared_block_shows_nothing_new_after_its_last_reader_left)
{
    const auto writer = open(true);
    auto reader = open(false, 1000);
    const client_mapping left_behind(*reader);
    reader.reset();
    writer->fields().gamma = 2.0F;
    holds_->sync();
    EXPECT_EQ(camera().field(&device_property_fields::gamma).load(), 2.0F);
    EXPECT_EQ(left_behind.gamma(), 1.0F);

    const auto again = open(false, 1000);
    EXPECT_EQ(again->fields().gamma, 2.0F);
    writer->fields().gamma = 3.0F;
    holds_->sync();
    EXPECT_EQ(again->fields().gamma, 3.0F);
    EXPECT_EQ(left_behind.gamma(), 1.0F);
}

// A write open's block is a memory file the service maps; once its
// descriptor is handed to the client, the service keeps none of it, so write
// opens cost the service no descriptor beyond their connections (before, 4
// users' write opens filled the table at 1024 and refused every other open).
TEST_F(property_block_holds_test, a_writers_block_keeps_no_descriptor_once_handed)
{
    const auto open_descriptors = [] {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                      std::filesystem::directory_iterator()));
    };
    const std::size_t before = open_descriptors();
    std::vector<std::unique_ptr<property_block_hold>> writers;
    for (int i = 0; i < 64; ++i) {
        writers.push_back(open(true));
        auto handed = writers.back()->client_descriptor();
        ASSERT_TRUE(handed.has_value()) << handed.error().message();
        // The second asks for what is gone: the block is handed once.
        EXPECT_FALSE(writers.back()->client_descriptor().has_value());
    } // each handed descriptor closed here, as the client's copy would be sent and dropped
    EXPECT_EQ(open_descriptors(), before);
    // The blocks still work both ways.
    writers.front()->fields().gamma = 2.0F;
    holds_->sync();
    EXPECT_EQ(writers.back()->fields().gamma, 2.0F);
}

// A client's access exchanges its own block with the camera's, and every
// block only once the last such sync is the interval old (here: never after
// the first), so the many blocks of other users' write opens cost it nothing.
TEST_F(property_block_holds_test, an_access_exchanges_its_own_block_and_every_block_once_an_interval)
{
    device_property_block& camera = this->camera();
    property_block_holds& holds = *holds_;
    auto own = holds.open(true);
    auto other = holds.open(true);
    ASSERT_TRUE(own && other);
    holds.sync_with(own->get()); // the first is a sync of all

    (*other)->fields().gamma = 2.0F;
    (*own)->fields().contrast = -3;
    holds.sync_with(own->get());
    EXPECT_EQ(camera.field(&device_property_fields::contrast).load(), -3) << "the access's own change";
    EXPECT_EQ(camera.field(&device_property_fields::gamma).load(), 1.0F) << "another block was read";
    EXPECT_EQ((*other)->fields().contrast, 0) << "another block was written";

    // The other client's access takes its change and gets the camera's values.
    holds.sync_with(other->get());
    EXPECT_EQ(camera.field(&device_property_fields::gamma).load(), 2.0F);
    EXPECT_EQ((*other)->fields().contrast, -3);
    // An access without a hold of its own syncs every block.
    holds.sync_with(nullptr);
    EXPECT_EQ((*own)->fields().gamma, 2.0F);
}

} // namespace
