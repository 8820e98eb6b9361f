// The USB3 Vision interface's firmware-update object: the package hooks read
// a chosen package's manifest through the firmware library, list its models
// and turn a model name into the product id the service takes as override.
#pragma once

#include "gds_gentl_producer/producer_firmware_update.h"
#include "libtrel/package_info.h"

#include <memory>

namespace u3vdrv::gentl {

class firmware_update : public gds_producer::producer_firmware_update {
public:
    explicit firmware_update(gds_producer::producer_interface_base* owner);
    ~firmware_update() override;

protected:
    void clear_package() override;
    gds_producer::package_load_result load_package(const std::filesystem::path& path) override;
    std::optional<std::string> get_package_model(uint64_t index) override;
    std::optional<std::string> lookup_package_model(std::string_view name) override;

private:
    std::shared_ptr<const usbfirmware_update::package_info> package_;
};

} // namespace u3vdrv::gentl
