// Port queries, URL list and stacked access.
#include "gentl_producer/PortImpl.h"

#include "gentl_producer/InfoCopyOut.h"

namespace GenTL::Producer {

namespace {

/// Applies `access` to each entry in turn, each checked as a single read or
/// write checks its buffer. On the first failure the count says how many
/// entries succeeded: those before it took effect, none after it was tried.
template <typename Access>
Error for_each_stacked_entry(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries, Access access)
{
    // Refused before anything is touched: the count and the array come from the consumer.
    if (piNumEntries == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piNumEntries == nullptr"};
    // A null array passes when the count is zero: the loop then has nothing to do and the call
    // succeeds.
    if (pEntries == nullptr && *piNumEntries > 0)
        return {GC_ERR_INVALID_PARAMETER, "pEntries == nullptr"};
    // Read once, so the loop bound stays fixed although the count lives in the consumer's memory.
    // On success that count is left as it came, which is the number of entries done.
    const size_t count = *piNumEntries;
    for (size_t i = 0; i < count; ++i) {
        Error result = pEntries[i].pBuffer == nullptr
                           ? Error{GC_ERR_INVALID_PARAMETER, "pEntries[{}].pBuffer == nullptr", i}
                           : access(pEntries[i]);
        // With three entries of which the second has a null buffer, the first is accessed, the
        // count becomes 1 and the error names index 1; the third is not tried.
        if (result.failed()) {
            *piNumEntries = i;
            return result;
        }
    }
    return {};
}

} // namespace

// The answers are string literals, so a caller may keep the pointer without copying the text.
const char* port_module_text(PortModule module) noexcept
{
    switch (module) {
    case PortModule::TLInterface: return "TLInterface";
    case PortModule::TLDevice: return "TLDevice";
    case PortModule::TLDataStream: return "TLDataStream";
    case PortModule::TLBuffer: return "TLBuffer";
    case PortModule::Device: return "Device";
    case PortModule::TLSystem:
    default: return "TLSystem";
    }
}

// The list starts empty and not ready, so the first query that needs it goes through
// load_url_list.
PortImpl::PortImpl(const std::string& id, PortInfo&& info) : id_(id), info_(std::move(info)) {}

// Members are initialised in the order the class declares them, so url_list_ready_ asks the list
// whether it is empty before url_list_ moves its contents away. With url_list_ declared first, a
// filled list would be marked as not ready.
PortImpl::PortImpl(std::string&& id, PortInfo&& info, std::vector<URLInfo>&& list)
    : id_(std::move(id)), info_(std::move(info)), url_list_ready_(!list.empty()), url_list_(std::move(list))
{
}

// Each text becomes a record with the default versions and no optional field. An empty vector
// leaves the flag false, and with it the loading to the first use.
PortImpl::PortImpl(std::string&& id, PortInfo&& info, const std::vector<std::string>& urls)
    : id_(std::move(id)), info_(std::move(info))
{
    for (const std::string& url : urls)
        url_list_.push_back(URLInfo::from_url(url));
    url_list_ready_ = !url_list_.empty();
}

// Appends without loading first: an entry added to a list that is still empty makes the list count
// as ready, and ensure_url_list then no longer calls load_url_list.
void PortImpl::add_url(URLInfo&& info)
{
    std::lock_guard lock(url_list_mutex_);
    url_list_.push_back(std::move(info));
    // The release store pairs with the acquire load in ensure_url_list: a thread that sees true
    // there also sees the entry pushed before it.
    url_list_ready_.store(true, std::memory_order_release);
}

// Replaces the whole list. An empty vector turns the flag off again, so the next query loads the
// list anew.
void PortImpl::set_urls(std::vector<std::string>&& urls)
{
    std::lock_guard lock(url_list_mutex_);
    url_list_.clear();
    for (std::string& url : urls)
        url_list_.push_back(URLInfo::from_url(std::move(url)));
    url_list_ready_.store(!url_list_.empty(), std::memory_order_release);
}

Error PortImpl::ensure_url_list()
{
    // Once the list is ready, queries leave here without taking the mutex.
    if (url_list_ready_.load(std::memory_order_acquire))
        return {};
    // One build at a time: a second first caller waits and then finds the list.
    std::lock_guard lock(url_list_mutex_);
    // Tested again under the mutex, because another caller may have filled the list between the
    // flag test and the lock.
    if (!url_list_.empty())
        return {};
    // Runs with url_list_mutex_ held, and a std::mutex is not recursive: an override must hand
    // back its texts and not call add_url, set_urls or get_url_entry on this port.
    Expected<std::vector<std::string>> loaded = load_url_list();
    if (!loaded)
        return std::move(loaded.error());
    for (std::string& url : *loaded)
        url_list_.push_back(URLInfo::from_url(std::move(url)));
    // A load that succeeds but yields no URL leaves the flag false, so the next query loads again,
    // just as it does after a failed load.
    url_list_ready_.store(!url_list_.empty(), std::memory_order_release);
    return {};
}

Error PortImpl::GetPortURL(char* sURL, size_t* piSize)
{
    if (Error loaded = ensure_url_list(); loaded.failed())
        return loaded;
    std::string list;
    for (const URLInfo& entry : url_list_) {
        list += entry.url;
        list.push_back('\0');
    }
    // Every URL already ends in a NUL; this extra one closes the list. The URLs "a" and "b" give
    // the five bytes a, NUL, b, NUL, NUL, and an empty list gives a single NUL.
    list.push_back('\0');
    return Util::copy_info_string_untyped(sURL, piSize, list);
}

Error PortImpl::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    using namespace Util;
    switch (iInfoCmd) {
    case PORT_INFO_ID: return copy_info_string(piType, pBuffer, piSize, id_);
    case PORT_INFO_VENDOR: return copy_info_string(piType, pBuffer, piSize, info_.vendor);
    case PORT_INFO_MODEL: return copy_info_string(piType, pBuffer, piSize, info_.model);
    case PORT_INFO_TLTYPE: return copy_info_string(piType, pBuffer, piSize, info_.tl_type);
    case PORT_INFO_MODULE: return copy_info_string(piType, pBuffer, piSize, port_module_text(info_.module));
    // The byte order and access answers are constants of this class, the same for every port that
    // does not override the query.
    case PORT_INFO_LITTLE_ENDIAN: return copy_info_bool8(piType, pBuffer, piSize, true);
    case PORT_INFO_BIG_ENDIAN: return copy_info_bool8(piType, pBuffer, piSize, false);
    case PORT_INFO_ACCESS_READ: return copy_info_bool8(piType, pBuffer, piSize, true);
    case PORT_INFO_ACCESS_WRITE: return copy_info_bool8(piType, pBuffer, piSize, true);
    case PORT_INFO_ACCESS_NA: return copy_info_bool8(piType, pBuffer, piSize, false);
    case PORT_INFO_ACCESS_NI: return copy_info_bool8(piType, pBuffer, piSize, false);
    case PORT_INFO_VERSION: return copy_info_string(piType, pBuffer, piSize, info_.version);
    case PORT_INFO_PORTNAME: return copy_info_string(piType, pBuffer, piSize, info_.port_name);
    default: return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    }
}

Error PortImpl::GetNumPortURLs(uint32_t* piNumURLs)
{
    // The load comes before the pointer check, so a failed load is what the caller hears about
    // even when piNumURLs is null.
    if (Error loaded = ensure_url_list(); loaded.failed())
        return loaded;
    if (piNumURLs == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piNumURLs == nullptr"};
    *piNumURLs = static_cast<uint32_t>(url_list_.size());
    return {};
}

Error PortImpl::GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize)
{
    using namespace Util;
    if (Error loaded = ensure_url_list(); loaded.failed())
        return loaded;
    if (iURLIndex >= url_list_.size())
        return {GC_ERR_INVALID_INDEX, "Invalid index"};
    const URLInfo& entry = url_list_[iURLIndex];
    // The shared answer for an unknown command and for an optional field the record does not
    // carry. A record made by from_url has none of them, so its scheme, hash and file name all end
    // here.
    const Error absent{GC_ERR_NOT_IMPLEMENTED, std::string{}};
    // True for http (1) and file (2). A record without a scheme does not count as remote, so its
    // address and size are judged by their own presence.
    const bool remote_scheme = entry.scheme && (*entry.scheme == 1 || *entry.scheme == 2);
    switch (iInfoCmd) {
    case URL_INFO_URL: return copy_info_string(piType, pBuffer, piSize, entry.url);
    case URL_INFO_SCHEMA_VER_MAJOR: return copy_info_int32(piType, pBuffer, piSize, entry.schema_version_major);
    case URL_INFO_SCHEMA_VER_MINOR: return copy_info_int32(piType, pBuffer, piSize, entry.schema_version_minor);
    case URL_INFO_FILE_VER_MAJOR: return copy_info_int32(piType, pBuffer, piSize, entry.file_version_major);
    case URL_INFO_FILE_VER_MINOR: return copy_info_int32(piType, pBuffer, piSize, entry.file_version_minor);
    case URL_INFO_FILE_VER_SUBMINOR: return copy_info_int32(piType, pBuffer, piSize, entry.file_version_subminor);
    case URL_INFO_FILE_SHA1_HASH:
        if (!entry.sha1_hash)
            return absent;
        return copy_info_buffer(piType, pBuffer, piSize, entry.sha1_hash->data(), entry.sha1_hash->size());
    case URL_INFO_FILE_REGISTER_ADDRESS:
        // The scheme is tested before the field: an http record answers GC_ERR_NOT_AVAILABLE even
        // if a register address was filled in.
        if (remote_scheme)
            return {GC_ERR_NOT_AVAILABLE, std::string{}};
        if (!entry.register_address)
            return absent;
        return copy_info_uint64(piType, pBuffer, piSize, *entry.register_address);
    case URL_INFO_FILE_SIZE:
        if (remote_scheme)
            return {GC_ERR_NOT_AVAILABLE, std::string{}};
        if (!entry.file_size)
            return absent;
        return copy_info_uint64(piType, pBuffer, piSize, *entry.file_size);
    case URL_INFO_SCHEME:
        if (!entry.scheme)
            return absent;
        return copy_info_int32(piType, pBuffer, piSize, *entry.scheme);
    case URL_INFO_FILENAME:
        if (!entry.file_name)
            return absent;
        return copy_info_string(piType, pBuffer, piSize, *entry.file_name);
    default: return absent;
    }
}

Error PortImpl::ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    // Read gets the address of the entry's own Size, so a size it stores there reaches the
    // consumer in that entry.
    return for_each_stacked_entry(pEntries, piNumEntries, [this](PORT_REGISTER_STACK_ENTRY& entry) {
        return Read(entry.Address, entry.pBuffer, &entry.Size);
    });
}

