// The per-kind fill of a node record from its SFNC template.
#include "genicam_fixup/fixup_template.h"

#include <algorithm>

namespace genicam_fixup {

namespace {

// Serves both a whole node and a single enumeration entry, since both template types have the same
// three text members.
template <class Texts>
bool fill_texts(const Texts& source, genicam_gen::node_base& node)
{
    bool changed = false;
    if (node.ToolTip.empty()) {
        // This has to come before Description is filled; otherwise an empty ToolTip would take the
        // template's Description instead of the template's ToolTip.
        node.ToolTip = node.Description.empty() ? source.ToolTip : node.Description;
        changed = true;
    }
    if (node.Description.empty()) {
        node.Description = source.Description;
        changed = true;
    }
    if (node.DisplayName.empty()) {
        node.DisplayName = source.DisplayName;
        changed = true;
    }
    return changed;
}

bool fill_entries(const fixup_template& source, genicam_gen::Enumeration& node)
{
    bool changed = false;
    for (auto& entry : node.EnumEntries) {
        const auto found = std::ranges::find(source.EnumEntry, entry.Name, &fixup_enum_entry_template::Name);
        // An entry whose name the template lacks is left as it is. The fill stands left of the ||
        // so that it still runs once changed is true.
        if (found != source.EnumEntry.end())
            changed = fill_texts(*found, entry) || changed;
    }
    return changed;
}

} // namespace

bool fill_from_template(const fixup_template& source, genicam_gen::node_variant& node)
{
    return std::visit(
        [&source](auto& record) {
            bool changed = fill_texts(source, record);
            // RW in the template means no restriction, so it is never written. A template with RO
            // sets RO only where the camera imposes nothing itself.
            if (!record.ImposedAccessMode && source.ImposedAccessMode != GenICam::Access_t::RW) {
                record.ImposedAccessMode = source.ImposedAccessMode;
                changed = true;
            }
            if constexpr (requires { record.Unit; }) {
                if (record.Unit.empty() && !source.Unit.empty()) {
                    record.Unit = source.Unit;
                    changed = true;
                }
            }
            // The branch must be compile-time because fill_entries accepts nothing but an
            // Enumeration.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record)>, genicam_gen::Enumeration>)
                changed = fill_entries(source, record) || changed;
            return changed;
        },
        node);
}

} // namespace genicam_fixup
