// Fetching a camera's GenICam files through the document cache, against
// emulated cameras through the real libusb: the first fetch reads the camera,
// the next one reads nothing from it; plain and zipped manifest entries,
// model names that are no safe file names, bad cached files replaced, damaged
// zips, absurd sizes and a cache folder that cannot be made.
#include "u3v_device/genicam_file_fetch.h"

#include <gtest/gtest.h>

#include <deque>

#include <fmt/format.h>

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_helper/sha1.h"
#include "gds_helper/temp_folder.h"
#include "gds_service/genicam_cache_dir.h"
#include "gds_service/genicam_document_cache.h"
#include "libusb_wrapper/context.h"
#include "u3v_device/libusb_u3v_device.h"
#include "u3v_device/u3v_device_ref.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/usb_fixture.h"

namespace {

using gds_service::genicam_document_cache;
using u3vdrv::impl::manifest_entry;
using u3vdrv::impl::libusb::libusb_u3v_device;
using usb_camera::camera_options;
namespace u3v = usb_camera::u3v;
using bytes = std::vector<std::byte>;

// Copies the text, so the result does not depend on the lifetime of the viewed string.
bytes to_bytes(std::string_view text)
{
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return bytes(begin, begin + text.size());
}

// The entry's hash in the form in which it appears in the cached file's name.
std::string hex_of(const manifest_entry& entry)
{
    return gds_helper::to_hex_string(entry.sha1_hash);
}

// One opened and claimed camera with its device reference.
struct opened_camera {
    // Not owned: the camera belongs to the shared testbed, and TearDown unplugs it there.
    usb_camera::camera* cam = nullptr;
    std::shared_ptr<libusb_u3v_device> device;
    std::shared_ptr<u3vdrv::u3v_device_ref> reference;
};

// Each test has its own libusb context and temporary folder, but all of them plug their cameras
// into one shared testbed. What a test adds there must be removed again in TearDown, or later
// tests would still see it.
class GenicamFileFetchTest : public ::testing::Test {
protected:
    // Trace level is needed because a test looks for a trace line that reports a load from the
    // cache.
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::trace); }
    static void TearDownTestSuite() { logging_.reset(); }

    void SetUp() override
    {
        context_ = libusb_wrapper::context::create();
        ASSERT_TRUE(context_);
    }

    // Releases in reverse order of creation: reference, device, then the context, since libusb
    // wants device handles closed before their context ends. The cameras are unplugged in a second
    // loop, when nothing of the test holds them open any more.
    void TearDown() override
    {
        for (opened_camera& camera : cameras_) {
            camera.reference.reset();
            camera.device.reset();
        }
        context_.reset();
        for (opened_camera& camera : cameras_)
            usb_camera::testing::shared_testbed().unplug(*camera.cam);
    }

    // Adds a camera and takes it through open, claim and reference creation. A failure is recorded
    // and the entry comes back partly filled, so callers must check camera.reference before using
    // it. The entry is stored before any step can fail, which lets TearDown unplug the camera in
    // that case too.
    opened_camera& open(camera_options options = {})
    {
        // Counts across all tests of the process, giving FETCH001, FETCH002 and so on, and
        // replaces any serial in the options. Each camera can thus be found by its serial alone,
        // even with several plugged in.
        static int counter = 0;
        options.serial_number = fmt::format("FETCH{:03}", ++counter);
        opened_camera& camera = cameras_.emplace_back();
        camera.cam = &usb_camera::testing::shared_testbed().add_camera(options);
        auto usb_device = context_->open_device_by_serial(0x1209, 0x0001, options.serial_number);
        // EXPECT with an explicit return, because the ASSERT macros return void and do not compile
        // in a function that returns a reference.
        EXPECT_TRUE(usb_device) << usb_device.error().message();
        if (!usb_device)
            return camera;
        auto device = libusb_u3v_device::open(std::move(*usb_device));
        EXPECT_TRUE(device) << device.error().message();
        if (!device)
            return camera;
        camera.device = std::move(*device);
        const std::error_code claimed = camera.device->claim({});
        EXPECT_FALSE(claimed) << claimed.message();
        auto reference = u3vdrv::u3v_device_ref::create(camera.device);
        EXPECT_TRUE(reference);
        if (reference)
            camera.reference = std::move(*reference);
        return camera;
    }

    // The fetch the device model makes, counting the commands the camera got.
    std::expected<bytes, std::error_code> fetch(opened_camera& camera, const manifest_entry& entry, std::uint64_t index,
                                                const genicam_document_cache& cache, std::uint64_t& camera_commands)
    {
        // Takes the difference of the camera's running counter, so commands from opening or from
        // earlier fetches are left out. The count is also set when the fetch fails.
        const std::uint64_t before = camera.cam->commands_received();
        auto fetched = camera.reference->fetch_Genicam_blob(*camera.device, entry, index, cache);
        camera_commands = camera.cam->commands_received() - before;
        return fetched;
    }

    // Works out where the cache keeps an entry, so tests can read the file or plant a bad one. The
    // name is built from the model with its index, such as "ABC 1234 idx=0", and from the size and
    // hash in the manifest entry.
    std::filesystem::path cached_file(const genicam_document_cache& cache, std::string_view model, std::uint64_t index,
                                      const manifest_entry& entry) const
    {
        return cache.directory() / gds_service::make_genicam_cache_file_name(fmt::format("{} idx={}", model, index),
                                                                            entry.file_size, entry.sha1_hash);
    }

    static inline std::shared_ptr<gds_helper::log::log_control> logging_;
    std::unique_ptr<libusb_wrapper::context> context_;
    std::deque<opened_camera> cameras_;  // references to its elements stay valid
    temp_folder folder_;
};

