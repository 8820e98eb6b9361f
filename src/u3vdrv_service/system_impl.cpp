// The USB3 Vision system object's interfaces.
#include "u3vdrv_service/system_impl.h"

#include "gds_service/service_instance.h"
#include "u3v_device/adapter.h"
#include "u3v_device/adapter_enumerator.h"
#include "ipc_rpc/rpc_error_category.h"
#include "u3vdrv_service/current_driver.h"
#include "u3vdrv_service/interface_impl.h"

#include <cstdint>

namespace u3vdrv_service {

namespace {

// The object's address serves as the key: it is unique among living objects, so adding and
// removing with it concern this object's listener alone.
std::uint64_t listener_key(const system_impl* object)
{
    return reinterpret_cast<std::uintptr_t>(object);
}

} // namespace

system_impl::system_impl(gds_service::notification_id_container list_id)
    : system_base(std::move(list_id), gds_service::service_description(),
                  gds_service::service_settings_store()),
      driver_(current_driver())
{
    // The callback holds a plain `this`, so the destructor must take it out. Without a driver no
    // listener is added, and the object still gets its document.
    if (driver_ != nullptr)
        driver_->adapter_listeners().add(listener_key(this), [this] { interface_list_id().raise(); });
    build_system_document(false);
}

// This body runs before the base part is destroyed, so the list id that the callback raises is
// still there while the listener is being removed.
system_impl::~system_impl()
{
    // The driver changes only while no server (and so no system object) exists.
    if (driver_ != nullptr)
        driver_->adapter_listeners().remove(listener_key(this));
}

std::vector<gds_ipc_interface::interface_info> system_impl::enum_interfaces()
{
    std::vector<gds_ipc_interface::interface_info> interfaces;
    // A missing driver gives an empty list, not an error.
    if (driver_ == nullptr)
        return interfaces;
    for (const auto& adapter : driver_->get_adapters()) {
        gds_ipc_interface::interface_info info;
        info.id = adapter->id();
        info.display_name = adapter->display_name();
        info.tl_type = "U3V";
        interfaces.push_back(std::move(info));
    }
    return interfaces;
}

std::expected<std::shared_ptr<gds_ipc_interface::interface_service>, std::error_code> system_impl::open_interface(
    std::string_view id)
{
    // The adapters are asked for anew at each open, so an id from an earlier list fails with errc
    // 22 if its adapter has gone since. A missing driver gives the same error.
    if (driver_ != nullptr)
        for (const auto& adapter : driver_->get_adapters())
            if (adapter->id() == id) {
                // The new ids are allocated on the connection of this object's own list id, which
                // ties them to the same client.
                const auto connection = interface_list_id().connection();
                auto device_list_id = gds_service::notification_id_container::allocate(connection);
                auto message_id = gds_service::notification_id_container::allocate(connection);
                // Both ids are needed: if either allocation fails, no interface object is made.
                if (!device_list_id || !message_id)
                    return std::unexpected(ipc_rpc::make_error_code(ipc_rpc::status::resource_exhausted));
                return std::make_shared<interface_impl>(std::move(*device_list_id), std::move(*message_id),
                                                        adapter);
            }
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
}

} // namespace u3vdrv_service
