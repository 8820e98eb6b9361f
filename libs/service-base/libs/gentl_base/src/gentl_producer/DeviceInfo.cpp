// DEVICE_INFO answers from a device record.
#include "gentl_producer/DeviceInfo.h"

#include "gentl_producer/InfoCopyOut.h"

namespace GenTL::Producer {

// Answers a DEVICE_INFO command from a record alone, with no device opened or locked.
// DeviceImpl::GetInfo sends its remaining commands here after answering access status and
// user-defined name itself, so those two cases serve callers that hold only a record. The
// copy_info helpers fill the caller's type, buffer and size.
Error query_device_info(const DeviceInfo& info, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize)
{
    using namespace Util;
    switch (iInfoCmd) {
    case DEVICE_INFO_ID:
        return copy_info_string(piType, pBuffer, piSize, info.id);
    case DEVICE_INFO_VENDOR:
        return copy_info_string(piType, pBuffer, piSize, info.vendor_name);
    case DEVICE_INFO_MODEL:
        return copy_info_string(piType, pBuffer, piSize, info.model_name);
    case DEVICE_INFO_TLTYPE:
        return copy_info_string(piType, pBuffer, piSize, info.tl_type);
    case DEVICE_INFO_DISPLAYNAME:
        return copy_info_string(piType, pBuffer, piSize, info.display_name);
    case DEVICE_INFO_ACCESS_STATUS:
        return copy_info_int32(piType, pBuffer, piSize, info.access_status);
    case DEVICE_INFO_USER_DEFINED_NAME:
        // Only an absent name is an error; a name that is present but empty is still returned as a
        // text.
        if (!info.user_defined_name)
            return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
        return copy_info_string(piType, pBuffer, piSize, *info.user_defined_name);
    case DEVICE_INFO_SERIAL_NUMBER:
        // Here the empty text itself means "none", so it is reported as not available instead of
        // being copied out.
        if (info.serial_number.empty())
            return {GC_ERR_NOT_AVAILABLE, "Device without serial number"};
        return copy_info_string(piType, pBuffer, piSize, info.serial_number);
    case DEVICE_INFO_VERSION:
        if (info.version.empty())
            return {GC_ERR_NOT_AVAILABLE, "Device without version"};
        return copy_info_string(piType, pBuffer, piSize, info.version);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY:
        // A constant, not a record field: at 1000000000 ticks per second one tick is one
        // nanosecond.
        return copy_info_uint64(piType, pBuffer, piSize, device_timestamp_frequency);
    default:
        return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    }
}

} // namespace GenTL::Producer
