// Adaptor between the firmware library and its host programs.
#include "libtrel/firmware_upload.h"

#include <exception>

#include <fmt/format.h>

#include "libtrel/camera.h"
#include "libtrel/firmware_update/device_upgrade.h"
#include "libtrel/firmware_update/package_archive.h"
#include "libtrel/firmware_update/package_manifest.h"

namespace usbfirmware_update {

namespace {

using libtrel::firmware_update::product_firmware;
using libtrel::firmware_update::status_generic_error;
using libtrel::firmware_update::status_invalid_file;
using libtrel::firmware_update::status_write_error;

// Turns package bytes or a package file into a firmware upload, and failures into status values.
// The direct path runs through upload_package, which reads the files, picks the product's plan and
// passes it to run_upgrade in the same call. The prepared path stops once the plan exists, keeps
// it in an object and reaches run_upgrade when that object's upload is called. For each run,
// run_upgrade builds a Camera around the host's writer and a progress sink around its callback,
// and both end with that run.
class wrap_IReportProgress : public libtrel::util::progress::IReportProgress {
public:
    explicit wrap_IReportProgress(upload_progress_callback callback) : callback_(std::move(callback)) {}

    void report_percent(std::int32_t percent) override { call(percent, {}); }
    void report_stage(std::string_view stage) override { call(-1, stage); }
    // A stage and a status reach the callback in the same form, so the host cannot tell which of
    // the two a text was.
    void report_status(std::string_view status) override { call(-1, status); }

private:
    void call(std::int32_t percent, std::string_view text) {
        // Calling an empty std::function throws, which run_upgrade would report as a write error;
        // with this test a host may pass no callback.
        if (callback_) {
            callback_(percent, text);
        }
    }

    upload_progress_callback callback_;
};

upload_status run_upgrade(IFirmwareWriter& writer, const product_firmware& plan,
                          const upload_progress_callback& progress) {
    try {
        // Built inside the try block because the writer is asked for its payload limits at this
        // point, and a writer may throw.
        libtrel::Camera camera{writer};
        wrap_IReportProgress sink{progress};
        return libtrel::firmware_update::upgrade_device(camera, plan, sink);
    } catch (const std::exception& e) {
        // Whatever throws during the run ends up here as a write error, including an exception
        // from the host's progress callback.
        return {status_write_error, fmt::format("Failed to upload firmware due to {}", e.what())};
    } catch (...) {
        return {status_write_error, "Failed to upload firmware due to Unknown error."};
    }
}

// For exceptions while a package is read or a plan is chosen; a package that yields no files gets
// status_invalid_file from the two functions further down instead.
upload_status reading_failure(const char* reason) {
    return {status_generic_error, fmt::format("Failed to read firmware package: {}", reason)};
}

class u3v_model_upload_data : public model_upload_data {
public:
    explicit u3v_model_upload_data(product_firmware plan) : plan_(std::move(plan)) {}

