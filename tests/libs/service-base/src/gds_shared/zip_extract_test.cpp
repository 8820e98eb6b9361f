// Unpacking a camera's zipped description: the first member, more members,
// and damaged, empty or oversized archives, which all end in errc 71 with
// the reason logged.
#include "gds_shared/zip_extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <zip.h>

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"

namespace {

using bytes = std::vector<std::byte>;

// Copies the text by its length and not up to a terminator, so zero bytes inside it are kept.
bytes to_bytes(std::string_view text)
{
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return bytes(begin, begin + text.size());
}

// An archive holding `members` (name, content), deflated, in that order.
bytes make_zip(const std::vector<std::pair<std::string, std::string>>& members)
{
    // Any failure below returns an empty vector, so callers assert that the archive is not empty
    // before they use it.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (target == nullptr)
        return {};
    // The opened archive takes over one reference to the source and drops it when closed or
    // discarded. This second reference keeps the buffer alive so the finished bytes can be read
    // afterwards, and the unique_ptr releases it on every return path.
    zip_source_keep(target);
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(target, &zip_source_free);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        return {};
    for (const auto& [name, content] : members) {
        // The final 0 tells libzip not to free the content. It does not copy it either, so the
        // strings in members must stay unchanged until zip_close has written them.
        zip_source_t* file = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (file == nullptr || zip_file_add(archive, name.c_str(), file, 0) < 0) {
            // The archive owns a source only once it has been added, so after a failed add it is
            // released here. A null source is accepted.
            zip_source_free(file);
            zip_discard(archive);
            return {};
        }
    }
    // The compressed data and the directory are written at this point. When closing fails the
    // archive stays open, so it has to be discarded.
    if (zip_close(archive) < 0) {
        zip_discard(archive);
        return {};
    }
    zip_stat_t stat;
    if (zip_source_stat(target, &stat) < 0 || zip_source_open(target) < 0)
        return {};
    bytes out(static_cast<std::size_t>(stat.size));
    const zip_int64_t read = zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    // A read error gives a negative count, which becomes an empty result; a short read cuts the
    // vector to the bytes received.
    out.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
    return out;
}

// Returns data.size() when the signature is absent, so the caller must compare the result with the
// size before using it as an offset. The start offset must not exceed the size.
std::size_t find(const bytes& data, std::string_view signature, std::size_t from = 0)
{
    const bytes needle = to_bytes(signature);
    const auto at = std::search(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), needle.begin(), needle.end());
    return static_cast<std::size_t>(at - data.begin());
}

// Writes the low byte first, as ZIP headers need, whatever the host's byte order: 0xFFFFFFF0
// becomes F0 FF FF FF. The four bytes must already exist.
void put_u32(bytes& data, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i, value >>= 8)
        data[offset + static_cast<std::size_t>(i)] = static_cast<std::byte>(value & 0xFF);
}

const std::string document = "<?xml version=\"1.0\"?><RegisterDescription>" + std::string(4000, ' ') + "</RegisterDescription>";

class ZipExtractTest : public ::testing::Test {
protected:
    // The trace level is needed because one test looks for a trace line, which a higher level
    // would suppress.
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::trace); }
    static void TearDownTestSuite() { logging_.reset(); }

    static inline std::shared_ptr<gds_helper::log::log_control> logging_;
};

