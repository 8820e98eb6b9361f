// GenICam::impl::value_eval_indexed: the value table of an Integer or Float
// with pIndex. Each entry is a constant (ValueIndexed) or a link
// (pValueIndexed) under an Index; one default (ValueDefault or
// pValueDefault) answers every index no entry names. Constants may be
// changed in memory; the XML text never changes.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/impl/evaluation_guard.h"

#include <cstdint>
#include <vector>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

class document_services;
class node_base_data;
class node_set;

struct indexed_value_entry {
    /// -1 for a default taken from ValueDefault; never compared for the default.
    std::int64_t index = 0;
    /// Null for a constant.
    INode* link = nullptr;
    std::int64_t integer_value = 0;
    double float_value = 0.0;
};

/// The node named by pIndex when it has an integer value (an Integer, or an
/// Enumeration through its entry's value); null, logged, for anything else.
INode* resolve_pIndex(document_services& services, const pugi::xml_node& element);

class value_eval_indexed {
public:
    /// Reads the default and the entries (pValueIndexed ones first) and makes
    /// the owner a dependent of every linked node. False, with an empty table,
    /// when there is no usable default; bad entries are logged and left out.
    bool resolve_references(document_services& services, const pugi::xml_node& element, node_base_data& owner,
                            bool is_float);
    /// The first entry of that index, else the default.
    indexed_value_entry& find_entry(std::int64_t index);
    /// The entry that the index node's value (read with the flags) selects;
    /// 0x80000104 without an index node, or the index read's error.
    expected<indexed_value_entry*> select_entry(INode* index_node, std::uint32_t flags);
    /// The selected entry's link; null for a constant or when the index cannot be read.
    INode* selected_link(INode* index_node, std::uint32_t flags);
    /// Adds every entry's link in table order, then the default's.
    void collect_links(node_set& targets) const;

private:
    std::vector<indexed_value_entry> entries_;
    indexed_value_entry default_;
};

/// A query (representation, unit, ...) that an indexed node takes over from
/// its selected node: the fallback without a node, or when the node is
/// already being asked further up (an entry linking back to its own node).
template <typename Result, typename Query>
Result guarded_query(INode* node, Result fallback, Query query)
{
    if (node == nullptr) {
        return fallback;
    }
    const evaluation_guard guard(*node, evaluation_guard::access::read);
    if (!guard.entered()) {
        return fallback;
    }
    return query(*node);
}

} // namespace GenICam::impl
