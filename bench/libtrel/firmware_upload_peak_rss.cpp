// Measures the peak resident memory of preparing and running the upload of a
// 16 MiB firmware package (ZIP and 7-Zip), relative to the package size.
//
// The package is built in a child process and handed over in a file, so the
// parent's peak covers only what the upload itself holds: the package bytes,
// the plan, and whatever reading the archive costs. The camera is a writer
// that keeps no flash, only the last piece written for its CRC engine.
#include <algorithm>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "firmware_camera/package_builder.h"
#include "libtrel/firmware_upload.h"

namespace {

// Builds a firmware package in a child process, reads it back, prepares an upload for product 2497
// and runs it against an in-memory writer, then prints how far the peak memory rose above the
// level before loading. The order matters: the starting level is taken after the child has
// finished and before the package is read, and the peak once the upload has returned. One run
// measures one archive format, and the exit code is 0 only if the upload reports status 0.
constexpr std::size_t image_size = std::size_t{16} << 20;
constexpr std::uint64_t base = 0x4C52544301000000;
constexpr std::uint64_t unlock = 0x4C52544300FF0000;
constexpr std::uint64_t erase = 0x4C52544300FF0004;
constexpr std::uint64_t crc_start = 0x4C52544302000008;
constexpr std::uint64_t crc_length = 0x4C5254430200000C;
constexpr std::uint64_t crc_result = 0x4C52544302000010;

// A camera whose flash remembers only the last piece, enough to answer the
// CRC check that follows every piece.
class streaming_writer : public usbfirmware_update::IFirmwareWriter {
public:
    std::error_code vendor_control_read(std::uint8_t, std::uint16_t, std::uint16_t, std::span<std::uint8_t>,
                                        std::uint32_t) override {
        return std::make_error_code(std::errc::not_supported);
    }
    std::error_code vendor_control_write(std::uint8_t, std::uint16_t, std::uint16_t, std::span<const std::uint8_t>,
                                         std::uint32_t) override {
        return std::make_error_code(std::errc::not_supported);
    }
    // Reads succeed for any address and give zeros, except a 4-byte read of crc_result, which gets
    // the CRC-32 of the last piece. The values written to the CRC start and length addresses are
    // not consulted. Before the first piece the CRC covers no bytes and is 0.
    std::error_code read_mem(std::uint64_t address, std::span<std::uint8_t> buffer, std::uint32_t) override {
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
        if (address == crc_result && buffer.size() == 4) {
            const auto crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), last_.data(), last_.size()));
            for (int i = 0; i < 4; ++i) {
                // Lowest byte first: a CRC of 0x12345678 is returned as 78 56 34 12.
                buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
            }
        }
        return {};
    }
    std::error_code write_mem(std::uint64_t address, std::span<const std::uint8_t> data, std::uint32_t) override {
        // The 16 MiB image placed at base ends at 0x4C52544302000000, just below crc_start, while
        // the unlock and erase addresses lie below base. Register writes thus never replace the
        // remembered piece.
        if (address >= base && address < crc_start) {
            // This replaces the piece and does not append, so a CRC answer covers the latest write
            // alone.
            last_.assign(data.begin(), data.end());
        }
        return {};
    }
    std::uint64_t max_read_mem() override { return 1012; }
    std::uint64_t max_write_mem() override { return 1012; }

private:
    std::vector<std::uint8_t> last_;
};

// The ProductID must equal the number measure() asks for, and the File name must equal the member
// name given to make_package. snprintf cuts the text at 1023 characters, so a longer manifest
// needs a larger buffer.
std::string manifest() {
    char text[1024];
    std::snprintf(text, sizeof text,
                  R"(<FirmwarePackage FirmwareVersion="1"><DeviceTypes><DeviceType ProductID="2497" Description="Cam">
<UploadGroup Name="Main" Version="2" Destination="flash"><Upload File="main.bin"/></UploadGroup>
</DeviceType></DeviceTypes><DevicePorts><DevicePort Type="Flash" Name="flash">
<PortConfiguration BaseAddress="0x%llx" Length="0x2000000" BlockSize="0x10000" UnlockAddress="0x%llx"
 UnlockCode="1" EraseAddress="0x%llx" Crc32StartAddress="0x%llx" Crc32LengthAddress="0x%llx"
 Crc32ResultAddress="0x%llx"/></DevicePort></DevicePorts></FirmwarePackage>)",
                  static_cast<unsigned long long>(base), static_cast<unsigned long long>(unlock),
                  static_cast<unsigned long long>(erase), static_cast<unsigned long long>(crc_start),
                  static_cast<unsigned long long>(crc_length), static_cast<unsigned long long>(crc_result));
    return text;
}

bool write_package_in_child(firmware_camera::archive_format format, const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        std::vector<std::uint8_t> image(image_size);
        std::uint32_t state = 1;
        for (auto& b : image) {
            // The arithmetic wraps modulo 2^32, and the top byte is used because the low bits of
            // such a generator repeat quickly. The first state is 1015568748, giving the byte 60.
            // Such noise hardly compresses, so the package stays about as large as the image.
            state = state * 1664525 + 1013904223;
            b = static_cast<std::uint8_t>(state >> 24);
        }
        const auto package = firmware_camera::make_package(
            format, {firmware_camera::text_member("manifest.xml", manifest()), {"main.bin", image, false}});
        std::ofstream out{path, std::ios::binary};
        out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
        _exit(out ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1 and stops at the first test, without waiting. A child killed by a
    // signal also counts as failure.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long resident_kib() {
    std::ifstream statm{"/proc/self/statm"};
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    // The second field of statm counts resident pages; with 4096-byte pages, 1000 of them make
    // 4000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports this in KiB, as a high-water mark that does not fall when memory is freed.
    return usage.ru_maxrss;
}

int measure(firmware_camera::archive_format format, const char* name, const std::string& path) {
    if (!write_package_in_child(format, path)) {
        std::fprintf(stderr, "cannot build the %s package\n", name);
        return 1;
    }
    const long before = resident_kib();
    std::vector<std::uint8_t> package;
    {
        // Opening at the end makes tellg() give the file size. If the open fails it gives -1,
        // which the clamp turns into an empty package.
        std::ifstream in{path, std::ios::binary | std::ios::ate};
        package.resize(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(package.data()), static_cast<std::streamsize>(package.size()));
    }
    auto prepared = usbfirmware_update::create_model_upload_data(package, 2497);
    if (!prepared) {
        std::fprintf(stderr, "%s: %s\n", name, prepared.error().message.c_str());
        return 1;
    }
    streaming_writer writer;
    const auto status = (*prepared)->upload(writer, {});
    const long peak = peak_kib();
    const double package_kib = static_cast<double>(package.size()) / 1024.0;
    std::printf("%-6s package %.1f MiB, upload status %d, peak growth %.1f MiB = %.2f x the package\n", name,
                package_kib / 1024.0, status.code, static_cast<double>(peak - before) / 1024.0,
                static_cast<double>(peak - before) / package_kib);
    std::remove(path.c_str());
    return status.code == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const std::string which = argc > 2 ? argv[2] : "zip";
    // Any other word selects ZIP. A second format in the same process would inherit the first
    // one's peak, so each needs its own run.
    if (which == "7z") {
        return measure(firmware_camera::archive_format::seven_zip, "7z", folder + "/firmware_upload_peak_rss.7z");
    }
    return measure(firmware_camera::archive_format::zip, "zip", folder + "/firmware_upload_peak_rss.zip");
}
