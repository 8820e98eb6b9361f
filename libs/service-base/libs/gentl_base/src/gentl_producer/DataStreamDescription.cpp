// The data stream's features: its STREAM_INFO answers read back through its
// own GetInfo, and three frame counters read directly.
#include "gentl_producer/DataStreamImpl.h"

namespace GenTL::Producer {
namespace {

// The returned reader holds the stream by reference, so it must not run once the stream is gone.
// The buffer's capacity goes into GetInfo through written; the length that comes back is dropped,
// and so is the type.
Util::ReadWriteString::Reader build_string_query(DataStreamImpl& stream, STREAM_INFO_CMD command)
{
    return [&stream, command](char* buffer, size_t size) {
        INFO_DATATYPE type = 0;
        size_t written = size;
        return stream.GetInfo(command, &type, buffer, &written);
    };
}

// T has to match what GetInfo writes for the command, because its size is passed as the room
// available and the returned type is not compared: uint64_t for the counts, bool for
// STREAM_INFO_IS_GRABBING. The query holds the stream by reference too.
template <typename T>
std::function<Error(T&)> build_query(DataStreamImpl& stream, STREAM_INFO_CMD command)
{
    return [&stream, command](T& value) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        return stream.GetInfo(command, &type, &value, &size);
    };
}

/// A counter whose register is never cached: it changes with every frame.
genicam_gen::Integer& add_counter(Util::GenApiInterfaceBuilder& builder, const std::string& name,
                                  std::function<Error(uint64_t&)> getter, bool from_reference)
{
    auto& counter_register = builder.add_read_write_uint64(name + "_Register", std::move(getter), {});
    counter_register.Cachable = GenICam::CachingMode_t::NoCache;
    // A copy, so the link set below does not depend on counter_register once another node has been
    // added.
    const std::string register_name = counter_register.Name;
    genicam_gen::Integer* integer = nullptr;
    // With from_reference the node is fetched by name and only its Value is set here. Otherwise a
    // read-only node is made from scratch, and its fixed texts speak of packet loss, so they fit
    // no other counter.
    if (from_reference) {
        integer = &builder.get_or_add_node<genicam_gen::Integer>(name);
    } else {
        genicam_gen::Integer made;
        made.Name = name;
        made.ToolTip = "Count of frames dropped due to packet loss.";
        made.Description = "Count of frames dropped due to packet loss.";
        made.DisplayName = "Stream Packet Loss Frame Count";
        made.Visibility = GenICam::Visibility_t::Expert;
        made.ImposedAccessMode = GenICam::Access_t::RO;
        integer = &builder.document().add(std::move(made));
    }
    integer->Value = decltype(integer->Value)::from_link(register_name);
    return *integer;
}

} // namespace

void DataStreamImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    builder.add_string_feature("StreamID", 256, build_string_query(*this, STREAM_INFO_ID));
    // The text is read once, while the map is built, unlike the queries around it, which call
    // GetInfo when they run.
    builder.set_enumeration_constant("StreamType", tl_type());
    builder.add_integer_feature_uint64("StreamAnnouncedBufferCount",
                                       build_query<uint64_t>(*this, STREAM_INFO_NUM_ANNOUNCED));
    builder.set_enumeration_constant("StreamBufferHandlingMode", "OldestFirst");
    builder.add_integer_feature_uint64("StreamAnnounceBufferMinimum",
                                       build_query<uint64_t>(*this, STREAM_INFO_BUF_ANNOUNCE_MIN));
    builder.add_integer_feature_uint64("StreamInputBufferCount", build_query<uint64_t>(*this, STREAM_INFO_NUM_QUEUED));
    builder.add_integer_feature_uint64("StreamOutputBufferCount",
                                       build_query<uint64_t>(*this, STREAM_INFO_NUM_AWAIT_DELIVERY));
    builder.add_integer_feature_uint64("StreamStartedFrameCount",
                                       build_query<uint64_t>(*this, STREAM_INFO_NUM_STARTED));
    builder.add_integer_feature_uint64("PayloadSize", build_query<uint64_t>(*this, STREAM_INFO_PAYLOAD_SIZE));
    builder.add_boolean_feature("StreamIsGrabbing", build_query<bool>(*this, STREAM_INFO_IS_GRABBING));
    builder.add_integer_feature_uint64("StreamBufferAlignment", build_query<uint64_t>(*this, STREAM_INFO_BUF_ALIGNMENT));
    // StartAcquisition sets this count back to zero. Buffers that FlushQueue moves to the output
    // queue are not in it.
    add_counter(builder, "StreamDeliveredFrameCount",
                [this](uint64_t& value) -> Error {
                    value = num_delivered_.load();
                    return {};
                },
                true);
    // Counts the times a buffer was wanted and no queued one was large enough, provided the taker
    // asked for that to be counted. Drops in transmission are a separate count, below.
    add_counter(builder, "StreamLostFrameCount",
                [this](uint64_t& value) -> Error {
                    value = num_underrun_.load();
                    return {};
                },
                true);
    const auto& packet_loss = add_counter(builder, "StreamPacketLossFrameCount",
                                          [this](uint64_t& value) -> Error {
                                              value = get_num_transmission_drop();
                                              return {};
                                          },
                                          false);
    builder.add_to_category(packet_loss, "BufferHandlingControl", true);
}

} // namespace GenTL::Producer
