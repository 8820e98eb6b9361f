// INTERFACE_INFO answers from an interface-list entry.
#include "gentl_producer/InterfaceInfo.h"

#include "gentl_producer/InfoCopyOut.h"

namespace GenTL::Producer {

// Chooses one string of the interface record by command and leaves type, size and copying to the
// shared copy-out helper; any other command answers GC_ERR_NOT_IMPLEMENTED with an empty text and
// leaves piType, pBuffer and piSize untouched.
Error query_interface_info(const InterfaceInfo& info, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                           void* pBuffer, size_t* piSize)
{
    switch (iInfoCmd) {
    case INTERFACE_INFO_ID:
        return Util::copy_info_string(piType, pBuffer, piSize, info.id);
    case INTERFACE_INFO_DISPLAYNAME:
        return Util::copy_info_string(piType, pBuffer, piSize, info.display_name);
    case INTERFACE_INFO_TLTYPE:
        return Util::copy_info_string(piType, pBuffer, piSize, info.tl_type);
    default:
        return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    }
}

} // namespace GenTL::Producer
