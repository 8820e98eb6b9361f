// Trace text items that need more than one line of formatting.
#include "gentl_producer/TraceText.h"

namespace GenTL::Producer {

TraceText& TraceText::pointee_enum(std::string_view name, Debug::EnumKind kind, const int32_t* value)
{
    // A null pointer yields "name = <null>" without the star, and it has to be caught here because
    // the line below dereferences it.
    if (value == nullptr)
        return null_pointer(name);
    return item(Debug::dump_enum(fmt::format("*{}", name), kind, *value));
}

TraceText& TraceText::pointee_flag(std::string_view name, const bool8_t* value)
{
    if (value == nullptr)
        return null_pointer(name);
    // Comparing with 0 turns the int8_t into a real bool, so 1 and -1 both print "true" instead of
    // a number.
    return item(fmt::format("*{} = {}", name, *value != 0));
}

TraceText& TraceText::pointee_handle(std::string_view name, void* const* value)
{
    if (value == nullptr)
        return null_pointer(name);
    return item(Debug::dump_pointer(fmt::format("*{}", name), *value));
}

TraceText& TraceText::item(std::string_view text)
{
    // The separator goes before an item only when text already exists, so "a = 1" and "b = 2" join
    // without a trailing comma.
    if (!text_.empty())
        text_ += ", ";
    text_ += text;
    return *this;
}

} // namespace GenTL::Producer
