// The common part of every port: its identity, its URL list and the port
// queries (PORT_INFO, URL_INFO, the URL list, stacked access). Register
// access itself and the loading of a list that is still empty belong to the
// derived port. The list is loaded once, on first use, under the port's
// mutex: two first callers never load it twice.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/IPort.h"
#include "gentl_producer/PortInfo.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace GenTL::Producer {

class PortImpl : public IPort {
public:
    /// The largest document get_url_entry reads, as the service's reads allow.
    static constexpr uint64_t max_url_entry_size = 100ull * 1024 * 1024;

    PortImpl(const std::string& id, PortInfo&& info);
    PortImpl(std::string&& id, PortInfo&& info, std::vector<URLInfo>&& list);
    PortImpl(std::string&& id, PortInfo&& info, const std::vector<std::string>& urls);

    Error GetPortURL(char* sURL, size_t* piSize) override;
    Error GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error GetNumPortURLs(uint32_t* piNumURLs) override;
    Error GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                         size_t* piSize) override;
    Error ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    Error WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    /// The URL texts of a list that is still empty.
    virtual Expected<std::vector<std::string>> load_url_list() = 0;

    void add_url(URLInfo&& info);
    void set_urls(std::vector<std::string>&& urls);

    /// Reads the document a list entry points at through this port's Read
    /// (the list as it stands; nothing is loaded).
    Expected<std::vector<uint8_t>> get_url_entry(size_t index);

    const std::string& port_id() const noexcept { return id_; }
    const PortInfo& port_info() const noexcept { return info_; }

protected:
    /// Loads the list on first use; the error of a failed load, which leaves it empty.
    Error ensure_url_list();

private:
    std::string id_;
    PortInfo info_;
    std::mutex url_list_mutex_;
    std::atomic<bool> url_list_ready_{false};
    std::vector<URLInfo> url_list_; // guarded by url_list_mutex_ until ready
};

} // namespace GenTL::Producer
