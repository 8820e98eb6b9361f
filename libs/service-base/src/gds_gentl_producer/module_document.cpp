// Reading a module's own document through its port.
#include "gds_gentl_producer/module_document.h"

#include "gentl_producer/PortImpl.h"
#include "gentl_producer/gentl_api.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace gds_producer {

namespace {

// A document larger than this is not one the producer generated.
constexpr uint64_t max_module_document_size = 64ull << 20;

// Accepts only text that is hexadecimal to its last character. "1F" gives 31, while "0x1F" is
// refused because parsing stops at the x; empty text and values beyond 64 bits are refused too.
std::optional<uint64_t> parse_hex(std::string_view text)
{
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

GenTL::Expected<std::string> read_module_document(GenTL::Producer::PortImpl& port)
{
    auto urls = port.load_url_list();
    if (!urls)
        return std::unexpected(urls.error());
    // "local:{name};{address hex};{length hex}[?...]"
    for (const std::string& url : *urls) {
        std::string_view rest(url);
        if (!rest.starts_with("local:"))
            continue;
        // The query is cut off first, since a ';' inside it would shift the fields. Without a '?',
        // find() returns npos and the whole text stays.
        rest = rest.substr(0, rest.find('?'));
        // Fields are split from the end, so a name may itself contain ';'. "local:a.xml;1000;2F0"
        // gives address 0x1000 and length 0x2F0, which is 752 bytes.
        const auto last = rest.rfind(';');
        if (last == std::string_view::npos || last == 0)
            continue;
        const auto before = rest.rfind(';', last - 1);
        if (before == std::string_view::npos)
            continue;
        const auto address = parse_hex(rest.substr(before + 1, last - before - 1));
        const auto length = parse_hex(rest.substr(last + 1));
        // The size limit is checked before the buffer is allocated. An unusable entry is skipped
        // and the next URL tried, whereas a failed read ends the search.
        if (!address || !length || *length > max_module_document_size)
            continue;
        std::string text(*length, '\0');
        size_t size = text.size();
        if (const GenTL::Error error = port.Read(*address, text.data(), &size); error.failed())
            return std::unexpected(error);
        // Read() may report fewer bytes than requested; the text is cut to that and never grows.
        text.resize(std::min<size_t>(size, text.size()));
        return text;
    }
    return std::unexpected(GenTL::Error(GenTL::GC_ERR_NO_DATA, "The module has no local GenICam document."));
}

} // namespace gds_producer
