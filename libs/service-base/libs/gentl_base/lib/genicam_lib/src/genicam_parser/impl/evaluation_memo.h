// GenICam::impl::evaluation_memo: the answers one access has already
// computed, by node, flags and query. Formula graphs of real descriptions
// use one node from several branches; without the memo every branch
// evaluates it again and the work doubles with each level.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

/// What was asked of a node: its value, one of its limits, or what its
/// state passes on to a node that reads it (node_base_data keeps those in
/// a memo of their own).
enum class evaluated_query : std::uint8_t { value, min, max, inc, state };

class evaluation_memo {
public:
    /// Null when this access has not answered the query yet.
    const expected<math_parser::tValue>* find(const INode& node, std::uint32_t flags, evaluated_query query) const;
    void store(const INode& node, std::uint32_t flags, evaluated_query query,
               const expected<math_parser::tValue>& answer);
    void clear();
    bool empty() const { return entries_.empty(); }

private:
    struct key {
        const INode* node;
        std::uint32_t flags;
        evaluated_query query;
        friend bool operator==(const key&, const key&) = default;
    };
    struct key_hash {
        std::size_t operator()(const key& entry) const noexcept;
    };
    struct entry {
        key id;
        expected<math_parser::tValue> answer;
    };

    /// Most accesses touch a handful of nodes: a short list is searched in
    /// place, a long one through the index.
    static constexpr std::size_t linear_limit = 16;

    std::vector<entry> entries_;
    std::unordered_map<key, std::size_t, key_hash> index_;
};

} // namespace GenICam::impl
