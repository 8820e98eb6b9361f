// The call-trace mask from the producer's settings, and the level it leaves
// for the "GTLProd" logger.
#include "gds_gentl_producer/producer_log_settings.h"

#include "gds_helper/property_store_chain.h"
#include "gds_helper/property_store_map.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One row of settings and the expected result. An empty optional means the setting is absent,
// before the call or after it, which is different from a stored 0.
struct mask_case {
    const char* name;
    std::optional<int64_t> api_level;      // "log_level_GenTLProd"
    std::optional<int64_t> buffer_tracing; // "cti_enable_gentl_buffer_tracing"
    int32_t mask;
    std::optional<int64_t> api_level_after;
};

TEST(producer_log_settings, mask_and_api_level_per_setting)
{
    // Any api level, even 6, gives mask 1 and is left as it was. A nonzero buffer tracing gives
    // mask 2 instead of 3 and sets the level to 0, also where none was stored.
    const mask_case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, 0, std::nullopt},
        {"api level trace", 0, std::nullopt, 1, 0},
        {"api level off still traces calls", 6, std::nullopt, 1, 6},
        {"buffer tracing alone", std::nullopt, 1, 2, 0},
        {"buffer tracing replaces the call trace", 3, 1, 2, 0},
        {"buffer tracing zero changes nothing", std::nullopt, 0, 0, std::nullopt},
        {"buffer tracing zero keeps the call trace", 4, 0, 1, 4},
    };
    for (const mask_case& each : cases) {
        gds_helper::property_store_map map;
        if (each.api_level)
            (void)map.write_int64("log_level_GenTLProd", *each.api_level);
        if (each.buffer_tracing)
            (void)map.write_int64("cti_enable_gentl_buffer_tracing", *each.buffer_tracing);
        gds_helper::property_store_chain chain;
        chain.add_store(&map);
        // The settings are read through the chain, while the level is written to the map passed
        // second. Here both are the same map, so the result can be read back below.
        EXPECT_EQ(gds_producer::read_producer_log_settings(chain, map), each.mask) << each.name;
        int64_t level = -1;
        // read_int64() returns an error value, so false means that the setting was found.
        const bool present = !map.read_int64("log_level_GenTLProd", level);
        EXPECT_EQ(present, each.api_level_after.has_value()) << each.name;
        if (present && each.api_level_after) {
            EXPECT_EQ(level, *each.api_level_after) << each.name;
        }
    }
}

// A stored 0 counts as an answer: the lookup ends at the first store that has the setting and does
// not go on to the 1 in the second.
TEST(producer_log_settings, the_first_store_with_buffer_tracing_decides)
{
    gds_helper::property_store_map first;
    gds_helper::property_store_map second;
    (void)first.write_int64("cti_enable_gentl_buffer_tracing", 0);
    (void)second.write_int64("cti_enable_gentl_buffer_tracing", 1);
    gds_helper::property_store_chain chain;
    chain.add_store(&first);
    chain.add_store(&second);
    EXPECT_EQ(gds_producer::read_producer_log_settings(chain, first), 0);
}

} // namespace
