// A camera's settings block as a client of the real service maps it: the
// service hands the block's descriptor to whoever opened the device object,
// and the client adopts it at the block's size.
#pragma once

#include "support/service_process/service_client.h"

#include "gds_service/device_property_block.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "ipc_rpc/shared_memory_region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace service_test {

/// The block the service hands `client`, the opener of `device`, mapped;
/// empty (with a test failure) when any step fails.
inline gds_helper::shared_memory_region::pointer map_property_block(service_client& client, std::uint64_t device)
{
    const auto info = client.call_as<gds_ipc_interface::device_service_info>(device, "get_device_service_info");
    EXPECT_TRUE(info.has_value());
    if (!info)
        return {};
    auto descriptor = client.take_handed_object(std::stoull(info->property_block_name));
    EXPECT_TRUE(descriptor.has_value());
    if (!descriptor)
        return {};
    auto block = gds_helper::shared_memory_region::adopt(std::move(*descriptor), gds_service::device_property_block::size);
    EXPECT_TRUE(block.has_value());
    return block ? std::move(*block) : gds_helper::shared_memory_region::pointer{};
}

} // namespace service_test
