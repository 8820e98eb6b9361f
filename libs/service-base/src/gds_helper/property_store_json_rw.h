// A writable property store over a JSON document bound to a backing file: the
// service's persistent settings, loaded at start and written back at stop by
// flush_back() when a value changed. Every store made from one opened file (the store and its
// sub-stores) shares the document and the backing path; a sub-store views one
// member of the document by its key path, so a sub-store whose member was
// replaced or removed finds nothing there instead of touching freed memory.
// No lock: accesses to stores of one document must not overlap.
#pragma once

#include "gds_helper/property_store.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace gds_helper {

class property_store_json_rw final : public property_store_rw {
public:
    /// The parsed file, or a store with a null document when no file exists at
    /// the path. A file that exists but cannot be read or parsed is logged and
    /// gives an empty pointer, so that it is never overwritten by a flush.
    static std::unique_ptr<property_store_json_rw> open_or_create(const std::filesystem::path& path);
    /// The same, except that a missing file gives an empty pointer too.
    static std::unique_ptr<property_store_json_rw> open(const std::filesystem::path& path);

    ~property_store_json_rw() override;

    std::error_code read_string(std::string_view key, std::string& value) const override;
    std::error_code read_int64(std::string_view key, int64_t& value) const override;
    std::error_code read_double(std::string_view key, double& value) const override;
    std::shared_ptr<property_store_ro> get_sub_store(std::string_view key) const override;
    bool has_entry(std::string_view key) const override;

    /// Writes into an object view; a null view first becomes an empty object.
    /// Any other view (an array or a scalar) refuses with code 91 and stays as it was.
    std::error_code write_string(std::string_view key, std::string_view value) override;
    std::error_code write_int64(std::string_view key, int64_t value) override;
    std::error_code write_double(std::string_view key, double value) override;
    std::error_code remove_entry(std::string_view key) override;
    std::shared_ptr<property_store_rw> get_or_create_sub_store(std::string_view key) override;
    /// Writes the whole document to the backing file through a temporary file
    /// in the same folder, creating missing folders, when a value changed
    /// since the load or the last flush (or the file was absent or held no
    /// object); otherwise the file, its comments included, stays untouched.
    /// A file that is no longer what the store read or last wrote (it appeared,
    /// or someone else wrote it) is never replaced: the store says so once,
    /// with the settings it does not save, and writes nothing from then on.
    /// Failures are logged and leave the old file whole and the document in memory.
    void flush_back() override;

    const std::filesystem::path& backing_file() const;

private:
    struct document;

    property_store_json_rw(std::shared_ptr<document> doc, std::vector<std::string> member_path);
    static std::unique_ptr<property_store_json_rw> load(const std::filesystem::path& path, bool create_when_absent);

    std::shared_ptr<document> doc_;
    std::vector<std::string> member_path_; // keys from the top-level value down to the viewed member
};

} // namespace gds_helper
