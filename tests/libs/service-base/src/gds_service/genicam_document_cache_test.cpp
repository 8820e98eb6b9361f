// The GenICam document cache on disk: file names, the folder's set-up, and
// cached files checked on use against what the camera reported, so that a
// damaged, empty or foreign file is deleted and never served.
#include "gds_service/genicam_document_cache.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_helper/sha1.h"
#include "gds_helper/temp_folder.h"
#include "gds_service/genicam_cache_dir.h"

namespace {

using gds_service::genicam_cache_entry;
using gds_service::genicam_document_cache;
using gds_service::genicam_file_hash;
using bytes = std::vector<std::byte>;

// Goes by the length of the view and not by a terminator, so content with zero bytes in it, such
// as padding, is converted whole.
bytes to_bytes(std::string_view text)
{
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return bytes(begin, begin + text.size());
}

genicam_file_hash sha1_of(std::string_view text)
{
    gds_helper::sha1 hasher;
    hasher.update(text.data(), text.size());
    return hasher.finalize();
}

// Gives the bytes 0, 1, 2 and so on, which makes the hex in a file name easy to predict. It also
// serves as a hash that does not belong to the content used here.
genicam_file_hash counting_hash()
{
    genicam_file_hash hash;
    std::iota(hash.begin(), hash.end(), std::uint8_t{0});
    return hash;
}

const std::string xml = "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"ABC\"><Port Name=\"Device\"/></RegisterDescription>\n";

// GoogleTest builds a new fixture object for every test, so the folder starts out fresh each time,
// while the logging set-up is static and shared by the whole suite.
class GenicamDocumentCacheTest : public ::testing::Test {
protected:
    // Trace level is needed because some tests look for trace lines in the captured log.
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::trace); }
    static void TearDownTestSuite() { logging_.reset(); }

    // Builds the path from the same naming function that the cache's files are expected to follow,
    // so a test can inspect a stored file or plant a bad one where the cache will look.
    std::filesystem::path path_of(const genicam_document_cache& cache, const genicam_cache_entry& entry) const
    {
        return cache.directory() / gds_service::make_genicam_cache_file_name(entry.key, entry.file_size, entry.hash);
    }

    static inline std::shared_ptr<gds_helper::log::log_control> logging_;
    temp_folder folder_;
};

