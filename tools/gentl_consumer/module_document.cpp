// Reading a module description through the port functions.
#include "module_document.h"

#include "near_names.h"

#include "genicam_parser/iboolean.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/istring.h"

#include "genicam_parser/genicam_error_category.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace gentl_consumer {
namespace {

/// "local:[///]name;address;length[?SchemaVersion=…]" → (address, length), both hexadecimal.
std::expected<std::pair<uint64_t, uint64_t>, std::string> local_location(const std::string& url)
{
    // rfind with position 0 looks at the start alone, so this is a case-sensitive prefix test.
    // load fetches the text through the port, so a URL of another kind ends here.
    if (url.rfind("local:", 0) != 0)
        return std::unexpected("the description is not in the module's registers: " + url);
    // The query is cut off first, so a semicolon in it cannot be taken for a field separator.
    // Without a '?' find gives npos and substr keeps the whole URL.
    const std::string location = url.substr(0, url.find('?'));
    const size_t first = location.find(';');
    const size_t second = first == std::string::npos ? std::string::npos : location.find(';', first + 1);
    if (second == std::string::npos)
        return std::unexpected("malformed URL " + url);
    uint64_t address = 0;
    uint64_t length = 0;
    const char* begin = location.data();
    // Both fields are bare hexadecimal digits: "local:cam.xml;10000;2A4" gives address 65536 and
    // length 676.
    const auto address_end = std::from_chars(begin + first + 1, begin + second, address, 16);
    const auto length_end = std::from_chars(begin + second + 1, begin + location.size(), length, 16);
    if (address_end.ec != std::errc{} || length_end.ec != std::errc{} || length == 0)
        return std::unexpected("malformed URL " + url);
    return std::pair{address, length};
}

std::string format_number(int64_t value)
{
    return std::to_string(value);
}

std::string format_number(double value)
{
    // to_chars without a precision writes the shortest text that reads back as the same value, so
    // 0.1 stays 0.1. For a double that takes at most 24 characters, so the buffer cannot run out
    // and the result needs no error check.
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), written.ptr);
}

/// "outside its range MIN to MAX[ in steps of INC]", for a value that missed them.
template <typename Feature>
std::string bounds_text(Feature& feature)
{
    auto low = feature.get_min(0);
    auto high = feature.get_max(0);
    if (!low || !high)
        return "outside its range";
    std::string text = "outside its range " + format_number(*low) + " to " + format_number(*high);
    // A step of 1 tells the user nothing and is left out, as is one that is unreadable or not
    // positive. Limits 16 and 4096 with step 16 give "outside its range 16 to 4096 in steps of
    // 16".
    if (auto step = feature.get_inc(0); step && *step != 1 && *step > 0)
        text += " in steps of " + format_number(*step);
    return text;
}

} // namespace

