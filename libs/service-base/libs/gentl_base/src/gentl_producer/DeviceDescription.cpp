// The device module's features: the device record read back through the
// device's own GetInfo (so a lost device fails them), the record's constants,
// the single data stream, and for GigE Vision devices their addresses.
#include "gentl_producer/DeviceImpl.h"

#include <array>
#include <cstring>
#include <string_view>

namespace GenTL::Producer {
namespace {

using Util::GenApiInterfaceBuilder;

// Builds the device module's feature description by pairing feature names with callbacks or
// constants. The small builders wrap DeviceImpl::GetInfo for one command each, and
// build_register_map hands the resulting callbacks to the builder, so a feature read takes the
// same path as a DEVICE_INFO query and returns its errors. The callbacks hold the device by
// reference and may only run while it exists. Optional record texts and the GigE Vision values
// bypass GetInfo and are taken from the device's own record.
Util::ReadWriteString::Reader build_string_query(DeviceImpl& device, DEVICE_INFO_CMD command)
{
    return [&device, command](char* buffer, size_t size) {
        INFO_DATATYPE type = 0;
        // The size is passed in as the buffer's capacity and may be overwritten by the call, so a
        // local copy is used.
        size_t written = size;
        return device.GetInfo(command, &type, buffer, &written);
    };
}

// T must have the width of the value GetInfo writes for the command, because the raw bytes go
// straight into it: 8 bytes for the timestamp frequency, 4 for the access status.
template <typename T>
std::function<Error(T&)> build_query(DeviceImpl& device, DEVICE_INFO_CMD command)
{
    return [&device, command](T& value) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        return device.GetInfo(command, &type, &value, &size);
    };
}

/// The reference DeviceType entry values of the transport-layer type texts.
uint32_t device_type_value(std::string_view tl_type)
{
    struct entry {
        std::string_view text;
        uint32_t value;
    };
    static constexpr std::array entries{entry{"GEV", 0}, entry{"CL", 1}, entry{"CLHS", 2}, entry{"CXP", 3},
                                        entry{"U3V", 4}};
    // The match is exact and case-sensitive: "CXP" gives 3, while "cxp" or an unlisted text falls
    // through to 5.
    for (const entry& known : entries)
        if (known.text == tl_type)
            return known.value;
    return 5;
}

// DeviceType needs its own query because GetInfo answers with a text while the enumeration wants a
// number: the text is fetched first, then mapped, so "U3V" becomes 4.
std::function<Error(uint32_t&)> build_query_device_tltype(DeviceImpl& device)
{
    return [&device](uint32_t& value) -> Error {
        std::array<char, 32> text{};
        INFO_DATATYPE type = 0;
        size_t size = text.size();
        // On failure the error is passed on and value stays untouched.
        if (Error result = device.GetInfo(DEVICE_INFO_TLTYPE, &type, text.data(), &size); result.failed())
            return result;
        // strnlen bounds the length by the array, so the view cannot run past its 32 characters
        // even without a terminator.
        value = device_type_value(std::string_view(text.data(), strnlen(text.data(), text.size())));
        return {};
    };
}

void add_constant_string(GenApiInterfaceBuilder& builder, std::string_view name, const std::string& value)
{
    auto& node = builder.get_or_add_node<genicam_gen::String>(name);
    node.Value = decltype(node.Value)::from_value(value);
}

} // namespace

void DeviceImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    struct string_feature {
        const char* name;
        DEVICE_INFO_CMD command;
    };
    // These features differ only in name and command, so a new plain text feature needs just
    // another row here.
    for (const string_feature& feature :
         {string_feature{"DeviceID", DEVICE_INFO_ID}, string_feature{"DeviceSerialNumber", DEVICE_INFO_SERIAL_NUMBER},
          string_feature{"DeviceVendorName", DEVICE_INFO_VENDOR}, string_feature{"DeviceModelName", DEVICE_INFO_MODEL},
          string_feature{"DeviceVersion", DEVICE_INFO_VERSION}}) {
        builder.add_string_feature(feature.name, 256, build_string_query(*this, feature.command));
    }
    builder.add_enumeration_feature_uint32("DeviceType", build_query_device_tltype(*this));
    builder.add_string_feature("DeviceDisplayName", 256, build_string_query(*this, DEVICE_INFO_DISPLAYNAME));
    builder.add_integer_feature_uint64("DeviceTimestampFrequency",
                                       build_query<uint64_t>(*this, DEVICE_INFO_TIMESTAMP_FREQUENCY));
    builder.add_enumeration_feature_uint32("DeviceAccessStatus", build_query<uint32_t>(*this, DEVICE_INFO_ACCESS_STATUS));
    // The optional texts are tested before they are dereferenced; a record without one gets no
    // such feature at all, rather than an empty one.
    if (info_.family_name)
        add_constant_string(builder, "DeviceFamilyName", *info_.family_name);
    if (info_.manufacturer_info)
        add_constant_string(builder, "DeviceManufacturerInfo", *info_.manufacturer_info);
    builder.set_enumeration_constant("DeviceEndianessMechanism", "Standard");

    // One stream only: the selector can hold nothing but 0.
    auto& stream_selector = builder.get_or_add_node<genicam_gen::Integer>("StreamSelector");
    stream_selector.Min = decltype(stream_selector.Min)::from_value(0);
    stream_selector.Max = decltype(stream_selector.Max)::from_value(0);
    // Index 0 matches the selector's only value. This read goes to GetDataStreamID instead of
    // GetInfo, so the device-lost flag is not consulted, and a device that lists no streams yields
    // GC_ERR_INVALID_INDEX.
    builder.add_string_feature("StreamID", 256, [this](char* buffer, size_t size) {
        size_t written = size;
        return GetDataStreamID(0, buffer, &written);
    });

    // Only the exact type text "GEV" adds these nodes; for other types the address fields may just
    // hold their zero defaults.
    if (info_.tl_type == "GEV") {
        builder.add_integer_constant("GevDeviceMACAddress", info_.gev.mac_address).Representation =
            GenICam::IntRepresentation_t::MACAddress;
        for (const auto& [name, value] : {std::pair{"GevDeviceIPAddress", info_.gev.ip_address},
                                          std::pair{"GevDeviceSubnetMask", info_.gev.subnet_mask},
                                          std::pair{"GevDeviceGateway", info_.gev.gateway}})
            builder.add_integer_constant(name, value).Representation = GenICam::IntRepresentation_t::IPV4Address;
        builder.set_enumeration_constant("DeviceChunkDataFormat", "GigEVision");
    }
}

} // namespace GenTL::Producer
