// A fresh folder under TMPDIR for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

// Makes the folder with mkdtemp on construction and deletes the tree on destruction; the static
// helpers write and read whole files in binary mode. If the folder cannot be made, path() stays
// empty.
class temp_folder {
public:
    temp_folder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/gds_helper_test.XXXXXX";
        // mkdtemp replaces the six X characters in place, so the pattern holds the folder's real
        // name only after success.
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~temp_folder()
    {
        std::error_code ec;
        // With ec a failed removal is reported instead of thrown, which in a destructor would end
        // the program.
        std::filesystem::remove_all(path_, ec);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    static void write(const std::filesystem::path& file, std::string_view text)
    {
        // The temporary stream closes at the end of this statement, so a read that follows sees
        // the text.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path path_;
};
