// The JSON store: reads convert members as the property-file rules say,
// writes edit the shared document in memory, flush_back() writes it out.
#include "gds_helper/property_store_json_rw.h"

#include "gds_helper/file_io.h"
#include "gds_helper/file_replace.h"
#include "gds_helper/json_document_io.h"
#include "gds_helper/log/log.h"
#include "gds_helper/operator_message.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

namespace gds_helper {

struct property_store_json_rw::document {
    std::filesystem::path backing_file;
    nlohmann::json value;
    // Whether the file must be written at the next flush: a value changed, or
    // the file does not hold the document (absent, or holding no object).
    // A file the user wrote, comments and layout included, stays as it is
    // while no value changes.
    bool changed = false;
    // The file's bytes when the service read or last wrote it (none: there
    // was no file). A file that no longer holds them was written by someone
    // else meanwhile, an administrator most of all, and is never replaced.
    std::optional<std::vector<std::byte>> known_bytes;
    // Said once: the file stays the administrator's from then on.
    bool kept_changed_file = false;
};

namespace {

using json = nlohmann::json;

// Deeper documents are refused on load: writing one back recurses per level.
constexpr int max_nesting = 256;

// Why the file at `path` is no longer the one the store knows (its bytes
// `known`, or none: no file), or empty when it still is.
std::string change_since_known(const std::filesystem::path& path, const std::optional<std::vector<std::byte>>& known)
{
    const auto bytes = read_file(path);
    // ENOTDIR: a folder on the way is a file, so no file is there either.
    const bool absent = !bytes && (bytes.error() == ENOENT || bytes.error() == ENOTDIR);
    if (!bytes && !absent)
        return fmt::format("it cannot be read to compare ({})", std::strerror(bytes.error()));
    if (!known)
        return absent ? std::string() : "it appeared since the service started";
    if (absent)
        return {};
    return *bytes == *known ? std::string() : "it changed since the service read it";
}

json* resolve(json& root, const std::vector<std::string>& member_path)
{
    json* view = &root;
    for (const auto& key : member_path) {
        if (!view->is_object())
            return nullptr;
        const auto member = view->find(key);
        if (member == view->end())
            return nullptr;
        view = &*member;
    }
    return view;
}

const json* find_member(const json* view, std::string_view key)
{
    if (view == nullptr || !view->is_object())
        return nullptr;
    const auto member = view->find(std::string(key));
    return member != view->end() ? &*member : nullptr;
}

std::error_code wrong_type(std::string_view key)
{
    GDS_LOG(log::level::warn, log::channel::def, "Invalid type specified for json-entry '{}'.", key);
    return property_wrong_type_error();
}

// A view that can take members: an object, or null, which becomes one.
json* writable_object(json* view, bool& changed, std::error_code& ec)
{
    if (view == nullptr) {
        ec = property_absent_error();
        return nullptr;
    }
    if (view->is_null()) {
        *view = json::object();
        changed = true;
    }
    if (!view->is_object()) {
        ec = property_wrong_type_error();
        return nullptr;
    }
    return view;
}

// A value equal to the one there (1 and 1.0 alike) changes nothing.
template <typename Value>
std::error_code write_member(json* view, bool& changed, std::string_view key, Value&& value)
{
    std::error_code ec;
    json* object = writable_object(view, changed, ec);
    if (object == nullptr)
        return ec;
    json next(std::forward<Value>(value));
    const auto member = object->find(std::string(key));
    if (member != object->end() && *member == next)
        return ec;
    (*object)[std::string(key)] = std::move(next);
    changed = true;
    return ec;
}

} // namespace

property_store_json_rw::property_store_json_rw(std::shared_ptr<document> doc, std::vector<std::string> member_path)
    : doc_(std::move(doc)), member_path_(std::move(member_path))
{
}

property_store_json_rw::~property_store_json_rw() = default;

std::unique_ptr<property_store_json_rw> property_store_json_rw::load(const std::filesystem::path& path,
                                                                     bool create_when_absent)
{
    auto read = read_json_file(path, max_nesting);
    if (read.status == json_read_status::failed ||
        (read.status == json_read_status::absent && !create_when_absent))
        return nullptr;
    // The settings are named values: a file holding anything but an object
    // (an array, a number) holds none (the merge of the file says so), and is
    // written back as an object, so that what is set from now on is kept.
    const bool changed = read.status == json_read_status::absent || !read.value.is_object();
    if (!read.value.is_object() && !read.value.is_null())
        read.value = json::object();
    std::optional<std::vector<std::byte>> known_bytes;
    if (read.status == json_read_status::loaded)
        known_bytes = std::move(read.bytes);
    auto doc = std::make_shared<document>(document{path, std::move(read.value), changed, std::move(known_bytes)});
    return std::unique_ptr<property_store_json_rw>(new property_store_json_rw(std::move(doc), {}));
}

std::unique_ptr<property_store_json_rw> property_store_json_rw::open_or_create(const std::filesystem::path& path)
{
    return load(path, true);
}

std::unique_ptr<property_store_json_rw> property_store_json_rw::open(const std::filesystem::path& path)
{
    return load(path, false);
}

const std::filesystem::path& property_store_json_rw::backing_file() const
{
    return doc_->backing_file;
}

std::error_code property_store_json_rw::read_string(std::string_view key, std::string& value) const
{
    const json* member = find_member(resolve(doc_->value, member_path_), key);
    if (member == nullptr)
        return property_absent_error();
    if (!member->is_string())
        return wrong_type(key);
    value = member->get_ref<const std::string&>();
    return {};
}

std::error_code property_store_json_rw::read_int64(std::string_view key, int64_t& value) const
{
    const json* member = find_member(resolve(doc_->value, member_path_), key);
    if (member == nullptr)
        return property_absent_error();
    switch (member->type()) {
    case json::value_t::number_integer:
        value = member->get<int64_t>();
        return {};
    case json::value_t::number_unsigned:
        value = static_cast<int64_t>(member->get<uint64_t>());
        return {};
    case json::value_t::number_float: {
        // Only doubles inside the 64-bit range have an integer to truncate to.
        const double number = member->get<double>();
        if (!(number >= -0x1p63 && number < 0x1p63))
            return wrong_type(key);
        value = static_cast<int64_t>(number);
        return {};
    }
    case json::value_t::boolean:
        value = member->get<bool>() ? 1 : 0;
        return {};
    default:
        return wrong_type(key);
    }
}

std::error_code property_store_json_rw::read_double(std::string_view key, double& value) const
{
    const json* member = find_member(resolve(doc_->value, member_path_), key);
    if (member == nullptr)
        return property_absent_error();
    switch (member->type()) {
    case json::value_t::number_integer:
        value = static_cast<double>(member->get<int64_t>());
        return {};
    case json::value_t::number_unsigned:
        value = static_cast<double>(member->get<uint64_t>());
        return {};
    case json::value_t::number_float:
        value = member->get<double>();
        return {};
    default:
        return wrong_type(key);
    }
}

std::shared_ptr<property_store_ro> property_store_json_rw::get_sub_store(std::string_view key) const
{
    if (find_member(resolve(doc_->value, member_path_), key) == nullptr)
        return nullptr;
    auto member_path = member_path_;
    member_path.emplace_back(key);
    return std::shared_ptr<property_store_ro>(new property_store_json_rw(doc_, std::move(member_path)));
}

bool property_store_json_rw::has_entry(std::string_view key) const
{
    return find_member(resolve(doc_->value, member_path_), key) != nullptr;
}

std::error_code property_store_json_rw::write_string(std::string_view key, std::string_view value)
{
    return write_member(resolve(doc_->value, member_path_), doc_->changed, key, std::string(value));
}

std::error_code property_store_json_rw::write_int64(std::string_view key, int64_t value)
{
    return write_member(resolve(doc_->value, member_path_), doc_->changed, key, value);
}

std::error_code property_store_json_rw::write_double(std::string_view key, double value)
{
    return write_member(resolve(doc_->value, member_path_), doc_->changed, key, value);
}

std::error_code property_store_json_rw::remove_entry(std::string_view key)
{
    json* view = resolve(doc_->value, member_path_);
    if (view == nullptr || !view->is_object() || view->erase(std::string(key)) == 0)
        return property_absent_error();
    doc_->changed = true;
    return {};
}

std::shared_ptr<property_store_rw> property_store_json_rw::get_or_create_sub_store(std::string_view key)
{
    std::error_code ec;
    json* object = writable_object(resolve(doc_->value, member_path_), doc_->changed, ec);
    if (object == nullptr)
        return nullptr;
    const auto [member, inserted] = object->emplace(std::string(key), json::object());
    if (!inserted && !member->is_object())
        return nullptr;
    doc_->changed = doc_->changed || inserted;
    auto member_path = member_path_;
    member_path.emplace_back(key);
    return std::shared_ptr<property_store_rw>(new property_store_json_rw(doc_, std::move(member_path)));
}

void property_store_json_rw::flush_back()
{
    if (!doc_->changed || doc_->kept_changed_file)
        return;
    const auto& path = doc_->backing_file;
    if (const std::string change = change_since_known(path, doc_->known_bytes); !change.empty()) {
        doc_->kept_changed_file = true;
        // Whatever the log level, with what is not saved, so that nothing is lost unsaid.
        tell_operator(log::level::error,
                      fmt::format("Settings file '{}' is kept as it is: {}. The settings of this run are not saved "
                                  "into it: {}",
                                  path.string(), change,
                                  (doc_->value.is_null() ? json::object() : doc_->value)
                                      .dump(-1, ' ', false, json::error_handler_t::replace)));
        return;
    }
    // Whatever the log level: the settings of this run are lost otherwise.
    auto report = [&path](std::string_view reason) {
        tell_operator(log::level::error,
                      fmt::format("Settings file '{}' cannot be written ({}): the settings of this run are not saved.",
                                  path.string(), reason));
    };
    std::string text;
    try {
        // A store nothing was written into holds no document: its file still
        // holds an object, so that readers of settings find one.
        text = serialise_json(doc_->value.is_null() ? json::object() : doc_->value);
    } catch (const std::exception& e) {
        report(e.what());
        return;
    }
    auto written = [this, &text] {
        doc_->changed = false;
        const auto* first = reinterpret_cast<const std::byte*>(text.data());
        doc_->known_bytes = std::vector<std::byte>(first, first + text.size());
    };
    std::error_code ec = replace_file_contents(path, text);
    if (!ec) {
        written();
        return;
    }
    if (path.has_parent_path()) {
        std::error_code folder_ec;
        std::filesystem::create_directories(path.parent_path(), folder_ec);
        if (folder_ec) {
            report(fmt::format("its folder cannot be made: {}", folder_ec.message()));
            return;
        }
    }
    ec = replace_file_contents(path, text);
    if (ec)
        report(ec.message());
    else
        written();
}

} // namespace gds_helper
