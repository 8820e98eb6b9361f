// GenICam::impl::implement_inode_IInteger: the IInteger layer shared by every
// integer node class (Integer, IntReg, MaskedIntReg): the Representation and
// Unit texts, read from the element at each call.
#pragma once

#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/implement_inode.h"

namespace GenICam::impl {

template <typename T>
class implement_inode_IInteger : public implement_inode<T, IInteger> {
public:
    IntRepresentation_t get_representation() const override
    {
        return get_element_IntRepresentation(this->data().element());
    }
    std::string_view get_unit() const override { return get_element_Unit(this->data().element()); }

protected:
    implement_inode_IInteger() = default;
    ~implement_inode_IInteger() override = default;
};

} // namespace GenICam::impl
