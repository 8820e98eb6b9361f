// Loading a producer file and finding it through GENICAM_GENTL64_PATH.
#include "gentl_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace gentl_consumer {

// Turns a producer path into a table of callable functions, and picks that path when the user gave
// none. find_producer yields a path without loading it; load opens that file and either fills
// every pointer or returns an error text. last_error calls through those pointers, so it needs a
// library that load returned successfully.
std::expected<gentl_library, std::string> gentl_library::load(const std::string& path)
{
    gentl_library library;
    library.path = path;
    // RTLD_NOW makes a producer with unresolved symbols of its own fail here instead of at a later
    // call; RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
    library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* reason = dlerror();
        return std::unexpected("cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason"));
    }
    // Names are collected rather than stopping at the first gap, so one error lists them all, e.g.
    // "DSClose, DSGetInfo".
    std::string missing;
#define GENTL_CONSUMER_RESOLVE(name)                                                                                   \
    library.name = reinterpret_cast<GenTL::P##name>(dlsym(library.handle, #name));                                     \
    if (library.name == nullptr)                                                                                       \
        missing += std::string(missing.empty() ? "" : ", ") + #name;
    GENTL_CONSUMER_FUNCTIONS(GENTL_CONSUMER_RESOLVE)
#undef GENTL_CONSUMER_RESOLVE
    if (!missing.empty()) {
        // The pointers resolved so far die with this handle, so the table is dropped and only text
        // is returned.
        dlclose(library.handle);
        return std::unexpected(path + " is not a complete GenTL producer; missing: " + missing);
    }
    return library;
}

std::string gentl_library::last_error() const
{
    // The size first: a text may be longer than any buffer guessed here.
    GenTL::GC_ERROR code = 0;
    size_t size = 0;
    if (GCGetLastError(&code, nullptr, &size) != GenTL::GC_ERR_SUCCESS || size == 0)
        return "<no last error>";
    std::vector<char> text(size);
    if (GCGetLastError(&code, text.data(), &size) != GenTL::GC_ERR_SUCCESS)
        return "<no last error>";
    // Ends the string inside the vector whatever the producer wrote; size is nonzero here, so
    // back() exists.
    text.back() = '\0';
    return std::to_string(code) + " " + text.data();
}

std::expected<std::string, std::string> find_producer(const std::string& explicit_path)
{
    if (!explicit_path.empty())
        return explicit_path;
    const char* search = std::getenv("GENICAM_GENTL64_PATH");
    if (search == nullptr || *search == '\0')
        return std::unexpected(std::string(
            "no producer given and GENICAM_GENTL64_PATH is not set: log in again after an install (the login "
            "shell sets it) or give the producer file with --cti, e.g. --cti "
            "/usr/local/lib/orv-gentl-u3v/liborv-gentl-u3v.cti"));
    const std::string folders(search);
    // "a:b" gives start 0, 2, then 4, which ends the loop. With "a:" the last start equals the
    // length, giving an empty folder that is skipped.
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path folder(folders.substr(start, end - start));
        start = end + 1;
        std::error_code error;
        if (folder.empty() || !std::filesystem::is_directory(folder, error))
            continue;
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().extension() == ".cti" && entry.is_regular_file(error))
                found.push_back(entry.path());
        // Directory iteration has no set order, so the smallest path is taken; later folders are
        // not looked at.
        if (!found.empty())
            return std::ranges::min(found).string();
    }
    return std::unexpected("no .cti file in any folder of GENICAM_GENTL64_PATH (" + folders +
                           "): give the producer file with --cti");
}

} // namespace gentl_consumer
