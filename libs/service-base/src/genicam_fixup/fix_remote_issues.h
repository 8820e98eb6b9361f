// Repairs a camera's own GenICam description in place, before the parser
// loads it: every node element (Group elements included) whose name has fixup
// rules or an SFNC template is read into a record, repaired, and patched back
// into the same element. Elements that need no repair, and everything in a
// repaired element that no repair touched, stay exactly as they were. Never
// fails and never throws for any document content; works on the calling
// thread, reading the shared fixup data only.
#pragma once

#include "genicam_fixup/fixup_data.h"

#include <pugixml.hpp>

namespace genicam_fixup {

/// `root` is the description's RegisterDescription element; an empty handle changes nothing.
void fix_remote_GenICam_issues(const genicam_fixup_data& data, pugi::xml_node root);

} // namespace genicam_fixup