// Goes from the port's URL to the location, the text, the parsed nodes and last the bound port
// node; the first step that fails ends it with a text for the user. The result keeps a reference
// to library and the port handle, so both must stay valid while features are read or written.
std::expected<std::unique_ptr<module_document>, std::string>
module_document::load(const gentl_library& library, GenTL::PORT_HANDLE port, const std::string& port_node)
{
    uint32_t urls = 0;
    if (library.GCGetNumPortURLs(port, &urls) != GenTL::GC_ERR_SUCCESS || urls == 0)
        return std::unexpected("the port names no description (" + library.last_error() + ")");
    size_t size = 0;
    // A null buffer asks for the size; the second call fills a buffer of that size.
    if (library.GCGetPortURL(port, nullptr, &size) != GenTL::GC_ERR_SUCCESS || size == 0)
        return std::unexpected("GCGetPortURL failed: " + library.last_error());
    // The extra zero byte ends the string for local_location even if the producer's text comes
    // without its terminator.
    std::vector<char> url(size + 1, '\0');
    if (library.GCGetPortURL(port, url.data(), &size) != GenTL::GC_ERR_SUCCESS)
        return std::unexpected("GCGetPortURL failed: " + library.last_error());
    auto location = local_location(url.data());
    if (!location)
        return std::unexpected(location.error());
    // A plausible description fits in 64 MiB; anything larger is a bad URL.
    if (location->second > (uint64_t{64} << 20))
        return std::unexpected("description length out of range");

    // The whole text in one read, as consumers do.
    std::string text(static_cast<size_t>(location->second), '\0');
    // The size goes in as the bytes wanted and comes back as the bytes delivered. A short read
    // counts as a failure, because the parser would otherwise get text padded with zero bytes.
    size_t read = text.size();
    if (library.GCReadPort(port, location->first, text.data(), &read) != GenTL::GC_ERR_SUCCESS || read != text.size())
        return std::unexpected("GCReadPort of the description failed: " + library.last_error());
    if (text.size() >= 2 && text[0] == 'P' && text[1] == 'K')
        return std::unexpected(std::string("zipped descriptions are not read by this tool"));

    // The object must exist before the port node is bound, as it is the device port the node is
    // bound to. Until the return the unique_ptr owns it, so each failure below releases it.
    auto document = std::make_unique<module_document>(library, port);
    document->text_size_ = text.size();
    document->document_ = GenICam::create_genicam_doc(text, 0);
    if (!document->document_)
        return std::unexpected(std::string("the description does not parse"));
    // dynamic_cast turns a null pointer into null, so one test covers an absent node and one of
    // another kind.
    auto* port_object = dynamic_cast<GenICam::IPort*>(document->document_->find_node(port_node));
    if (port_object == nullptr)
        return std::unexpected("the description has no port node " + port_node);
    // From here on, feature access reaches the module through read and write below. The node is
    // handed the object's plain address, which stays the same when the unique_ptr moves to the
    // caller.
    if (std::error_code bound = port_object->bind(document.get(), 0))
        return std::unexpected("binding the port node failed: " + bound.message());
    return document;
}

// The result is the count the producer reports, which can differ from the span's size. A failure
// is reduced to io_error and, unlike in write, the producer's text is not kept.
GenICam::expected<std::size_t> module_document::read(std::uint64_t address, std::span<std::byte> destination,
                                                     std::uint32_t)
{
    size_t size = destination.size();
    if (library_.GCReadPort(port_, address, destination.data(), &size) != GenTL::GC_ERR_SUCCESS)
        return std::unexpected(std::make_error_code(std::errc::io_error));
    return size;
}

std::error_code module_document::write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t)
{
    size_t size = source.size();
    if (library_.GCWritePort(port_, address, source.data(), &size) != GenTL::GC_ERR_SUCCESS) {
        // The producer's own text says why (a lock, the stream's holder, the
        // camera's answer); the parser passes on only a code.
        port_refusal_ = library_.last_error();
        // refusal_text looks for this very code before it shows port_refusal_; another code here
        // would hide the producer's text.
        return std::make_error_code(std::errc::io_error);
    }
    return {};
}

// The casts are tried in order and the first that fits decides the form. Failures come back as
// text in angle brackets; integer is the variant that reports them as errors.
std::string module_document::value_text(const std::string& name)
{
    GenICam::INode* node = document_->find_node(name);
    if (node == nullptr)
        return "<absent>";
    const std::string unreadable = "<not readable>";
    if (auto* integer = dynamic_cast<GenICam::IInteger*>(node)) {
        auto value = integer->get_val(0);
        return value ? std::to_string(*value) : unreadable;
    }
    if (auto* text = dynamic_cast<GenICam::IString*>(node))
        return text->get_val(0).value_or(unreadable);
    if (auto* flag = dynamic_cast<GenICam::IBoolean*>(node)) {
        auto value = flag->get_val(0);
        return value ? (*value ? "true" : "false") : unreadable;
    }
    if (auto* number = dynamic_cast<GenICam::IFloat*>(node)) {
        auto value = number->get_val(0);
        return value ? std::to_string(*value) : unreadable;
    }
    if (auto* enumeration = dynamic_cast<GenICam::IEnumeration*>(node)) {
        auto value = enumeration->get_int_value(0);
        if (!value)
            return unreadable;
        for (const auto* entry : enumeration->get_entries())
            if (entry->get_value() == *value)
                return std::string(entry->get_name());
        // No entry carries this value, so the bare number is shown.
        return std::to_string(*value);
    }
    return "<not a value>";
}

