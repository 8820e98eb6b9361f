// The data stream a test device opens: knows its id and parent device and
// counts how often it was closed. Stands in for the data stream module.
#pragma once

#include "stub_modules.h"

#include <atomic>
#include <string>

namespace gentl_test {

class test_stream final : public stub_stream_operations {
public:
    test_stream(GenTL::Producer::IDevice& parent, std::string id) : parent_(parent), id_(std::move(id)) {}

    std::string GetID() override { return id_; }
    void Close() override { ++closes; }
    GenTL::Producer::IDevice& GetParentDevice() override { return parent_; }

    std::atomic<int> closes{0};

private:
    GenTL::Producer::IDevice& parent_;
    std::string id_;
};

} // namespace gentl_test
