// The firmware library as the rest of the system calls it: device ids, byte
// buffers, callbacks and status codes instead of packages, ports and sinks.
//
// The service prepares an upload from the package bytes a client sent
// (create_model_upload_data, on its RPC thread) and runs it later on its
// upload thread with its own writer and progress callback; the producer reads
// package files and names status codes. Nothing here throws: every failure,
// whatever its cause, comes back as an upload_status, so an upload record can
// never stay "Running".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "libtrel/firmware_update/upload_status.h"
#include "libtrel/firmware_writer.h"
#include "libtrel/package_info.h"

namespace usbfirmware_update {

using libtrel::firmware_update::upload_status;

// (percentage, text): a percentage of -1 carries only a text, an empty text
// only a percentage.
using upload_progress_callback = std::function<void(std::int32_t percent, std::string_view text)>;

// A prepared upload: holds every byte that will be written, so the package
// bytes of the request may be released once it exists. Made on one thread and
// run on another, never both at once.
class model_upload_data {
public:
    virtual ~model_upload_data() = default;
    virtual upload_status upload(IFirmwareWriter& writer, const upload_progress_callback& progress) = 0;

protected:
    model_upload_data() = default;
    model_upload_data(const model_upload_data&) = default;
    model_upload_data& operator=(const model_upload_data&) = default;
};

std::string_view status_to_string(std::int32_t code);

std::expected<std::shared_ptr<model_upload_data>, upload_status>
create_model_upload_data(std::span<const std::uint8_t> package, std::uint32_t product_id);

std::expected<package_info, upload_status> read_package_info_file(const std::string& path);

// Whether the package holds an upload plan for the product.
bool probe_package_file(const std::string& path, std::uint32_t product_id);

// Reads the plan for `override_id` when it is not 0, else for `product_id`,
// and runs it.
upload_status upload_package_file(const std::string& path, IFirmwareWriter& writer, std::uint32_t product_id,
                                  std::uint32_t override_id, const upload_progress_callback& progress);
upload_status upload_package_data(std::span<const std::uint8_t> package, IFirmwareWriter& writer,
                                  std::uint32_t product_id, std::uint32_t override_id,
                                  const upload_progress_callback& progress);

} // namespace usbfirmware_update
