// The set of repairs for one camera description: the fixup rules chosen by
// five options, keyed by node name, together with the SFNC templates. Made by
// create_fixup_data right before a description is repaired, held through a
// shared pointer and never changed afterwards, so it may be read from several
// threads.
#pragma once

#include "genicam_fixup/fixup_rule.h"
#include "genicam_fixup/fixup_template_registry.h"

#include <memory>

namespace genicam_fixup {

struct fixup_option_list {
    bool fix_display_precision = true;
    bool fix_representation = true;
    bool fix_streamable = true;
    bool fix_ptp_enum_entries = true;
    bool fix_balance_ratio_streamable = false;
};

struct genicam_fixup_data {
    fixup_rule_table rules;
    fixup_template_registry templates;
};

/// The rules for the options (see fixup_data.cpp for the tables) and a fresh
/// template registry from the embedded SFNC reference.
std::shared_ptr<genicam_fixup_data> create_fixup_data(fixup_option_list options);

} // namespace genicam_fixup
