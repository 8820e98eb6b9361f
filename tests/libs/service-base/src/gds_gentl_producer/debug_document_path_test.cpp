// Where document dumps go: the configured folder or a folder of the user's
// own, with names that cannot leave it, written without following links.
#include "gds_gentl_producer/debug_document_path.h"

#include "gds_helper/property_store_map.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The process id keeps test runs that overlap out of each other's folder, and the removal clears
// what an aborted run with the same id left. The caller removes the folder when done.
fs::path make_folder(const char* name)
{
    const fs::path folder = fs::temp_directory_path() / fmt::format("{}-{}", name, ::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string read_all(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(debug_document_path, names_stay_inside_the_folder)
{
    gds_helper::property_store_map store;
    (void)store.write_string("debug_directory", "/some/folder");
    // Slashes become underscores while dots may stay, since ".." inside a longer name leads
    // nowhere. A base that is empty or just ".." is replaced by "_".
    const struct {
        const char* base;
        const char* file;
    } cases[] = {
        {"Model_TLDevice", "Model_TLDevice.xml"},
        {"../../etc/passwd", ".._.._etc_passwd.xml"},
        {"..", "_.xml"},
        {"", "_.xml"},
    };
    for (const auto& each : cases) {
        const fs::path path = gds_producer::debug_document_path(store, each.base);
        EXPECT_EQ(path.parent_path(), fs::path("/some/folder")) << each.base;
        EXPECT_EQ(path.filename(), each.file) << each.base;
    }
}

TEST(debug_document_path, default_folder_belongs_to_the_user)
{
    // With no "debug_directory" in the store, the default folder applies.
    const gds_helper::property_store_map store;
    const fs::path path = gds_producer::debug_document_path(store, "System_TLSystem");
    // The folder lies directly in the temporary directory and carries the user id in its name, so
    // two users do not share one.
    EXPECT_EQ(path.parent_path().parent_path(), fs::temp_directory_path());
    EXPECT_NE(path.parent_path().filename().string().find(std::to_string(::getuid())), std::string::npos);
    ASSERT_TRUE(gds_producer::store_debug_document(store, "System_TLSystem", "<xml/>").succeeded());
    EXPECT_EQ(read_all(path), "<xml/>");
    // An exact match: owner rights only, with no bit set for group or others.
    EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(debug_document_path, a_planted_link_is_replaced_not_followed)
{
    const fs::path folder = make_folder("dump-link");
    const fs::path victim = folder / "victim";
    // The unnamed stream closes at the end of this statement, so "keep" is on disk before the dump
    // is written.
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, folder / "Cam_TLDevice.xml");
    gds_helper::property_store_map store;
    (void)store.write_string("debug_directory", folder.string());
    ASSERT_TRUE(gds_producer::store_debug_document(store, "Cam_TLDevice", "<doc/>").succeeded());
    // Had the link been followed, "<doc/>" would now stand here. The next two checks show that a
    // regular file took the link's place.
    EXPECT_EQ(read_all(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(folder / "Cam_TLDevice.xml"));
    EXPECT_EQ(read_all(folder / "Cam_TLDevice.xml"), "<doc/>");
    fs::remove_all(folder);
}

TEST(debug_document_path, an_unwritable_folder_is_an_error)
{
    gds_helper::property_store_map store;
    (void)store.write_string("debug_directory", "/nonexistent-folder-of-no-one");
    const GenTL::Error error = gds_producer::store_debug_document(store, "X", "<doc/>");
    EXPECT_EQ(error.code, GenTL::GC_ERR_ERROR);
    // Just the fixed start of the message is compared; the error text after "Err: " is left open.
    EXPECT_NE(error.message.find("Failed to open file '/nonexistent-folder-of-no-one/X.xml'. Err: "),
              std::string::npos)
        << error.message;
}

} // namespace
