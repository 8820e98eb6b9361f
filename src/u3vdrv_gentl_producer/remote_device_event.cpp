// Queueing and parsing of remote-device event packets.
#include "u3vdrv_gentl_producer/remote_device_event.h"

#include "gds_helper/log/log.h"
#include "gentl_producer/InfoCopyOut.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace u3vdrv::gentl {

namespace {

namespace log = gds_helper::log;
using GenTL::Error;

// Queues raw event packets under mutex_ and hands them to the consumer as records of one fixed
// size. push_packet appends and signals; GetDataInternal copies the oldest packet out and removes
// it. GetDataInfoInternal works only on a record the consumer passes back, never on the queue, so
// it can parse a record whose packet is long gone. The byte offsets written in
// make_software_packet and read in GetDataInfoInternal have to stay the same.
constexpr uint16_t event_command_id = 0x0C00;
constexpr size_t header_bytes = 12;
constexpr size_t software_packet_bytes = 24;

// memcpy allows any alignment of `bytes`, which a pointer cast would not. The bytes are taken in
// host order, so the result is little-endian only on a little-endian host.
template <typename T>
T read_le(const uint8_t* bytes)
{
    T value{};
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

template <typename T>
void write_le(uint8_t* bytes, T value)
{
    std::memcpy(bytes, &value, sizeof value);
}

} // namespace

// The base class is constructed before mutex_, so only the mutex's address may be used until this
// constructor is done.
remote_device_event::remote_device_event()
    : EventImplBase2(&mutex_, GenTL::EVENT_REMOTE_DEVICE, record_bytes, max_data_bytes)
{
}

void remote_device_event::push_packet(std::vector<uint8_t> packet)
{
    Lock lock(mutex_);
    // A full queue drops the new packet and keeps the older ones. Returning before the
    // notification keeps the signalled count equal to the packets really queued.
    if (packets_.size() >= max_queued)
        return;
    packets_.push_back(std::move(packet));
    notify_data_pushed(lock, 1);
}

void remote_device_event::push_packet(const uint8_t* bytes, size_t length)
{
    // Copies the bytes, so the caller may reuse its buffer as soon as this returns.
    push_packet(std::vector<uint8_t>(bytes, bytes + length));
}

std::vector<uint8_t> remote_device_event::make_software_packet(uint16_t event_id, uint64_t timestamp)
{
    // Starting from zeros matters: bytes 4, 5 and 10 to 13 are not written below and stay 0.
    std::vector<uint8_t> packet(software_packet_bytes, 0);
    write_le<uint32_t>(packet.data(), packet_prefix);
    write_le<uint16_t>(packet.data() + 6, event_command_id);
    // The length field counts only what follows the header: 24 - 12 = 12 bytes.
    write_le<uint16_t>(packet.data() + 8, static_cast<uint16_t>(software_packet_bytes - header_bytes));
    write_le<uint16_t>(packet.data() + 14, event_id);
    write_le<uint64_t>(packet.data() + 16, timestamp);
    return packet;
}

void remote_device_event::report_software_event(uint64_t event_id, uint64_t timestamp)
{
    // The packet has 16 bits for the id. Without this check the cast below would wrap, and 0x10001
    // would arrive as event 1.
    if (event_id > 0xFFFF) {
        GDS_LOG(log::level::error, log::channel::def, "event_id > 0xFFFF. Invalid for GEV events.");
        return;
    }
    push_packet(make_software_packet(static_cast<uint16_t>(event_id), timestamp));
}

size_t remote_device_event::GetNumQueuedInternal(Lock&)
{
    return packets_.size();
}

void remote_device_event::FlushInternal(Lock&)
{
    packets_.clear();
}

Error remote_device_event::GetDataInternal(Lock&, void* pBuffer, size_t* piSize)
{
    // These checks come before anything is taken from the queue, so a call with a bad buffer loses
    // no packet and can be repeated.
    if (*piSize < record_bytes)
        return buffer_too_small(record_bytes, *piSize);
    if (pBuffer == nullptr)
        return {GenTL::GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"};
    if (packets_.empty())
        return {GenTL::GC_ERR_NO_DATA, "No event data pending."};
    // Every record the consumer gets is record_bytes long: a shorter packet
    // is padded with zeros, a longer one (the service's bytes) is cut.
    const std::vector<uint8_t>& packet = packets_.front();
    // A 24-byte packet is copied whole and followed by 552 zero bytes; of a 600-byte packet the
    // first 576 bytes are kept.
    const size_t copied = std::min(packet.size(), record_bytes);
    auto* destination = static_cast<uint8_t*>(pBuffer);
    std::memcpy(destination, packet.data(), copied);
    std::memset(destination + copied, 0, record_bytes - copied);
    *piSize = record_bytes;
    // `packet` refers to the front element, so it may be removed only after the copy.
    packets_.pop_front();
    return {};
}

Error remote_device_event::GetDataInfoInternal(const void* pInBuffer, size_t iInSize,
                                               GenTL::EVENT_DATA_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                               void* pOutBuffer, size_t* piOutSize)
{
    // Besides rejecting foreign buffers, this guarantees that the fixed offsets read below lie
    // inside the buffer.
    if (iInSize < record_bytes)
        return {GenTL::GC_ERR_INVALID_PARAMETER, "iInSize too small"};
    const auto* packet = static_cast<const uint8_t*>(pInBuffer);
    const uint32_t prefix = read_le<uint32_t>(packet);
    // The record is the consumer's: one this event did not give it is a wrong parameter.
    if (prefix != packet_prefix)
        return {GenTL::GC_ERR_INVALID_PARAMETER,
                "pInBuffer holds no remote device event record: it starts with {:#010x}, not {:#010x}", prefix,
                packet_prefix};
    const uint16_t event_id = read_le<uint16_t>(packet + 14);
    switch (iInfoCmd) {
    case GenTL::EVENT_DATA_ID:
        // The text form is uppercase hexadecimal without a prefix: id 40001 gives "9C41" here and
        // the number 40001 under EVENT_DATA_NUMID.
        return GenTL::Producer::Util::copy_info_string(piType, pOutBuffer, piOutSize, fmt::format("{:X}", event_id));
    case GenTL::EVENT_DATA_NUMID:
        return GenTL::Producer::Util::copy_info_uint64(piType, pOutBuffer, piOutSize, event_id);
    case GenTL::EVENT_DATA_VALUE: {
        const uint16_t length = read_le<uint16_t>(packet + 8);
        // iInSize is at least 576 here, so the subtraction cannot wrap. For a 576-byte record,
        // lengths from 12 to 548 pass, and the data then ends at byte 12 + 548 = 560 at the
        // latest, inside the record.
        if (length < header_bytes || length > iInSize - 28)
            return {GenTL::GC_ERR_INVALID_PARAMETER,
                    "pInBuffer holds a remote device event record whose length of {} bytes does not fit its {} bytes",
                    length, iInSize};
        // The value starts right after the 12-byte header, so it includes the event id and the
        // timestamp.
        return GenTL::Producer::Util::copy_info_buffer(piType, pOutBuffer, piOutSize, packet + header_bytes, length);
    }
    default:
        return {GenTL::GC_ERR_NOT_IMPLEMENTED, std::string()};
    }
}

} // namespace u3vdrv::gentl