std::expected<int64_t, std::string> module_document::integer(const std::string& name)
{
    auto* node = dynamic_cast<GenICam::IInteger*>(document_->find_node(name));
    if (node == nullptr)
        return std::unexpected("no Integer " + name);
    auto value = node->get_val(0);
    if (!value)
        return std::unexpected(name + " cannot be read: " + value.error().message());
    return *value;
}

std::string module_document::write_value(const std::string& name, const std::string& value)
{
    // Text left from an earlier refused write would otherwise be shown as the reason for this one.
    port_refusal_.clear();
    GenICam::INode* node = document_->find_node(name);
    if (node == nullptr) {
        // The names are gathered only after the lookup has failed. Case is ignored when they are
        // compared, so "exposuretime" is at distance 0 from ExposureTime and still gets it as a
        // suggestion.
        const std::vector<std::string> near = near_names(name, feature_names());
        return "the camera has no feature " + name +
               (near.empty() ? " (nor one of a near name: names are case-sensitive; the camera's documentation "
                               "lists its features)"
                             : "; did you mean " + either_of(near) + "? (names are case-sensitive)");
    }
    // A code of zero becomes the empty text that means success; another one goes to refusal_text.
    // The lambda holds value by reference and is used only within this call.
    auto refused = [&](std::error_code code) { return code ? refusal_text(*node, value, code) : std::string{}; };
    const char* begin = value.data();
    const char* end = begin + value.size();
    if (auto* enumeration = dynamic_cast<GenICam::IEnumeration*>(node)) {
        GenICam::IEnumEntry* entry = enumeration->get_entry_by_name(value);
        if (entry == nullptr) {
            std::vector<std::string> entries;
            for (const GenICam::IEnumEntry* candidate : enumeration->get_entries())
                entries.emplace_back(candidate->get_name());
            // At most one suggestion is asked for, so front is the whole result; the full list of
            // entries follows anyway.
            const std::vector<std::string> near = near_names(value, entries, 1);
            std::string listed;
            for (const std::string& entry_name : entries)
                listed += (listed.empty() ? "" : ", ") + entry_name;
            return name + " has no entry " + value + (near.empty() ? "" : "; did you mean " + near.front() + "?") +
                   " (its entries: " + listed + ")";
        }
        return refused(enumeration->set_val(entry, 0));
    }
    if (auto* flag = dynamic_cast<GenICam::IBoolean*>(node)) {
        if (value == "true" || value == "1")
            return refused(flag->set_val(true, 0));
        if (value == "false" || value == "0")
            return refused(flag->set_val(false, 0));
        return name + " takes true, false, 1 or 0, not " + value;
    }
    if (auto* integer = dynamic_cast<GenICam::IInteger*>(node)) {
        int64_t number = 0;
        const auto parsed = std::from_chars(begin, end, number);
        // parsed.ptr must reach the end, so "12ms" is refused and not written as 12, and "0x10" is
        // refused because parsing stops after the 0. A number beyond 64 bits comes back as an
        // error in ec.
        if (value.empty() || parsed.ec != std::errc{} || parsed.ptr != end)
            return name + " takes a whole number, not " + value;
        return refused(integer->set_val(number, 0));
    }
    if (auto* real = dynamic_cast<GenICam::IFloat*>(node)) {
        double number = 0;
        const auto parsed = std::from_chars(begin, end, number);
        // from_chars accepts "inf" and "nan" as doubles; isfinite keeps them from the camera.
        if (value.empty() || parsed.ec != std::errc{} || parsed.ptr != end || !std::isfinite(number))
            return name + " takes a number, not " + value;
        return refused(real->set_val(number, 0));
    }
    if (auto* text = dynamic_cast<GenICam::IString*>(node))
        return refused(text->set_val(value, 0));
    return name + " is not an enumeration, integer, float, boolean or string feature";
}

