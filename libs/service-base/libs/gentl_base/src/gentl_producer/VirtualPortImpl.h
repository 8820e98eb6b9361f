// The port of a producer module (system, interface, device, data stream):
// its registers are the module's own register map, and its one URL names the
// module's GenICam description, which the module builds through the
// description builder on the port's first use and which lies in the same
// register map at 0xF0000000.
#pragma once

#include "gentl_producer/GenApiInterfaceBuilder.h"
#include "gentl_producer/PortImpl.h"
#include "gentl_producer/ReferenceDocument.h"
#include "gentl_producer/RegisterMap.h"

#include <cstdint>
#include <string>

namespace GenTL::Producer {

class VirtualPortImpl : public PortImpl {
public:
    static constexpr uint64_t document_address = 0xF0000000;

    VirtualPortImpl(const std::string& id, PortInfo&& info, const Util::ReferenceDocumentText& reference,
                    uint64_t register_start_address);

    /// Build the document on first use, then the register map answers
    /// (-1015 for an address no register covers).
    Error Read(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    Error Write(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    Expected<std::vector<std::string>> load_url_list() override;

    /// Vendor, model and tool tip of the module's document header.
    virtual Util::DocumentIdentity get_document_info() = 0;
    /// Adds the module's features to the builder.
    virtual void build_register_map(Util::GenApiInterfaceBuilder& builder) = 0;

    const Util::RegisterMap& register_map() const noexcept { return register_map_; }

private:
    Util::RegisterMap register_map_;
    const Util::ReferenceDocumentText& reference_;
};

} // namespace GenTL::Producer
