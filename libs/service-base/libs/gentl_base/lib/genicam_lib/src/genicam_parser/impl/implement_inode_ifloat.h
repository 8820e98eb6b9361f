// GenICam::impl::implement_inode_IFloat: the IFloat layer of the computed
// float nodes (Converter, SwissKnife): Representation, Unit, DisplayNotation
// and DisplayPrecision, read from the element at each call.
#pragma once

#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/implement_inode.h"

namespace GenICam::impl {

template <typename T>
class implement_inode_IFloat : public implement_inode<T, IFloat> {
public:
    FloatRepresentation_t get_representation() const override
    {
        return get_element_FloatRepresentation(this->data().element());
    }
    std::string_view get_unit() const override { return get_element_Unit(this->data().element()); }
    DisplayNotation_t get_display_notation() const override
    {
        return get_element_DisplayNotation(this->data().element());
    }
    std::int32_t get_display_precision() const override
    {
        return static_cast<std::int32_t>(get_element_DisplayPrecision(this->data().element()));
    }

protected:
    implement_inode_IFloat() = default;
    ~implement_inode_IFloat() override = default;
};

} // namespace GenICam::impl
