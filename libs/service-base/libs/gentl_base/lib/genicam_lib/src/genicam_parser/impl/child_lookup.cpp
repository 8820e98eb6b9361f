// The per-thread index of recently asked elements' children.
#include "genicam_parser/impl/child_lookup.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace GenICam::impl {

// Not file-local: the scope's index holds these.
namespace child_lookup_detail {

// A child name's length and its first eight bytes, compared before the rest.
struct name_key {
    std::uint64_t head = 0;
    std::size_t length = 0;
};

inline name_key key_of(const char* name)
{
    name_key key;
    while (key.length < sizeof key.head && name[key.length] != '\0') {
        key.head |= std::uint64_t{static_cast<unsigned char>(name[key.length])} << (8 * key.length);
        ++key.length;
    }
    if (key.length == sizeof key.head) {
        key.length += std::strlen(name + sizeof key.head);
    }
    return key;
}

struct indexed_child {
    name_key key;
    pugi::xml_node node;
};

// One bit of 64 per name: most names asked for are absent, and an element
// whose bit is clear answers without looking at its children.
inline std::uint64_t filter_bit(const name_key& key)
{
    constexpr std::uint64_t spread = 0x9E3779B97F4A7C15ULL;
    return std::uint64_t{1} << (((key.head ^ key.length) * spread) >> 58);
}

struct indexed_element {
    pugi::xml_node_struct* element = nullptr;
    std::uint64_t names_present = 0;
    std::vector<indexed_child> children;
};

// A node kind reads its own element and now and then others (its Extension,
// the StructReg around it, an Enumeration's entries one after the other):
// each element has one slot, picked by its address, so that a run of
// elements does not push out the one they belong to unless they collide.
constexpr std::size_t cached_elements = 16;

inline std::size_t slot_of(const pugi::xml_node_struct* element)
{
    return (reinterpret_cast<std::uintptr_t>(element) >> 6) % cached_elements;
}

} // namespace child_lookup_detail

struct child_lookup_scope::index {
    using indexed_element = child_lookup_detail::indexed_element;
    static constexpr std::size_t cached_elements = child_lookup_detail::cached_elements;

    std::array<indexed_element, cached_elements> entries;

    const indexed_element& index_of(const pugi::xml_node& element)
    {
        indexed_element& entry = entries[child_lookup_detail::slot_of(element.internal_object())];
        if (entry.element == element.internal_object()) {
            return entry;
        }
        entry.element = element.internal_object();
        entry.children.clear();
        entry.names_present = 0;
        // Every named child, as the tree's own lookup by name sees them (text
        // nodes have no name).
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            const child_lookup_detail::name_key key = child_lookup_detail::key_of(child.name());
            if (key.length != 0) {
                entry.children.push_back({key, child});
                entry.names_present |= child_lookup_detail::filter_bit(key);
            }
        }
        return entry;
    }
};

namespace {

thread_local child_lookup_scope* current_lookup_scope = nullptr;
thread_local child_lookup_scope::index* current_lookup_index = nullptr;

} // namespace

child_lookup_scope::child_lookup_scope()
    : index_(std::make_unique<index>())
    , outer_(current_lookup_scope)
{
    current_lookup_scope = this;
    current_lookup_index = index_.get();
}

child_lookup_scope::~child_lookup_scope()
{
    current_lookup_scope = outer_;
    current_lookup_index = outer_ == nullptr ? nullptr : outer_->index_.get();
}

pugi::xml_node find_child(const pugi::xml_node& element, const char* name)
{
    if (current_lookup_index == nullptr || !element) {
        return element.child(name);
    }
    const child_lookup_detail::name_key wanted = child_lookup_detail::key_of(name);
    const child_lookup_detail::indexed_element& indexed = current_lookup_index->index_of(element);
    if ((indexed.names_present & child_lookup_detail::filter_bit(wanted)) == 0) {
        return {};
    }
    for (const child_lookup_detail::indexed_child& child : indexed.children) {
        if (child.key.head == wanted.head && child.key.length == wanted.length &&
            (wanted.length <= sizeof wanted.head ||
             std::memcmp(child.node.name() + sizeof wanted.head, name + sizeof wanted.head,
                         wanted.length - sizeof wanted.head) == 0)) {
            return child.node;
        }
    }
    return {};
}

named_children find_children(const pugi::xml_node& element, const char* name)
{
    return {find_child(element, name), name};
}

} // namespace GenICam::impl