    upload_status upload(IFirmwareWriter& writer, const upload_progress_callback& progress) override {
        // The plan is passed as const and not used up, so it stays whole after a run, failed or
        // not.
        return run_upgrade(writer, plan_, progress);
    }

private:
    product_firmware plan_;
};

upload_status package_data_unreadable(std::span<const std::uint8_t> package) {
    return {status_invalid_file, fmt::format("Failed to parse package_data (len={})", package.size())};
}

upload_status package_file_unreadable(const std::string& path) {
    return {status_invalid_file, fmt::format("Failed to open '{}'", path)};
}

// An override of 0 means none: product 5 with override 0 gives 5, with override 7 it gives 7. Ids
// of 2^31 and above turn negative in the cast, the signed form in which the package lookup takes
// them.
std::int32_t chosen_id(std::uint32_t product_id, std::uint32_t override_id) {
    return static_cast<std::int32_t>(override_id != 0 ? override_id : product_id);
}

// Reads the package's files (`unreadable` says why when there are none), picks
// the product's firmware and writes it; what the reading throws is a failure.
template <typename ReadFiles, typename Unreadable>
upload_status upload_package(ReadFiles read_files, Unreadable unreadable, IFirmwareWriter& writer,
                             std::int32_t product_id, const upload_progress_callback& progress) {
    // run_upgrade catches the exceptions of the upload itself, so these handlers serve the reading
    // and choosing before it. That keeps "Failed to read" apart from "Failed to upload" in the
    // status text.
    try {
        auto files = read_files();
        if (!files) {
            return unreadable();
        }
        const auto plan = libtrel::firmware_update::read_package_for_product(std::move(*files), product_id);
        // Drops whatever the move left behind before the upload begins, so package memory is not
        // held while the camera is written. The plan must therefore own its bytes and not point
        // into the files.
        files.reset();
        if (!plan) {
            return plan.error();
        }
        return run_upgrade(writer, *plan, progress);
    } catch (const std::exception& e) {
        return reading_failure(e.what());
    } catch (...) {
        return reading_failure("Unknown error.");
    }
}

} // namespace

// Codes without a case, such as -2, give "Unknown error". upload_state_for_status switches on the
// same numbers, so a new code has to be considered in both; -1 has a name here but takes the
// default there. The views refer to string literals and stay valid.
std::string_view status_to_string(std::int32_t code) {
    switch (code) {
    case 0:
        return "Success";
    case -1:
        return "GenericError";
    case -3:
        return "InvalidFile";
    case -4:
        return "NoMatchFoundInPackage";
    case -5:
        return "WriteError";
    default:
        return "Unknown error";
    }
}

// Takes the same steps as upload_package but stops at the plan, so a bad package is refused before
// a writer is needed. There is no override id here: the caller passes the id it wants looked up.
std::expected<std::shared_ptr<model_upload_data>, upload_status>
create_model_upload_data(std::span<const std::uint8_t> package, std::uint32_t product_id) {
    try {
        auto files = libtrel::firmware_update::read_package_from_memory(package);
        if (!files) {
            return std::unexpected(package_data_unreadable(package));
        }
        auto plan = libtrel::firmware_update::read_package_for_product(std::move(*files),
                                                                       static_cast<std::int32_t>(product_id));
        files.reset();
        if (!plan) {
            return std::unexpected(plan.error());
        }
        // The plan is moved, not copied, into the object that a later upload call reads it from.
        return std::make_shared<u3v_model_upload_data>(std::move(*plan));
    } catch (const std::exception& e) {
        return std::unexpected(reading_failure(e.what()));
    } catch (...) {
        return std::unexpected(reading_failure("Unknown error."));
    }
}

// Needs no product id, since it describes the package as a whole and builds no plan.
std::expected<package_info, upload_status> read_package_info_file(const std::string& path) {
    try {
        const auto files = libtrel::firmware_update::read_package_from_file(path);
        if (!files) {
            return std::unexpected(package_file_unreadable(path));
        }
        return libtrel::firmware_update::read_package_info(*files);
    } catch (const std::exception& e) {
        return std::unexpected(reading_failure(e.what()));
    } catch (...) {
        return std::unexpected(reading_failure("Unknown error."));
    }
}

bool probe_package_file(const std::string& path, std::uint32_t product_id) {
    try {
        auto files = libtrel::firmware_update::read_package_from_file(path);
        // The lookup runs only when the files could be read. The plan is built in full and then
        // thrown away, so a probe costs as much reading as preparing an upload.
        return files && libtrel::firmware_update::read_package_for_product(
                            std::move(*files), static_cast<std::int32_t>(product_id))
                            .has_value();
    } catch (...) {
        // An exception counts as "no", just like an unreadable file or a product that is not in
        // the package; callers who need the reason must use a call that returns a status.
        return false;
    }
}

upload_status upload_package_file(const std::string& path, IFirmwareWriter& writer, std::uint32_t product_id,
                                  std::uint32_t override_id, const upload_progress_callback& progress) {
    // Reading is passed as a callable so that it runs inside upload_package's try block. Capturing
    // by reference is enough because both callables are used before this call returns.
    return upload_package([&] { return libtrel::firmware_update::read_package_from_file(path); },
                          [&] { return package_file_unreadable(path); }, writer, chosen_id(product_id, override_id),
                          progress);
}

upload_status upload_package_data(std::span<const std::uint8_t> package, IFirmwareWriter& writer,
                                  std::uint32_t product_id, std::uint32_t override_id,
                                  const upload_progress_callback& progress) {
    // Differs from the file form only in the source and in the text for an unreadable package. The
    // caller's bytes must stay valid during the call, as the span does not own them.
    return upload_package([&] { return libtrel::firmware_update::read_package_from_memory(package); },
                          [&] { return package_data_unreadable(package); }, writer,
                          chosen_id(product_id, override_id), progress);
}

} // namespace usbfirmware_update
