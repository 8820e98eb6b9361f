// What the SFNC reference says about one standard node: its texts, its unit,
// the access it imposes and, for an Enumeration, the texts of each entry.
// The fill copies these into a camera's node record wherever the record has
// none, so that standard features of a camera description carry the
// standard tool tips, descriptions and display names.
#pragma once

#include "genicam_gen/node_variant.h"
#include "genicam_parser/genicam_enums.h"

#include <string>
#include <vector>

namespace genicam_fixup {

struct fixup_enum_entry_template {
    std::string Name;
    std::string ToolTip;
    std::string Description;
    std::string DisplayName;
};

struct fixup_template {
    std::string ToolTip;
    std::string Description;
    std::string DisplayName;
    /// RO or WO when the reference imposes it; RW stands for "imposes nothing".
    GenICam::Access_t ImposedAccessMode = GenICam::Access_t::RW;
    std::string Unit;
    /// The entries of an Enumeration, in document order; empty for other kinds.
    std::vector<fixup_enum_entry_template> EnumEntry;
};

/// Fills the node's empty texts, missing imposed access and missing unit from
/// the template (an entry's texts from the entry template of the same Name).
/// An empty ToolTip takes the node's own Description first. Every text that
/// was empty counts as a change, even when the template's text is empty too.
bool fill_from_template(const fixup_template& source, genicam_gen::node_variant& node);

} // namespace genicam_fixup
