// The USB3 Vision service instance: the one global instance of the program,
// whose backend is the adapter enumerator (device discovery over libusb).
#include "u3vdrv_service/current_driver.h"

#include "gds_helper/log/log_settings.h"
#include "gds_service/rpc/register_system_impl.h"
#include "gds_service/service_instance.h"
#include "ipc_rpc/error_category_registry.h"
#include "libtrel/firmware_update/wait_function.h"
#include "libusb_wrapper/sync_transfer.h"
#include "u3v_device/adapter_enumerator.h"
#include "u3v_device/u3vdrv_error_category.h"
#include "u3vdrv_service/system_impl.h"
#include "u3vdrv_service/u3v_service_info.h"
#include "u3vdrv_service/usbfs_memory.h"

#include <memory>

namespace u3vdrv_service {

namespace {

class u3v_service_instance_impl final : public gds_service::service_instance_base {
public:
    u3v_service_instance_impl() : service_instance_base(u3v_service_info(), gds_helper::log::program_log_settings)
    {
        ipc_rpc::register_error_category(u3vdrv::u3vdrv_category(), u3vdrv::u3vdrv_category_wire_id);
    }
    ~u3v_service_instance_impl() override { driver_.reset(); }

    u3vdrv::adapter_enumerator* driver() const noexcept { return driver_.get(); }

protected:
    void start_backend() override
    {
        (void)init_usbfs_memory_mb();
        libusb_wrapper::resume_synchronous_transfers();
        libtrel::firmware_update::resume_waits();
        driver_.reset();
        driver_ = std::make_unique<u3vdrv::adapter_enumerator>();
        driver_->start();
    }

    // Every camera access of a client, of discovery and of the devices'
    // closes ends at once (interrupted) from now on: the stop does not wait
    // for a camera. A firmware upload under way then no longer waits for
    // its chip either (its steps all fail at once), so the stop does not
    // wait seconds for it to run out.
    void interrupt_backend() override
    {
        libusb_wrapper::interrupt_synchronous_transfers();
        libtrel::firmware_update::end_waits();
    }

    void stop_backend() override
    {
        if (driver_)
            driver_->stop();
        driver_.reset();
    }

    void register_rpc_functions(ipc_rpc::rpc_function_registrar& registrar) override
    {
        gds_service::rpc::register_system_impl<system_impl>(registrar);
    }

private:
    std::unique_ptr<u3vdrv::adapter_enumerator> driver_;
};

u3v_service_instance_impl the_instance;

} // namespace

u3vdrv::adapter_enumerator* current_driver() noexcept
{
    return the_instance.driver();
}

} // namespace u3vdrv_service

namespace gds_service {

service_instance_base& current_service_instance() noexcept
{
    return u3vdrv_service::the_instance;
}

} // namespace gds_service