// Both manifest orders are run, so the zipped entry is seen at index 1 and at index 0. For each
// entry the first fetch must send commands to the camera and the second none.
TEST_F(GenicamFileFetchTest, SecondFetchReadsNothingFromTheCamera)
{
    struct row {
        const char* name;
        usb_camera::manifest_files manifest;
    };
    for (const row r : {row{"plain, then zipped", usb_camera::manifest_files::plain_and_zip},
                        row{"zipped, then plain", usb_camera::manifest_files::zip_and_plain}}) {
        SCOPED_TRACE(r.name);
        // A folder per row, so that a first fetch cannot be served from a file the other row
        // stored.
        const genicam_document_cache cache(folder_ / r.name);
        camera_options options;
        options.model_name = "ABC 1234";
        options.manifest = r.manifest;
        opened_camera& camera = open(options);
        ASSERT_TRUE(camera.reference);
        const auto entries = camera.device->get_manifest_entries();
        ASSERT_EQ(entries.size(), 2u);

        for (std::uint64_t index = 0; index < entries.size(); ++index) {
            const manifest_entry& entry = entries[index];
            SCOPED_TRACE(index);
            std::uint64_t commands = 0;
            const auto first = fetch(camera, entry, index, cache, commands);
            ASSERT_TRUE(first) << first.error().message();
            // The expected bytes are the same for both entries: a zipped one must come back
            // unpacked.
            EXPECT_EQ(*first, to_bytes(camera.cam->genicam_xml()));
            EXPECT_GT(commands, 0u);

            const std::filesystem::path file = cached_file(cache, "ABC 1234", index, entry);
            // The name is spelled out here instead of coming from make_genicam_cache_file_name, so
            // a change in the naming shows up as a failure. Size and hash are those of the
            // manifest entry, even where the stored content is the XML unpacked from it.
            EXPECT_EQ(file.filename().string(),
                      fmt::format("gfs_ABC 1234 idx={}_{}_{}.xml", index, entry.file_size, hex_of(entry)));
            // The unpacked XML, under the name of the file as the camera stores it.
            EXPECT_EQ(temp_folder::read(file), camera.cam->genicam_xml());

            // Opened after the first fetch, so the line searched for below can only come from the
            // second.
            log_capture log;
            const auto second = fetch(camera, entry, index, cache, commands);
            ASSERT_TRUE(second) << second.error().message();
            EXPECT_EQ(*second, *first);
            EXPECT_EQ(commands, 0u);
            EXPECT_NE(log.text().find(fmt::format("trace|{} Successful load of cached GenICam file.",
                                                  camera.device->get_log_id())),
                      std::string::npos)
                << log.text();
        }
    }
}

// The two cameras differ in serial number, which is not part of the cached file's name. With the
// same model, index, size and hash the second camera finds the file that the first one caused to
// be stored.
TEST_F(GenicamFileFetchTest, CamerasOfOneModelShareTheCachedFile)
{
    const genicam_document_cache cache(folder_.path());
    opened_camera& first = open();
    opened_camera& second = open();
    ASSERT_TRUE(first.reference && second.reference);
    // The plain entry: the emulated cameras stamp their zips with the time
    // they were made, so two of them need not carry the same zip bytes.
    const manifest_entry entry = first.device->get_manifest_entries()[0];
    std::uint64_t commands = 0;
    ASSERT_TRUE(fetch(first, entry, 0, cache, commands));
    EXPECT_GT(commands, 0u);
    // Uses the second camera's own manifest entry, so a hit also proves that both entries lead to
    // the same file name.
    const auto shared = fetch(second, second.device->get_manifest_entries()[0], 0, cache, commands);
    ASSERT_TRUE(shared);
    EXPECT_EQ(commands, 0u);
    EXPECT_EQ(*shared, to_bytes(second.cam->genicam_xml()));
}

