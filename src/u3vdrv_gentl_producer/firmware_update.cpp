// Reading a firmware package's manifest for the interface's package features.
#include "u3vdrv_gentl_producer/firmware_update.h"

#include "libtrel/firmware_upload.h"

#include <algorithm>
#include <string>

namespace u3vdrv::gentl {

// Reads a package's manifest once in load_package and answers the later model queries from the
// copy kept in package_. Both queries return nullopt while no package is held, and clear_package
// brings that state back. A failed load leaves an earlier package in place, because package_ is
// replaced only after a successful read.
firmware_update::firmware_update(gds_producer::producer_interface_base* owner)
    : producer_firmware_update(true, owner)
{
}

firmware_update::~firmware_update() = default;

void firmware_update::clear_package()
{
    package_.reset();
}

gds_producer::package_load_result firmware_update::load_package(const std::filesystem::path& path)
{
    auto info = usbfirmware_update::read_package_info_file(path.native());
    if (!info) {
        std::string text = info.error().message;
        // An error may come without a message, so the name of its status code fills in and the
        // caller gets some text.
        if (text.empty())
            text = std::string(usbfirmware_update::status_to_string(info.error().code));
        return std::unexpected(GenTL::Error(GenTL::GC_ERR_ERROR, std::move(text)));
    }
    auto loaded = std::make_shared<const usbfirmware_update::package_info>(std::move(*info));
    // The summary must be built before the next line moves `loaded` away and leaves it null.
    gds_producer::package_summary summary{std::to_string(loaded->firmware_version), loaded->device_types.size()};
    package_ = std::move(loaded);
    return summary;
}

std::optional<std::string> firmware_update::get_package_model(uint64_t index)
{
    if (!package_ || index >= package_->device_types.size())
        return std::nullopt;
    return package_->device_types[static_cast<std::size_t>(index)].description;
}

std::optional<std::string> firmware_update::lookup_package_model(std::string_view name)
{
    if (!package_ || name.empty())
        return std::nullopt;
    const auto& types = package_->device_types;
    const auto found = std::ranges::find_if(types, [name](const auto& type) { return type.description == name; });
    if (found == types.end())
        return std::nullopt;
    // Gives the product id as decimal text: an id of 0x1234 becomes "4660". If two entries share a
    // description, the first one in the manifest wins.
    return std::to_string(found->product_id);
}

} // namespace u3vdrv::gentl