TEST_F(ZipExtractTest, GivesTheFirstMember)
{
    struct row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members;
        std::string expected;
        bool warns;
    };
    // An empty first member is a valid result of zero bytes and not an error, and the search does
    // not move on to the second member.
    const row rows[] = {
        {"one member", {{"camera.xml", document}}, document, false},
        {"two members", {{"camera.xml", document}, {"other.xml", "<x/>"}}, document, true},
        {"empty first member", {{"empty.xml", ""}, {"camera.xml", document}}, "", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes archive = make_zip(r.members);
        ASSERT_FALSE(archive.empty());
        log_capture log;
        const auto unpacked = gds_shared::extract_zip_data(archive);
        ASSERT_TRUE(unpacked) << unpacked.error().message();
        EXPECT_EQ(*unpacked, to_bytes(r.expected));
        const std::string text = log.text();
        // Compares presence with the expected flag, so an unwanted warning for a single member
        // fails as well as a missing one.
        EXPECT_EQ(text.find("warning|More then one file found in the zip file, just using the first.") !=
                      std::string::npos,
                  r.warns)
            << text;
        EXPECT_NE(text.find("trace|Unzipping the file '" + r.members.front().first + "'  into the xml memory."),
                  std::string::npos)
            << text;
    }
}

TEST_F(ZipExtractTest, DamagedArchivesAreProtocolErrors)
{
    const bytes good = make_zip({{"camera.xml", document}});
    ASSERT_FALSE(good.empty());

    // The directory and its end record stand at the end of a ZIP file, so the first half has lost
    // them and the archive cannot be opened.
    bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // This is a bare end-of-directory record: a 4-byte signature and 18 zero bytes. The length 22
    // is given because the string_view would otherwise stop at the first zero.
    bytes no_members = to_bytes(std::string_view("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
    // Compressed data flipped in the middle of the stream.
    bytes corrupted = good;
    // A local file header has 30 fixed bytes and then the name, so with a 10-byte name and no
    // extra field the data begins at offset 40. The loop changes bytes 42 to 51 and leaves the
    // directory intact, so the archive still opens.
    const std::size_t data_at = 30 + std::string_view("camera.xml").size();
    for (std::size_t i = data_at + 2; i < data_at + 12; ++i)
        corrupted[i] ^= std::byte{0x5A};

    struct row {
        const char* name;
        bytes archive;
        std::string logged;
    };
    // The logged text tells at which step each archive fails. An empty block gets as far as
    // counting the files, while a truncated one is refused on opening.
    const row rows[] = {
        {"truncated", truncated, "error|failed to open zip data. msg='"},
        {"empty", {}, "error|failed to fetch file count for zip file."},
        {"not a zip", to_bytes("<RegisterDescription/>"), "error|failed to open zip data. msg='"},
        {"no members", no_members, "error|failed to fetch file count for zip file"},
        {"corrupted data", corrupted, "error|failed to open first file in zip"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_capture log;
        const auto unpacked = gds_shared::extract_zip_data(r.archive);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error(), std::make_error_code(std::errc::protocol_error));
        EXPECT_NE(log.text().find(r.logged), std::string::npos) << log.text();
    }
}

TEST_F(ZipExtractTest, MembersLargerThanTheLimitAreRefusedBeforeAllocating)
{
    bytes archive = make_zip({{"camera.xml", document}});
    ASSERT_FALSE(archive.empty());
    // The limit is inclusive: a member of exactly that size is unpacked, and a limit one byte
    // lower refuses it.
    EXPECT_TRUE(gds_shared::extract_zip_data(archive, document.size()));
    EXPECT_EQ(gds_shared::extract_zip_data(archive, document.size() - 1).error(),
              std::make_error_code(std::errc::protocol_error));

    // A member that claims nearly 4 GiB, far above the 64 MiB window.
    const std::size_t central = find(archive, "PK\x01\x02");
    ASSERT_LT(central, archive.size());
    // The unpacked size stands at offset 24 of the directory entry and at offset 22 of the local
    // header, and both are changed so that they agree. 0xFFFFFFF0 stays below 0xFFFFFFFF, which
    // ZIP64 reserves to mean that the size is stored elsewhere.
    put_u32(archive, central + 24, 0xFFFFFFF0);
    put_u32(archive, 22, 0xFFFFFFF0);
    const auto unpacked = gds_shared::extract_zip_data(archive);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), std::make_error_code(std::errc::protocol_error));
}

} // namespace