// The slash and the control byte 0x01 each turn into an underscore, so "Cam/\x01Line=2 .." is
// stored as "Cam__Line=2 ..". The equals sign, the space and the dots stay as they are.
TEST_F(GenicamFileFetchTest, ModelNamesBecomeSafeFileNames)
{
    const genicam_document_cache cache(folder_.path());
    camera_options options;
    options.model_name = "Cam/\x01Line=2 ..";
    opened_camera& camera = open(options);
    ASSERT_TRUE(camera.reference);
    // Confirms that the device reports the raw name, so the replacement is done for the file name
    // and not earlier.
    ASSERT_EQ(camera.device->model_name(), options.model_name);
    const manifest_entry entry = camera.device->get_manifest_entries()[0];
    std::uint64_t commands = 0;
    ASSERT_TRUE(fetch(camera, entry, 0, cache, commands));
    const std::string expected = fmt::format("gfs_Cam__Line=2 .. idx=0_{}_{}.xml", entry.file_size, hex_of(entry));
    EXPECT_TRUE(std::filesystem::is_regular_file(cache.directory() / expected));
    // Counts the direct children of the temporary folder; the cache makes its own folder below it,
    // so exactly one is expected.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(folder_.path()))
        ++files;
    EXPECT_EQ(files, 1u) << "only the cache folder, nothing outside it";
}