std::vector<std::string> module_document::feature_names()
{
    std::vector<std::string> names;
    document_->for_each_node([&names](GenICam::INode* node) {
        // What a user sets: value and command features, not the registers
        // and helper nodes a description hides from users.
        switch (node->get_interface_kind()) {
        case GenICam::interface_kind::IInteger:
        case GenICam::interface_kind::IFloat:
        case GenICam::interface_kind::IEnumeration:
        case GenICam::interface_kind::IBoolean:
        case GenICam::interface_kind::IString:
        case GenICam::interface_kind::ICommand:
            if (node->get_visibility() != GenICam::Visibility_t::Invisible)
                names.emplace_back(node->get_name());
            break;
        default:
            break;
        }
    });
    return names;
}

std::string module_document::locking_features(GenICam::INode& node)
{
    // Without a lock node the text is empty, and refusal_text then drops its "by" part.
    GenICam::INode* lock = node.get_is_locked_node();
    if (lock == nullptr)
        return {};
    auto is_switch = [](const GenICam::INode* candidate) {
        const auto kind = candidate->get_interface_kind();
        return kind == GenICam::interface_kind::IEnumeration || kind == GenICam::interface_kind::IBoolean;
    };
    // value_text looks the feature up again by name and reads its present value, so the message
    // shows the current setting.
    auto named = [&](const GenICam::INode* feature) {
        const std::string name(feature->get_name());
        return name + " (" + value_text(name) + ")";
    };
    if (is_switch(lock))
        return named(lock);
    // The lock is usually a register or an expression behind a switch the
    // user sets (ExposureAuto): name the switches that read it.
    std::string names;
    // The refused feature can be linked to the same lock; without the first test an enumeration or
    // boolean could be listed as locking itself.
    for (const GenICam::INode* reader : lock->collect_linked_nodes())
        if (reader != &node && is_switch(reader))
            names += (names.empty() ? "" : ", ") + named(reader);
    // With no switch found the lock node itself is named; if it is of no value type its text reads
    // "<not a value>".
    return names.empty() ? named(lock) : names;
}

std::string module_document::refusal_text(GenICam::INode& node, const std::string& value, std::error_code code)
{
    const std::string write = std::string(node.get_name()) + "=" + value + " was refused: ";
    if (code == GenICam::make_error_code(GenICam::errors::node_locked)) {
        const std::string lockers = locking_features(node);
        return write + std::string(node.get_name()) + " is locked" + (lockers.empty() ? "" : " by " + lockers);
    }
    // Both codes are answered with the limits and the step: 641 for a Width of 16 to 4096 in steps
    // of 16 gives "Width=641 was refused: 641 is outside its range 16 to 4096 in steps of 16". A
    // node that is neither integer nor float falls through to the general text.
    if (code == GenICam::make_error_code(GenICam::errors::out_of_range) ||
        code == GenICam::make_error_code(GenICam::errors::not_dividable_by_increment)) {
        if (auto* integer = dynamic_cast<GenICam::IInteger*>(&node))
            return write + value + " is " + bounds_text(*integer);
        if (auto* real = dynamic_cast<GenICam::IFloat*>(&node))
            return write + value + " is " + bounds_text(*real);
    }
    // write_value cleared port_refusal_ first, so text found here belongs to a port write of this
    // attempt. An io_error from a failed read leaves it empty, and the code's own message is used.
    if (code == std::errc::io_error && !port_refusal_.empty())
        return write + port_refusal_;
    return write + code.message();
}

bool module_document::execute(const std::string& name)
{
    auto* node = dynamic_cast<GenICam::ICommand*>(document_->find_node(name));
    // The null test must come first. execute returns a code that is false on success, hence the
    // negation.
    return node != nullptr && !node->execute(0);
}

} // namespace gentl_consumer
