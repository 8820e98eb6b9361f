// A camera's property block as a client's process sees it: a mapping of its
// own of the block's memory file, read and written plainly, as a producer
// does. The service reaches the same bytes only through atomic accesses.
#pragma once

#include "gds_service/device_property_block.h"
#include "ipc_rpc/linux/unique_fd.h"
#include "ipc_rpc/shared_memory_region.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

#include <unistd.h>

namespace gds_service_test {

class block_client_view {
public:
    explicit block_client_view(const gds_service::device_property_block& block)
    {
        auto region = gds_helper::shared_memory_region::adopt(ipc_rpc::impl_linux::unique_fd(::dup(block.descriptor())),
                                                              gds_service::device_property_block::size);
        EXPECT_TRUE(region.has_value());
        if (region)
            region_ = std::move(*region);
    }

    gds_service::device_property_fields& fields()
    {
        return *reinterpret_cast<gds_service::device_property_fields*>(bytes());
    }
    std::byte* bytes() { return gds_helper::shared_memory_region::span(region_).data(); }

private:
    gds_helper::shared_memory_region::pointer region_;
};

} // namespace gds_service_test
