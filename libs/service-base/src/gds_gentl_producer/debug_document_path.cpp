// Paths and writing of document dumps.
#include "gds_gentl_producer/debug_document_path.h"

#include "gds_helper/file_name.h"
#include "gds_helper/file_replace.h"
#include "gds_helper/property_store.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace gds_producer {

namespace {

std::filesystem::path default_folder()
{
    // The user id in the name gives each user a separate folder.
    return std::filesystem::temp_directory_path() / fmt::format("orv-gentl-u3v-{}", ::getuid());
}

// A shared temporary folder is open to everyone: only a real folder that
// belongs to this user and that nobody else may write into is used.
std::error_code prepare_default_folder(const std::filesystem::path& folder)
{
    // An existing entry is no error yet, since the folder stays from earlier dumps; the checks
    // below decide whether it is usable.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {errno, std::generic_category()};
    struct stat info{};
    // lstat looks at the entry itself, so a symbolic link fails the directory test even if it
    // points to a directory.
    if (::lstat(folder.c_str(), &info) != 0)
        return {errno, std::generic_category()};
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::make_error_code(std::errc::permission_denied);
    return {};
}

} // namespace

std::filesystem::path debug_document_path(const gds_helper::property_store_ro& store, std::string_view base_name)
{
    std::string folder;
    // read_string gives an error, so true means there is no configured folder and the default one
    // is taken.
    std::filesystem::path directory =
        store.read_string("debug_directory", folder) ? default_folder() : std::filesystem::path(folder);
    std::string safe = gds_helper::make_valid_filename(base_name, '_');
    // An empty base name still needs a file name and becomes "_.xml".
    if (safe.empty())
        safe.push_back('_');
    return directory / fmt::format("{}.xml", safe);
}

GenTL::Error store_debug_document(const gds_helper::property_store_ro& store, std::string_view base_name,
                                  std::string_view text)
{
    const std::filesystem::path path = debug_document_path(store, base_name);
    std::error_code error;
    // Only the default folder is created and checked; a configured folder is used as it is, and if
    // it does not exist the write below reports the error.
    if (!store.has_entry("debug_directory"))
        error = prepare_default_folder(path.parent_path());
    if (!error)
        error = gds_helper::replace_file_contents(path, text);
    if (error)
        return {GenTL::GC_ERR_ERROR, "Failed to open file '{}'. Err: {}.", path.string(), error.message()};
    return {};
}

} // namespace gds_producer
