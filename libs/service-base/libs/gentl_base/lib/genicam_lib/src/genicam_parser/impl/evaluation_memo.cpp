// The per-access memo of evaluated node answers.
#include "genicam_parser/impl/evaluation_memo.h"

#include <functional>

namespace GenICam::impl {

// Stores answers in a vector in order of arrival and adds a hash index from key to vector position
// once there are more than linear_limit entries. Lookup and storing switch at the same size, so
// the index is complete whenever find consults it.
std::size_t evaluation_memo::key_hash::operator()(const key& entry) const noexcept
{
    const std::size_t node = std::hash<const INode*>{}(entry.node);
    // Three low bits hold the query, whose values run from 0 to 4: flags 2 with state gives 2 * 8
    // + 4 = 20.
    const std::size_t rest = (static_cast<std::size_t>(entry.flags) << 3) | static_cast<std::size_t>(entry.query);
    return node ^ (rest * 0x9E3779B97F4A7C15ULL);
}

const expected<math_parser::tValue>* evaluation_memo::find(const INode& node, std::uint32_t flags,
                                                             evaluated_query query) const
{
    const key wanted{&node, flags, query};
    if (entries_.size() <= linear_limit) {
        for (const entry& candidate : entries_) {
            if (candidate.id == wanted) {
                return &candidate.answer;
            }
        }
        return nullptr;
    }
    const auto found = index_.find(wanted);
    return found == index_.end() ? nullptr : &entries_[found->second].answer;
}

void evaluation_memo::store(const INode& node, std::uint32_t flags, evaluated_query query,
                            const expected<math_parser::tValue>& answer)
{
    const key id{&node, flags, query};
    entries_.push_back({id, answer});
    // The 17th entry indexes all 17; later ones add only themselves. emplace keeps the first
    // position of a repeated key, matching the linear search.
    if (entries_.size() == linear_limit + 1) {
        for (std::size_t position = 0; position < entries_.size(); ++position) {
            index_.emplace(entries_[position].id, position);
        }
    } else if (entries_.size() > linear_limit + 1) {
        index_.emplace(id, entries_.size() - 1);
    }
}

void evaluation_memo::clear()
{
    entries_.clear();
    if (!index_.empty()) {
        index_.clear();
    }
}

} // namespace GenICam::impl
