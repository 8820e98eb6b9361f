// The Category node: its pFeature list and the flattened feature tree below it.
#include "genicam_parser/impl/category_type.h"

#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/parser_log.h"

#include <algorithm>
#include <memory_resource>
#include <unordered_set>

namespace GenICam::impl {

namespace {

// Depth first with an explicit stack, so a hostile chain of nested
// categories cannot exhaust the thread's stack; the descended set stops every
// cycle, and sets instead of linear searches keep a large tree linear in size.
std::vector<INode*> collect_leaves(const ICategory& root)
{
    // One category being walked: its features and the index of the next one to visit, so the walk
    // resumes there once a nested category is finished.
    struct frame {
        std::span<INode* const> features;
        std::size_t next;
    };
    // The root counts as descended from the start, so a category below that lists it does not
    // enter it again.
    std::unordered_set<const INode*> descended{&root};
    std::unordered_set<const INode*> listed;
    std::vector<INode*> out;
    std::vector<frame> stack{{root.get_features(), 0}};
    while (!stack.empty()) {
        frame& top = stack.back();
        if (top.next == top.features.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before anything is pushed: push_back may reallocate the stack and
        // leave top dangling, so top must not be used after it.
        INode* feature = top.features[top.next++];
        if (feature->get_interface_kind() == interface_kind::ICategory) {
            if (descended.insert(feature).second) {
                stack.push_back({static_cast<const ICategory&>(*feature).get_features(), 0});
            }
        } else if (listed.insert(feature).second) {
            // Keeps the order of first encounter: a root listing A, a category of B and A, then D
            // gives A, B, D.
            out.push_back(feature);
        }
    }
    return out;
}

} // namespace

category_type::category_type(document_services& services, pugi::xml_node element)
    : node_base_impl_readonly(services, element)
{
    const std::size_t count = count_child_elements(element, "pFeature");
    if (count == 0) {
        return;
    }
    std::pmr::polymorphic_allocator<INode*> allocator(services.get_memory_resource());
    INode** storage = allocator.allocate(count);
    // allocate returns uninitialised storage. Until do_resolve_references has run, the list holds
    // null pointers that must not be dereferenced.
    std::fill_n(storage, count, nullptr);
    features_ = std::span<INode*>(storage, count);
}

void category_type::create(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<category_type>(element);
}

void category_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    std::size_t found = 0;
    for (const pugi::xml_node child : find_children(element, "pFeature")) {
        // The array was sized in the constructor from the pFeature count; this stops a write past
        // its end.
        if (found == features_.size()) {
            break;
        }
        const std::string_view name = get_node_text(child);
        INode* feature = name.empty() ? nullptr : services.find_node(name);
        if (feature == nullptr) {
            log_parser_warning("{}. Failed to resolve 'pFeature' name: {}.", describe(), name);
            continue;
        }
        features_[found++] = feature;
    }
    // Resolved nodes were packed to the front, so cutting the tail removes the unused null slots:
    // three names with the second unknown leave two entries. collect_value_links relies on this
    // when it dereferences each feature unchecked.
    features_ = features_.first(found);
}

void category_type::collect_value_links(node_set& targets)
{
    for (INode* feature : features_) {
        targets.insert(feature->get_eval(), node_set::path::value);
    }
}

std::vector<INode*> category_type::get_all_features() const
{
    return collect_leaves(*this);
}

} // namespace GenICam::impl
