// The test device and its in-memory remote port.
#include "test_device.h"

#include "test_stream.h"

#include <algorithm>
#include <cstring>

namespace gentl_test {

using GenTL::Error;

namespace {

/// The range [address, address + size) inside the port's memory, or an error.
Error check_range(uint64_t address, const void* buffer, const size_t* size)
{
    // Must come first: the range test below reads through size.
    if (size == nullptr || buffer == nullptr)
        return {GenTL::GC_ERR_INVALID_PARAMETER, "null argument"};
    // Testing the address first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. Address 255 with size 2 is refused, since only 256 - 255 = 1 byte is left;
    // address 256 with size 0 passes as an empty range.
    if (address > test_remote_port::size || *size > test_remote_port::size - address)
        return {GenTL::GC_ERR_INVALID_ADDRESS, std::string{}};
    return {};
}

// Shared by the whole process. Each device reads it once, in its constructor, so a change leaves
// devices already open as they are.
std::atomic<bool> g_keep_streams{false};

} // namespace

void set_devices_keep_streams(bool keep)
{
    g_keep_streams.store(keep);
}

bool devices_keep_streams()
{
    return g_keep_streams.load();
}

Error test_remote_port::Read(uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    // Counted before the range check, so refused reads count too.
    ++reads;
    if (Error checked = check_range(iAddress, pBuffer, piSize); checked.failed())
        return checked;
    std::lock_guard lock(mutex_);
    std::memcpy(pBuffer, memory_.data() + iAddress, *piSize);
    return {};
}

Error test_remote_port::Write(uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    if (Error checked = check_range(iAddress, pBuffer, piSize); checked.failed())
        return checked;
    {
        // The lock ends with this block, before the callback runs, so a callback that reads or
        // writes the port does not deadlock on the mutex.
        std::lock_guard lock(mutex_);
        std::memcpy(memory_.data() + iAddress, pBuffer, *piSize);
    }
    // Only the start address counts: 8 bytes written from 0xEC cover 0xF0 but merely store. The
    // data is already in memory when the callback runs.
    if (iAddress == lost_trigger_address && on_lost_trigger_)
        on_lost_trigger_();
    return {};
}

test_device::test_device(GenTL::Producer::IInterface& parent, const GenTL::Producer::DeviceInfo& info,
                         GenTL::DEVICE_ACCESS_FLAGS flags)
    : DeviceImpl(parent, info, flags), keeps_streams_(devices_keep_streams())
{
}

std::shared_ptr<GenTL::Producer::IHandleTarget> test_device::GetRemotePortImpl()
{
    // As the service layer does: the port lives exactly as long as the device.
    return std::shared_ptr<GenTL::Producer::IHandleTarget>(shared_from_this(), remote_port_.get());
}

std::vector<std::string> test_device::EnumDataStreamsImpl()
{
    return {GetID() + "/Stream0"};
}

GenTL::Expected<std::shared_ptr<GenTL::Producer::IDataStream>> test_device::OpenDataStreamImpl(const std::string& id)
{
    // Held from the test to the push, so two simultaneous opens cannot both find the list empty
    // and make two kept streams.
    std::lock_guard lock(streams_mutex_);
    // Once a stream is kept, the id passed in is no longer looked at.
    if (keeps_streams_ && !streams_.empty())
        return streams_.front();
    auto stream = std::make_shared<test_stream>(*this, id, streams_fill_automatically());
    streams_.push_back(stream);
    return stream;
}

GenTL::Error test_device::CloseDataStream(GenTL::Producer::IDataStream& stream)
{
    if (before_close_stream)
        before_close_stream();
    // The base class closes first, while the device's own reference still keeps the stream alive.
    GenTL::Error result = DeviceImpl::CloseDataStream(stream);
    if (keeps_streams_)
        return result;
    std::shared_ptr<GenTL::Producer::IDataStream> last;
    {
        std::lock_guard lock(streams_mutex_);
        // Matched by object, not by id, because several open streams can carry the same id.
        // Closing a stream that is no longer in the list removes nothing.
        auto found = std::find_if(streams_.begin(), streams_.end(),
                                  [&stream](const auto& held) { return held.get() == &stream; });
        if (found != streams_.end()) {
            last = std::move(*found);
            streams_.erase(found);
        }
    }
    return result; // `last` may destroy the stream here, outside the lock
}

} // namespace gentl_test
