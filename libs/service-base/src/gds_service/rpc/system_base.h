// The remote system object, the part every transport technology shares: the
// client's interface-list notification id, the system's transport-layer
// document (the service's log levels and its version) with the registers
// behind it, and read access to the service's settings. The technology's
// system class adds the interfaces. One object per "create_service_instance"
// call, kept alive by the client's handle; its methods run on the RPC
// executor threads at the same time, and its own state never changes after
// construction.
#pragma once

#include "gds_service/notification_id_container.h"
#include "gds_service/service_static_info.h"
#include "gds_shared/gds_ipc_interface/system_service.h"
#include "genicam_gen/document_port_registry.h"

namespace gds_helper {
class property_store_ro;
}
namespace genicam_gen {
class document_registry_generator;
}

namespace gds_service::rpc {

class system_base : public gds_ipc_interface::system_service {
public:
    system_base(notification_id_container list_id, const service_static_info& info,
                const gds_helper::property_store_ro& settings);

    std::uint64_t get_interface_list_notification_id() override;
    std::string genicam_document() override;
    std::expected<std::vector<std::byte>, std::error_code> genicam_read_mem(std::uint64_t address,
                                                                            std::uint64_t length,
                                                                            std::uint32_t flags,
                                                                            std::uint64_t timeout) override;
    std::expected<std::uint64_t, std::error_code> genicam_write_mem(std::uint64_t address,
                                                                    std::span<const std::byte> data,
                                                                    std::uint32_t flags,
                                                                    std::uint64_t timeout) override;
    std::expected<std::int64_t, std::error_code> property_store_read_int64(std::string_view key) override;
    std::expected<std::string, std::error_code> property_store_read_string(std::string_view key) override;
    std::expected<double, std::error_code> property_store_read_double(std::string_view key) override;
    bool property_store_has_entry(std::string_view key) override;

    /// Lets a technology add items to the system document; nothing here.
    virtual void genicam_add_items(genicam_gen::document_registry_generator& generator);

    const genicam_gen::document_port_registry& document() const noexcept { return document_; }

protected:
    /// Builds the document (once, from the concrete class's constructor);
    /// with_hook also lets genicam_add_items add to it.
    void build_system_document(bool with_hook);
    /// The logging and driver-information features with their registers.
    void genicam_add_base_items(genicam_gen::document_registry_generator& generator);

    const notification_id_container& interface_list_id() const noexcept { return interface_list_id_; }
    /// Whether this object's client may change the service's settings: uid 0
    /// or the service's own uid, as the kernel named it at the connect.
    bool client_privileged() const noexcept { return privileged_; }

private:
    genicam_gen::document_port_registry document_;
    notification_id_container interface_list_id_;
    const service_static_info& info_;
    const gds_helper::property_store_ro& settings_;
    bool privileged_ = false;
};

/// Whether a settings key may be looked up for a client: no "..", "/" or "\".
bool is_allowed_settings_key(std::string_view key) noexcept;

} // namespace gds_service::rpc
