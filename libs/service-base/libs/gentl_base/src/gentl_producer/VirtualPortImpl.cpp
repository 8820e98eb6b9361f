// The module port: document built on first use, registers from the map.
#include "gentl_producer/VirtualPortImpl.h"

namespace GenTL::Producer {

// The reference text is held by reference, not copied, so the caller's ReferenceDocumentText must
// outlive this port.
VirtualPortImpl::VirtualPortImpl(const std::string& id, PortInfo&& info,
                                 const Util::ReferenceDocumentText& reference, uint64_t register_start_address)
    : PortImpl(id, std::move(info)), register_map_(register_start_address), reference_(reference)
{
}

Error VirtualPortImpl::Read(uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    // The document must exist before the map is asked, because building it also fills the map. A
    // failed build is returned and the map is not read.
    if (Error loaded = ensure_url_list(); loaded.failed())
        return loaded;
    return register_map_.read(iAddress, pBuffer, piSize);
}

Error VirtualPortImpl::Write(uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    if (Error loaded = ensure_url_list(); loaded.failed())
        return loaded;
    return register_map_.write(iAddress, pBuffer, piSize);
}

Expected<std::vector<std::string>> VirtualPortImpl::load_url_list()
{
    Util::GenApiInterfaceBuilder builder(register_map_, reference_.text, reference_.size, port_info().port_name,
                                         get_document_info());
    // The module adds its features between construction of the builder and finish(), whose single
    // returned string becomes the whole URL list.
    build_register_map(builder);
    return std::vector<std::string>{builder.finish(document_address)};
}

} // namespace GenTL::Producer