TEST(GenicamCacheFileNameTest, NamesAreSafeFileNames)
{
    const std::string hex = "000102030405060708090a0b0c0d0e0f10111213";
    struct row {
        std::string key;
        std::uint64_t size;
        std::string expected;
    };
    // Replacement works byte by byte: the four control characters become four underscores, and the
    // accented letter, two bytes in UTF-8, becomes two. Dots, spaces and "=" stay, so "../.."
    // turns into ".._..", which no longer names a parent folder. The largest 64-bit size must be
    // printed in full as an unsigned number.
    const row rows[] = {
        {"ABC 1234 idx=0", 52041, "gfs_ABC 1234 idx=0_52041_" + hex + ".xml"},
        {"a/b idx=1", 7, "gfs_a_b idx=1_7_" + hex + ".xml"},
        {"../.. idx=0", 7, "gfs_.._.. idx=0_7_" + hex + ".xml"},
        {std::string("Cam\x01\t\n\x1f idx=2", 13), 0, "gfs_Cam____ idx=2_0_" + hex + ".xml"},
        {"Kamera \xC3\xA9 idx=3", 18446744073709551615u, "gfs_Kamera __ idx=3_18446744073709551615_" + hex + ".xml"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(gds_service::make_genicam_cache_file_name(r.key, r.size, counting_hash()), r.expected);
    }
}

TEST_F(GenicamDocumentCacheTest, StoresAndServesTheFile)
{
    // Has to exist before the cache does, since the constructor itself logs the directory line
    // checked below.
    log_capture log;
    const genicam_document_cache cache(folder_.path());
    EXPECT_EQ(cache.directory(), folder_ / "genicam-cache");
    EXPECT_NE(log.text().find("trace|Successfully created/opened GenICam filesystem cache directory at '" +
                              cache.directory().string() + "'."),
              std::string::npos)
        << log.text();

    struct row {
        const char* name;
        genicam_cache_entry entry;
    };
    // In the last row neither the size 999 nor the hash fits the text, and storing must still
    // work: an unzipped entry's content is judged by its form, not by these two values. They still
    // go into the file name.
    const row rows[] = {
        {"hash given", {.key = "ABC 1234 idx=0", .file_size = xml.size(), .hash = sha1_of(xml)}},
        {"no hash, size checked", {.key = "ABC 1234 idx=1", .file_size = xml.size(), .hash = {}}},
        {"unpacked zip member", {.key = "ABC 1234 idx=2", .file_size = 999, .hash = counting_hash(), .unzipped = true}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Nothing is stored yet, so this is a plain miss. It returns empty and causes the "Failed
        // to open" trace line that is looked for at the end.
        EXPECT_TRUE(cache.fetch_cached_genicam_document_blob(r.entry).empty());
        ASSERT_TRUE(cache.store_genicam_document_to_cache(r.entry, to_bytes(xml)));
        EXPECT_EQ(temp_folder::read(path_of(cache, r.entry)), xml);
        EXPECT_EQ(cache.fetch_cached_genicam_document_blob(r.entry), to_bytes(xml));
    }
    // Written through temporary files that are gone again.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(cache.directory()))
        ++files;
    EXPECT_EQ(files, std::size(rows));
    EXPECT_NE(log.text().find("trace|Failed to open genicam cache file "), std::string::npos);
    EXPECT_NE(log.text().find("trace|Successful write of GenICam cache file '"), std::string::npos);
}

TEST_F(GenicamDocumentCacheTest, UnpackedDescriptionsMayCarryABomAndPadding)
{
    const genicam_document_cache cache(folder_.path());
    const genicam_cache_entry entry{.key = "M idx=0", .file_size = 10, .hash = {}, .unzipped = true};
    // Both contents share one entry and so one file name, which means the second store replaces
    // the first. The three zero bytes are added through a std::string because a literal would end
    // at the first of them.
    for (const std::string& content : {"\xEF\xBB\xBF" + xml, "\n\t " + xml + std::string(3, '\0') + "\r\n"}) {
        SCOPED_TRACE(content.substr(0, 8));
        ASSERT_TRUE(cache.store_genicam_document_to_cache(entry, to_bytes(content)));
        // The bytes come back exactly as stored, with the BOM and padding still in place.
        EXPECT_EQ(cache.fetch_cached_genicam_document_blob(entry), to_bytes(content));
    }
    // A document that does not parse is removed by its parser.
    cache.remove_cached_genicam_document(entry);
    EXPECT_TRUE(cache.fetch_cached_genicam_document_blob(entry).empty());
    // The folder itself must survive the removal: is_empty throws for a path that does not exist.
    EXPECT_TRUE(std::filesystem::is_empty(cache.directory()));
}

TEST_F(GenicamDocumentCacheTest, BadCachedFilesAreDeletedAndNotServed)
{
    const genicam_document_cache cache(folder_.path());
    // The three entries reach different checks: the hash, the size when no hash is given, and the
    // form of the XML for an unpacked member.
    const genicam_cache_entry hashed{.key = "M idx=0", .file_size = xml.size(), .hash = sha1_of(xml)};
    const genicam_cache_entry sized{.key = "M idx=1", .file_size = xml.size(), .hash = {}};
    const genicam_cache_entry unzipped{.key = "M idx=2", .file_size = 10, .hash = counting_hash(), .unzipped = true};
    std::string flipped = xml;
    // Turns the "i" of "version" into "I". The length stays the same, so the size cannot reveal
    // the change and the hash has to.
    flipped[10] ^= 0x20;

    struct row {
        const char* name;
        genicam_cache_entry entry;
        std::string content;
        std::uintmax_t sparse_size;  // grown to this size (holes cost no disk) when not 0
        std::string warning;
    };
    // Dropping one byte removes just the final newline, which the size check must notice. Dropping
    // three cuts into the closing tag, which the form check must notice. The last row grows to
    // 67108865 bytes, one more than 64 MiB, and expects the read failure rather than the mismatch
    // warning, so the limit must apply before the content is compared.
    const row rows[] = {
        {"zero length", hashed, "", 0, "Failed to read data from genicam cache file "},
        {"one byte changed", hashed, flipped, 0, "does not match its manifest entry"},
        {"truncated, no hash", sized, xml.substr(0, xml.size() - 1), 0, "does not match its manifest entry"},
        {"longer, no hash", sized, xml + " ", 0, "does not match its manifest entry"},
        {"unpacked member that is no XML", unzipped, "PK\x03\x04 garbage", 0, "does not match its manifest entry"},
        {"unpacked member cut short", unzipped, xml.substr(0, xml.size() - 3), 0, "does not match its manifest entry"},
        {"unpacked member without markup", unzipped, "RegisterDescription></RegisterDescription>", 0,
         "does not match its manifest entry"},
        {"larger than a document may be", sized, xml, (std::uintmax_t{64} << 20) + 1,
         "Failed to read data from genicam cache file "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::filesystem::path file = path_of(cache, r.entry);
        // Written straight to disk, because the store call would refuse this content. The folder
        // already exists, made when the cache was constructed.
        temp_folder::write(file, r.content);
        if (r.sparse_size != 0)
            std::filesystem::resize_file(file, r.sparse_size);
        log_capture log;
        EXPECT_TRUE(cache.fetch_cached_genicam_document_blob(r.entry).empty());
        EXPECT_NE(log.text().find("warning|"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(r.warning), std::string::npos) << log.text();
        EXPECT_FALSE(std::filesystem::exists(file));

        // The next store puts a good copy in its place.
        ASSERT_TRUE(cache.store_genicam_document_to_cache(r.entry, to_bytes(xml)));
        EXPECT_EQ(cache.fetch_cached_genicam_document_blob(r.entry), to_bytes(xml));
    }
}

TEST_F(GenicamDocumentCacheTest, ContentTheCameraDidNotDescribeIsNotStored)
{
    const genicam_document_cache cache(folder_.path());
    struct row {
        const char* name;
        genicam_cache_entry entry;
        std::string content;
    };
    // In the last two rows the size does match the content, 0 and 5 bytes, and storing must still
    // fail: an empty document is refused in any case, and an unpacked member has to look like XML.
    const row rows[] = {
        {"hash of another file", {.key = "M idx=0", .file_size = xml.size(), .hash = counting_hash()}, xml},
        {"size of another file", {.key = "M idx=1", .file_size = xml.size() + 1, .hash = {}}, xml},
        {"nothing", {.key = "M idx=2", .file_size = 0, .hash = {}}, ""},
        {"unpacked member that is no XML", {.key = "M idx=3", .file_size = 5, .hash = {}, .unzipped = true}, "hello"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_capture log;
        EXPECT_FALSE(cache.store_genicam_document_to_cache(r.entry, to_bytes(r.content)));
        EXPECT_NE(log.text().find("warning|"), std::string::npos) << log.text();
        EXPECT_FALSE(std::filesystem::exists(path_of(cache, r.entry)));
    }
}

TEST_F(GenicamDocumentCacheTest, AFolderThatCannotBeMadeTurnsCachingOff)
{
    // Two different obstacles: a plain file where a parent folder is needed, and a plain file at
    // the very path the cache wants for its own folder.
    temp_folder::write(folder_ / "plain-file", "not a folder");
    temp_folder::write(folder_ / "genicam-cache", "a file in the way");
    struct row {
        const char* name;
        std::filesystem::path base;
        bool warns;
    };
    // An empty base path means caching is not wanted, so it is turned off without a warning.
    const row rows[] = {
        {"below a file", folder_ / "plain-file" / "cache", true},
        {"a file of that name", folder_.path(), true},
        {"no cache directory", {}, false},
    };
    // Size and hash both fit the text, so the refusals below come from the lack of a folder and
    // not from the content checks.
    const genicam_cache_entry entry{.key = "M idx=0", .file_size = xml.size(), .hash = sha1_of(xml)};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_capture log;
        const genicam_document_cache cache(r.base);
        EXPECT_TRUE(cache.directory().empty());
        const std::string text = log.text();
        // Position 0 means the warning must be the very first thing logged. For the silent row the
        // search must find nothing.
        EXPECT_EQ(text.find("warning|Failed to generate genicam cache directory at " +
                            (r.base / "genicam-cache").string() + " due to \""),
                  r.warns ? 0u : std::string::npos)
            << text;
        EXPECT_EQ(text.find("trace|"), std::string::npos) << text;
        EXPECT_FALSE(cache.store_genicam_document_to_cache(entry, to_bytes(xml)));
        EXPECT_TRUE(cache.fetch_cached_genicam_document_blob(entry).empty());
        // Set up once: nothing more is logged or tried.
        EXPECT_EQ(log.text(), text);
    }
}

TEST_F(GenicamDocumentCacheTest, TheServiceCacheIsSetUpOnceFromTheServiceCacheDirectory)
{
    // The service cache is shared by the whole process and keeps its first folder, so this test
    // has to be the first to use it. The later change of base directory must have no effect.
    gds_service::set_genicam_cache_base_dir(folder_ / "service");
    EXPECT_EQ(gds_service::get_genicam_cache_dir(), folder_ / "service" / "genicam-cache");
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "service" / "genicam-cache"));
    gds_service::set_genicam_cache_base_dir(folder_ / "elsewhere");
    EXPECT_EQ(gds_service::get_genicam_cache_dir(), folder_ / "service" / "genicam-cache");
    EXPECT_EQ(&gds_service::service_genicam_cache(), &gds_service::service_genicam_cache());
}

} // namespace
