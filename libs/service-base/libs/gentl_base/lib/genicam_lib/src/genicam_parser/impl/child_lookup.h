// Lookups of an element's children by name while a document is built.
//
// Node kinds read a dozen or more optional children of their element by name
// (AccessMode, Streamable, pIsImplemented, ...), most of them absent; an XML
// tree answers each by comparing the name against every child in turn. While
// a child_lookup_scope is open on a thread, find_child indexes the children
// of recently asked elements once (a 64-bit filter of their names, each
// name's length and first bytes) and answers from there. Outside a scope it
// asks the tree directly, so that nothing stale can be found once an indexed
// tree is gone; a scope opened inside another has an index of its own. The
// document opens a scope while it builds and resolves its nodes, when its
// tree can neither change nor go away.
#pragma once

#include <pugixml.hpp>

#include <memory>

namespace GenICam::impl {

class child_lookup_scope {
public:
    child_lookup_scope();
    ~child_lookup_scope();
    child_lookup_scope(const child_lookup_scope&) = delete;
    child_lookup_scope& operator=(const child_lookup_scope&) = delete;

    /// The index of this scope's elements; one scope's index is never seen by another.
    struct index;

private:
    std::unique_ptr<index> index_;
    child_lookup_scope* outer_;
};

/// The first child element of that name; an empty node when there is none.
pugi::xml_node find_child(const pugi::xml_node& element, const char* name);
/// The child elements of one name in document order, for range-for; the
/// name must outlive the range.
class named_children {
public:
    class iterator {
    public:
        iterator(pugi::xml_node node, const char* name) : node_(node), name_(name) {}
        pugi::xml_node operator*() const { return node_; }
        iterator& operator++()
        {
            node_ = node_.next_sibling(name_);
            return *this;
        }
        bool operator!=(const iterator& other) const { return node_ != other.node_; }

    private:
        pugi::xml_node node_;
        const char* name_;
    };

    named_children(pugi::xml_node first, const char* name) : first_(first), name_(name) {}
    iterator begin() const { return {first_, name_}; }
    iterator end() const { return {pugi::xml_node(), name_}; }

private:
    pugi::xml_node first_;
    const char* name_;
};

named_children find_children(const pugi::xml_node& element, const char* name);

} // namespace GenICam::impl
