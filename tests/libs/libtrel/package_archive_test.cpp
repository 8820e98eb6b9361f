// Package archives, built with libarchive's writer, read into member maps.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "firmware_camera/package_builder.h"
#include "libtrel/firmware_update/package_archive.h"

namespace {

using firmware_camera::archive_format;
using firmware_camera::make_package;
using firmware_camera::package_member;
using firmware_camera::text_member;
using libtrel::firmware_update::open_package_memory;
using libtrel::firmware_update::package_files;
using libtrel::firmware_update::package_limits;
using libtrel::firmware_update::read_package_from_file;
using libtrel::firmware_update::read_package_from_memory;

// Fills the buffer from a linear congruential generator, so the same size and seed give the same
// bytes on every run. The state is a 32-bit unsigned value, so the multiplication wraps modulo
// 2^32 by definition.
std::vector<std::uint8_t> bytes_of(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    for (auto& b : bytes) {
        state = state * 1103515245 + 12345;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after a short period.
        b = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

constexpr archive_format all_formats[] = {archive_format::zip, archive_format::seven_zip, archive_format::zip_stored};

TEST(PackageArchive, MembersOfEveryFormat) {
    const auto image = bytes_of(100000, 3);
    for (const auto format : all_formats) {
        // Two members share the name manifest.xml, and the folder entry comes after a file inside
        // that folder. The reader must cope with both in every format.
        const auto package = make_package(format, {text_member("manifest.xml", "<FirmwarePackage/>"),
                                                   {"images/main.bin", image, false},
                                                   {"images/", {}, true},
                                                   text_member("manifest.xml", "second copy")});
        const auto files = read_package_from_memory(package);
        ASSERT_TRUE(files) << static_cast<int>(format);
        // The first manifest.xml wins over the second copy, and the folder keeps its trailing
        // slash as a key with empty data.
        const package_files expected{{"images/", {}},
                                     {"images/main.bin", image},
                                     {"manifest.xml", {'<', 'F', 'i', 'r', 'm', 'w', 'a', 'r', 'e', 'P', 'a', 'c', 'k',
                                                       'a', 'g', 'e', '/', '>'}}};
        EXPECT_EQ(*files, expected) << static_cast<int>(format);
    }
}

TEST(PackageArchive, UnreadablePackagesGiveNoMap) {
    // Cut inside the member's data, not only its directory.
    const auto good = make_package(archive_format::zip_stored, {{"a.bin", bytes_of(5000, 4), false}});
    auto truncated = good;
    truncated.resize(good.size() / 2);
    auto corrupted = make_package(archive_format::seven_zip, {{"a.bin", bytes_of(5000, 9), false}});
    // A 7z file starts with a 32-byte signature header. Starting at byte 40 leaves that intact, so
    // the damage lies behind a header that still looks right. XOR with a nonzero value changes
    // every byte it touches.
    for (std::size_t i = 40; i < 200 && i < corrupted.size(); ++i) {
        corrupted[i] ^= 0x5A;
    }
    const std::string not_an_archive = "this is no archive at all";
    struct row {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The last row is a well-formed zip: having no members counts as a failure too, so a caller
    // never gets an empty map.
    const std::vector<row> rows = {
        {"not an archive", {not_an_archive.begin(), not_an_archive.end()}},
        {"empty bytes", {}},
        {"truncated zip", truncated},
        {"corrupted 7z", corrupted},
        {"archive without members", make_package(archive_format::zip, {})},
    };
    for (const auto& r : rows) {
        EXPECT_FALSE(read_package_from_memory(r.bytes)) << r.name;
    }
}

TEST(PackageArchive, OpenFailureNamesTheLibraryCall) {
    package_files files;
    const std::string text = "plain text";
    // This call reports failure as text and fills the map through its second argument. The span
    // only views the string, which outlives the call.
    const auto error = open_package_memory({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, files);
    EXPECT_TRUE(error.starts_with("archive_read_open_memory() failed with: ")) << error;
}

TEST(PackageArchive, LimitsRefuseBeforeAllocating) {
    package_limits limits;
    limits.max_member_bytes = 1000;
    limits.max_total_bytes = 1500;
    limits.max_members = 3;
    struct row {
        const char* name;
        std::vector<package_member> members;
        bool accepted;
    };
    // Each limit is inclusive: 1000 + 500 bytes reach the total of 1500 exactly and pass, while
    // 1001 in one member, 1501 together or a fourth member is refused.
    const std::vector<row> rows = {
        {"within the limits", {{"a", bytes_of(1000, 1), false}, {"b", bytes_of(500, 2), false}}, true},
        {"member too large", {{"a", bytes_of(1001, 1), false}}, false},
        {"members too large together", {{"a", bytes_of(1000, 1), false}, {"b", bytes_of(501, 2), false}}, false},
        {"too many members",
         {text_member("a", "1"), text_member("b", "2"), text_member("c", "3"), text_member("d", "4")},
         false},
    };
    for (const auto format : all_formats) {
        for (const auto& r : rows) {
            EXPECT_EQ(read_package_from_memory(make_package(format, r.members), limits) != nullptr, r.accepted)
                << r.name << " / " << static_cast<int>(format);
        }
    }
}

TEST(PackageArchive, ZipBombIsRefusedWithTheDefaultLimits) {
    // 65 MiB of zeros compress to a few tens of kilobytes.
    const auto package =
        make_package(archive_format::zip, {{"bomb.bin", std::vector<std::uint8_t>(std::size_t{65} << 20, 0), false}});
    // The package itself has to be small, so that the refusal below is due to the 68157440
    // unpacked bytes and not to the size of the input.
    ASSERT_LT(package.size(), std::size_t{1} << 20);
    EXPECT_FALSE(read_package_from_memory(package));
}

TEST(PackageArchive, ReadsFromFile) {
    const auto dir = std::filesystem::path{::testing::TempDir()};
    // The process id keeps test processes that run at the same time from sharing one file.
    const auto path = dir / ("libtrel_package_archive_test_" + std::to_string(::getpid()) + ".zip");
    const auto image = bytes_of(30000, 5);
    const auto package = make_package(archive_format::zip, {{"x.bin", image, false}});
    {
        // The inner scope closes the stream, which flushes it, before the package is read back.
        std::ofstream out{path, std::ios::binary};
        out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    }
    const auto files = read_package_from_file(path.string());
    // Removed before the first assertion, because a failing ASSERT returns from the test and would
    // leave the file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->at("x.bin"), image);
    EXPECT_FALSE(read_package_from_file((dir / "libtrel_no_such_package.zip").string()));
}

} // namespace
