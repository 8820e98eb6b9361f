// TL ID and the TL_INFO answers.
#include "gentl_producer/TransportLayerQuery.h"

#include "gentl_producer/ISystemFactory.h"
#include "gentl_producer/InfoCopyOut.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/OwnModulePath.h"

#include <mutex>

namespace GenTL::Producer {
namespace {

// The producer answers as GenTL 1.5: it offers none of 1.6's composite-buffer functions.
constexpr uint32_t gentl_version_major = 1;
constexpr uint32_t gentl_version_minor = 5;

std::string file_name_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // Without a slash the whole path already is the file name. With "/opt/x/p.cti" the last slash
    // is at 6, so the text from 7 on, "p.cti", is returned.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string make_tl_id(const TransportLayerInfo& info)
{
    return info.id + "@" + own_module_path();
}

Error query_tl_info(const TransportLayerInfo& info, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize)
{
    using namespace Util;
    // The command is a plain int32_t, so a caller can pass a number with no enumerator. Those, and
    // TL_INFO_CUSTOM_ID, end in the default branch with -1003 and leave the out-parameters
    // untouched.
    switch (iInfoCmd) {
    case TL_INFO_ID: return copy_info_string(piType, pBuffer, piSize, make_tl_id(info));
    case TL_INFO_VENDOR: return copy_info_string(piType, pBuffer, piSize, info.vendor_name);
    case TL_INFO_MODEL: return copy_info_string(piType, pBuffer, piSize, info.model_name);
    case TL_INFO_VERSION: return copy_info_string(piType, pBuffer, piSize, info.version);
    case TL_INFO_TLTYPE: return copy_info_string(piType, pBuffer, piSize, info.tl_type);
    // TL_INFO_NAME and TL_INFO_PATHNAME start from the same path, and this one cuts it down to the
    // last component.
    case TL_INFO_NAME: return copy_info_string(piType, pBuffer, piSize, file_name_of(own_module_path()));
    case TL_INFO_PATHNAME: return copy_info_string(piType, pBuffer, piSize, own_module_path());
    case TL_INFO_DISPLAYNAME: return copy_info_string(piType, pBuffer, piSize, info.display_name);
    case TL_INFO_CHAR_ENCODING: return copy_info_int32(piType, pBuffer, piSize, TL_CHAR_ENCODING_UTF8);
    case TL_INFO_GENTL_VER_MAJOR: return copy_info_uint32(piType, pBuffer, piSize, gentl_version_major);
    case TL_INFO_GENTL_VER_MINOR: return copy_info_uint32(piType, pBuffer, piSize, gentl_version_minor);
    default: return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    }
}

Error query_library_info(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // Checked under the mutex: a GCCloseLib between an unlocked check and the
    // lock would otherwise let this query build a factory for a closed library.
    std::lock_guard lock(library_mutex());
    if (!is_initialized())
        return {GC_ERR_NOT_INITIALIZED, std::string{}};
    // The factory is obtained only after the initialization check, and the null test has to come
    // before its record is read.
    ISystemFactory* factory = ensure_system_factory(library_state());
    if (factory == nullptr)
        return {GC_ERR_ERROR, "Internal Error: g_pSystemFactory == nullptr"};
    // The record is passed by reference and its answer is copied out before the lock is released,
    // since the guard is destroyed only after the return value has been formed.
    return query_tl_info(factory->transport_layer_info(), iInfoCmd, piType, pBuffer, piSize);
}

} // namespace GenTL::Producer