Error PortImpl::WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return for_each_stacked_entry(pEntries, piNumEntries, [this](PORT_REGISTER_STACK_ENTRY& entry) {
        return Write(entry.Address, entry.pBuffer, &entry.Size);
    });
}

Expected<std::vector<uint8_t>> PortImpl::get_url_entry(size_t index)
{
    // The record is copied out and the mutex released before the port is read, so a long Read does
    // not hold up other users of the list.
    URLInfo entry;
    {
        std::lock_guard lock(url_list_mutex_);
        if (index >= url_list_.size())
            return std::unexpected(Error{GC_ERR_INVALID_INDEX, "Invalid index for url list."});
        entry = url_list_[index];
    }
    // Both the address and the size are needed for a read; a record made from a plain URL text has
    // neither and is refused here.
    if (!entry.register_address || !entry.file_size)
        return std::unexpected(Error{GC_ERR_INVALID_INDEX,
                                     "Url list index {} does not contain a GenICam document which can be read.",
                                     index});
    // The size comes from the service's URL record: capped before it sizes an allocation.
    if (*entry.file_size > max_url_entry_size)
        return std::unexpected(Error{GC_ERR_RESOURCE_EXHAUSTED, "Url list index {} names a document of {} bytes, "
                                                                "more than the {} bytes a port read may carry.",
                                     index, *entry.file_size, max_url_entry_size});
    // The cap of 100 MiB is checked by now, so the cast to size_t cannot cut the value, even where
    // size_t has 32 bits.
    std::vector<uint8_t> document(static_cast<size_t>(*entry.file_size), 0);
    size_t size = document.size();
    if (Error result = Read(*entry.register_address, document.data(), &size); result.failed())
        return std::unexpected(std::move(result));
    // Trims the document to what Read reports but never grows it: for a 100-byte record, a
    // reported 80 leaves 80 bytes and a reported 120 leaves 100.
    document.resize(std::min(size, document.size()));
    return document;
}

} // namespace GenTL::Producer
