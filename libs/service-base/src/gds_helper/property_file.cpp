// The merge of a property file. A top-level array merges its elements under
// their decimal index; a top-level scalar is a single item with the empty key
// and so merges nothing; either is reported, as a file that sets no setting by
// name. A known setting of the wrong type or range is reported and not merged.
#include "gds_helper/property_file.h"

#include "gds_helper/json_document_io.h"
#include "gds_helper/operator_message.h"
#include "gds_helper/property_store.h"
#include "gds_helper/setting_value_check.h"

#include <fmt/format.h>

#include <string>

namespace gds_helper {

namespace {

bool is_note_key(std::string_view key)
{
    return key.empty() || key.front() == '_' || key.front() == '$';
}

/// The value as the file wrote it, cut short when long (it comes from outside).
std::string shown_value(const nlohmann::json& value)
{
    constexpr size_t longest = 60;
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > longest)
        text = text.substr(0, longest) + "...";
    return text;
}

bool merge_item(property_store_rw& store, std::string_view key, const nlohmann::json& value,
                const std::filesystem::path& path)
{
    if (is_note_key(key))
        return false;
    if (const std::string problem = setting_value_problem(key, value); !problem.empty()) {
        warn_setting(fmt::format("Settings file '{}': {} = {} {}: {}.", path.string(), key, shown_value(value),
                                 problem, setting_kept_text));
        return false;
    }
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        store.write_int64(key, value.get<int64_t>());
        return true;
    case nlohmann::json::value_t::number_unsigned:
        // 2^63 and above keep their bit pattern and so become negative.
        store.write_int64(key, static_cast<int64_t>(value.get<uint64_t>()));
        return true;
    case nlohmann::json::value_t::number_float:
        store.write_double(key, value.get<double>());
        return true;
    case nlohmann::json::value_t::string:
        store.write_string(key, value.get_ref<const std::string&>());
        return true;
    case nlohmann::json::value_t::boolean:
        store.write_int64(key, value.get<bool>() ? 1 : 0);
        return true;
    default:
        return false;
    }
}

} // namespace

bool load_property_store_from_json_file(property_store_rw& store, const std::filesystem::path& path)
{
    const auto document = read_json_file(path);
    if (document.status != json_read_status::loaded)
        return false;

    size_t written = 0;
    auto merge = [&](std::string_view key, const nlohmann::json& value) {
        try {
            if (merge_item(store, key, value, path))
                ++written;
        } catch (const std::exception&) {
            // One item that cannot be taken does not stop the others.
        }
    };
    const auto& root = document.value;
    if (!root.is_object()) {
        warn_setting(fmt::format("Settings file '{}' holds a JSON {}, not an object of named settings: no setting "
                                 "is taken from it by name.",
                                 path.string(), root.type_name()));
    }
    if (root.is_object()) {
        for (const auto& [key, value] : root.items())
            merge(key, value);
    } else if (root.is_array()) {
        for (size_t index = 0; index < root.size(); ++index)
            merge(std::to_string(index), root[index]);
    } else if (!root.is_null()) {
        merge({}, root);
    }
    return written > 0;
}

} // namespace gds_helper
