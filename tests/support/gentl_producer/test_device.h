// The device a test interface opens: a real device module whose remote port
// is a small register space in memory (reads and writes land in 256 bytes
// from address 0; a write at 0xF0 reports the device lost), with one data
// stream "<device id>/Stream0" (a test-pattern stream the device keeps; a
// test that holds it too sees what the device does with it when the device
// goes). By default each open makes a new stream; when the factory says so,
// the device keeps one stream object for every open, as the USB3 Vision
// device does.
#pragma once

#include "gentl_producer/DeviceImpl.h"
#include "gentl_producer/IHandleTarget.h"
#include "gentl_producer/IPort.h"

#include "stub_modules.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace gentl_test {

class test_remote_port final : public GenTL::Producer::IHandleTarget, public stub_port_and_events {
public:
    static constexpr size_t size = 256;
    /// A write here reports the device lost, the way the service does when the camera goes.
    static constexpr uint64_t lost_trigger_address = 0xF0;

    explicit test_remote_port(std::function<void()> on_lost_trigger) : on_lost_trigger_(std::move(on_lost_trigger)) {}

    GenTL::Error Read(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GenTL::Error Write(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;

    std::atomic<int> reads{0};

private:
    std::function<void()> on_lost_trigger_;
    std::mutex mutex_;
    std::array<std::byte, size> memory_{};
};

class test_device final : public GenTL::Producer::DeviceImpl {
public:
    test_device(GenTL::Producer::IInterface& parent, const GenTL::Producer::DeviceInfo& info,
                GenTL::DEVICE_ACCESS_FLAGS flags);

    std::shared_ptr<GenTL::Producer::IHandleTarget> GetRemotePortImpl() override;
    std::vector<std::string> EnumDataStreamsImpl() override;
    GenTL::Expected<std::shared_ptr<GenTL::Producer::IDataStream>> OpenDataStreamImpl(const std::string& id) override;
    /// Also lets go of the device's own reference, as the service layer's device does.
    GenTL::Error CloseDataStream(GenTL::Producer::IDataStream& stream) override;

    const std::shared_ptr<test_remote_port>& remote_port() const noexcept { return remote_port_; }

    /// Set before other threads use the device: runs first in every
    /// CloseDataStream, inside the caller's DSClose (a meeting point for
    /// closers that must all be inside the stream's handle at once).
    std::function<void()> before_close_stream;

private:
    const bool keeps_streams_;
    std::mutex streams_mutex_;
    std::vector<std::shared_ptr<GenTL::Producer::IDataStream>> streams_; // guarded by streams_mutex_
    std::shared_ptr<test_remote_port> remote_port_ =
        std::make_shared<test_remote_port>([this] { set_device_lost(); });
};

/// Whether devices opened from now on keep one stream object for every open
/// (false: a new one per open, the default). Set from the factory's options.
void set_devices_keep_streams(bool keep);
bool devices_keep_streams();

} // namespace gentl_test