// Each row overwrites the cached file of an entry with bad content. The fetch must not return that
// content: it has to go to the camera, deliver the right XML and leave the file repaired.
TEST_F(GenicamFileFetchTest, BadCachedFilesAreReplacedFromTheCamera)
{
    const genicam_document_cache cache(folder_.path());
    opened_camera& camera = open();
    ASSERT_TRUE(camera.reference);
    const auto entries = camera.device->get_manifest_entries();
    const std::string& xml = camera.cam->genicam_xml();
    std::string corrupted = xml;
    // Flips the lowest bit of the middle byte. The length stays the same, so a comparison of sizes
    // alone would not notice it.
    corrupted[corrupted.size() / 2] ^= 0x01;
    const std::string cut_short = xml.substr(0, xml.size() - 20);

    struct row {
        const char* name;
        std::uint64_t index;
        std::string content;
    };
    // The last row puts the four-byte signature of a zip file where the unpacked XML belongs.
    const row rows[] = {
        {"zero length, plain entry", 0, ""},
        {"zero length, zipped entry", 1, ""},
        {"one bit flipped, plain entry", 0, corrupted},
        {"cut short, plain entry", 0, cut_short},
        {"cut short, zipped entry", 1, cut_short},
        {"another file, zipped entry", 1, "PK\x03\x04"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const manifest_entry& entry = entries[r.index];
        const std::filesystem::path file = cached_file(cache, camera.device->model_name(), r.index, entry);
        // Written before every fetch, so a row does not depend on the good file that the row
        // before it left behind.
        temp_folder::write(file, r.content);
        std::uint64_t commands = 0;
        const auto fetched = fetch(camera, entry, r.index, cache, commands);
        ASSERT_TRUE(fetched) << fetched.error().message();
        EXPECT_EQ(*fetched, to_bytes(camera.cam->genicam_xml()));
        EXPECT_GT(commands, 0u);
        // The returned bytes could be right while the bad file stays on disk, so the file is
        // checked too.
        EXPECT_EQ(temp_folder::read(file), camera.cam->genicam_xml());
    }
}

// Each row changes one field of a real manifest entry, so the failure has a single cause. The rows
// can share a camera and a cache because a failed fetch must leave nothing stored.
TEST_F(GenicamFileFetchTest, FailedFetchesReturnTheErrorAndStoreNothing)
{
    const genicam_document_cache cache(folder_.path());
    opened_camera& camera = open();
    ASSERT_TRUE(camera.reference);
    const manifest_entry zipped = camera.device->get_manifest_entries()[1];
    ASSERT_EQ(zipped.file_format(), u3v::manifest_file_zip);

    // With half the size, only the first half of the zip is read. A zip keeps its central
    // directory at the end, so the data arrives but cannot be opened.
    manifest_entry truncated_zip = zipped;
    truncated_zip.file_size = zipped.file_size / 2;
    manifest_entry absurd_size = camera.device->get_manifest_entries()[0];
    absurd_size.file_size = std::uint64_t{1} << 40;
    manifest_entry just_too_large = absurd_size;
    // 64 << 20 is 67108864, so this is 67108865 bytes, one more than 64 MiB. It checks the limit
    // right at its edge, where the 1 TiB row would also pass with a much higher one.
    just_too_large.file_size = (std::uint64_t{64} << 20) + 1;
    manifest_entry nowhere = camera.device->get_manifest_entries()[0];
    // The size stays valid, so the fetch gets past the size check and sends a read, which the
    // camera then refuses.
    nowhere.register_address = 0xFFFF'0000'0000'0000;

    struct row {
        const char* name;
        manifest_entry entry;
        std::error_code error;  // empty: any error from the device
        // False for the two oversized rows: the size must be refused before any command goes out.
        bool reads_camera;
        std::string logged;
    };
    const row rows[] = {
        {"truncated zip", truncated_zip, std::make_error_code(std::errc::protocol_error), true,
         "error|failed to open zip data. msg='"},
        {"size of 1 TiB", absurd_size, std::make_error_code(std::errc::not_enough_memory), false, "error|"},
        {"size just above 64 MiB", just_too_large, std::make_error_code(std::errc::not_enough_memory), false, "error|"},
        {"address the camera does not have", nowhere, {}, true, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_capture log;
        std::uint64_t commands = 0;
        const auto fetched = fetch(camera, r.entry, 5, cache, commands);
        ASSERT_FALSE(fetched);
        if (r.error) {
            EXPECT_EQ(fetched.error(), r.error) << fetched.error().message();
        }
        EXPECT_EQ(commands > 0, r.reads_camera);
        EXPECT_NE(log.text().find(r.logged), std::string::npos) << log.text();
        // Checked after every row, so a file left behind is blamed on the row that stored it.
        EXPECT_TRUE(std::filesystem::is_empty(cache.directory()));
    }
}

// A regular file sits where the cache wants its folder, so the folder cannot be made. This costs
// only a warning: the cache object stays usable, and fetches succeed without storing anything.
TEST_F(GenicamFileFetchTest, WithoutACacheFolderEveryFetchReadsTheCamera)
{
    temp_folder::write(folder_ / "file", "in the way");
    // Must exist before the cache object, because the warning is logged while that is constructed.
    log_capture log;
    const genicam_document_cache cache(folder_ / "file");
    EXPECT_NE(log.text().find("warning|Failed to generate genicam cache directory at "), std::string::npos);
    opened_camera& camera = open();
    ASSERT_TRUE(camera.reference);
    for (const std::uint64_t index : {0u, 1u}) {
        const manifest_entry entry = camera.device->get_manifest_entries()[index];
        // The second attempt is the one that matters: it must send commands again, since the first
        // could not leave a file behind. Both the plain and the zipped entry are tried.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(fmt::format("entry {} attempt {}", index, attempt));
            std::uint64_t commands = 0;
            const auto fetched = fetch(camera, entry, index, cache, commands);
            ASSERT_TRUE(fetched) << fetched.error().message();
            EXPECT_EQ(*fetched, to_bytes(camera.cam->genicam_xml()));
            EXPECT_GT(commands, 0u);
        }
    }
}

// Calls fetch_Genicam_blob without a cache argument, unlike the fetch helper, to show that it then
// uses service_genicam_cache().
TEST_F(GenicamFileFetchTest, TheDeviceReferenceUsesTheServiceCache)
{
    // Set before the first fetch, so the service's files land in the test's temporary folder, in a
    // "genicam-cache" folder below this base.
    gds_service::set_genicam_cache_base_dir(folder_ / "service");
    opened_camera& camera = open();
    ASSERT_TRUE(camera.reference);
    const manifest_entry entry = camera.device->get_manifest_entries()[0];
    const auto fetched = camera.reference->fetch_Genicam_blob(*camera.device, entry, 0);
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(gds_service::get_genicam_cache_dir(), folder_ / "service" / "genicam-cache");
    EXPECT_EQ(temp_folder::read(cached_file(gds_service::service_genicam_cache(), camera.device->model_name(), 0, entry)),
              camera.cam->genicam_xml());
    // An unchanged command counter after the second call shows that it was answered from the
    // stored file.
    const std::uint64_t before = camera.cam->commands_received();
    ASSERT_TRUE(camera.reference->fetch_Genicam_blob(*camera.device, entry, 0));
    EXPECT_EQ(camera.cam->commands_received(), before);
}

} // namespace
