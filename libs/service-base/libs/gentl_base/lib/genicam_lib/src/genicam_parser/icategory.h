// GenICam::ICategory: a group of features for presentation; categories form
// the feature tree below the document's root category.
#pragma once

#include "genicam_parser/inode.h"

#include <span>
#include <vector>

namespace GenICam {

class ICategory : public INode {
public:
    /// The directly listed pFeature nodes.
    virtual std::span<INode* const> get_features() const = 0;
    /// Every non-category feature below, depth first, each once, in first-seen order.
    virtual std::vector<INode*> get_all_features() const = 0;

protected:
    virtual ~ICategory() = default;
};

} // namespace GenICam
