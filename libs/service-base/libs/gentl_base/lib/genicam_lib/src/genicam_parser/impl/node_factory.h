// The node factory: which node class an element of a GenICam description
// becomes. Each node kind contributes one row (element name and a creator
// function kept beside its class); the creator looks at the element's
// children, picks the class and adds it through the builder, or adds nothing
// when the element lacks what the kind needs. Elements without a row are
// skipped silently, as are Group and StructReg, whose children the document
// treats as if they stood at their parent's level.
#pragma once

#include <memory_resource>
#include <new>
#include <span>
#include <string_view>

#include <pugixml.hpp>

namespace GenICam::impl {

class IEval;
class document_services;

/// The document side of node creation, handed to the creators.
class node_builder {
public:
    /// Allocates T in the document's arena, constructs it from the element and
    /// enters it in the node list and the name map.
    template <typename T>
    T* add_node(pugi::xml_node element)
    {
        std::pmr::memory_resource& memory = arena();
        void* storage = memory.allocate(sizeof(T), alignof(T));
        T* node = nullptr;
        try {
            node = ::new (storage) T(services(), element);
        } catch (...) {
            memory.deallocate(storage, sizeof(T), alignof(T));
            throw;
        }
        insert(*node);
        return node;
    }

    /// Creates a node from every IntSwissKnife child of a register element, so
    /// that the register finds it by the child's Name; call right after adding
    /// the register.
    virtual void add_embedded_swissknives(pugi::xml_node register_element) = 0;
    virtual document_services& services() = 0;

protected:
    node_builder() = default;
    node_builder(const node_builder&) = default;
    node_builder& operator=(const node_builder&) = default;
    ~node_builder() = default;

    virtual std::pmr::memory_resource& arena() = 0;
    virtual void insert(IEval& node) = 0;
};

using node_creator = void (*)(node_builder& builder, pugi::xml_node element);

struct node_factory_row {
    /// Compared exactly with the element name.
    std::string_view element_name;
    node_creator create;
};

using node_factory = std::span<const node_factory_row>;

/// The node kinds the parser builds.
node_factory default_node_factory();

/// The creator of an element name, null when the table has none.
node_creator find_creator(node_factory factory, std::string_view element_name);

} // namespace GenICam::impl
