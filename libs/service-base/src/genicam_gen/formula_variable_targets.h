// Formula variables as every evaluator reads them. The schema lets a
// pVariable of a SwissKnife, IntSwissKnife, Converter or IntConverter name a
// Boolean or an Enumeration, but some GenICam evaluators take formula
// variables only from Integer and Float nodes and read anything else as 0
// (so an availability formula over a Boolean switch says "not available"
// whatever the switch holds). Before a served document is printed, each such
// pVariable is pointed at an integer node with the same value: the node's
// pValue (for a Boolean whose OnValue and OffValue are not 1 and 0, a new
// IntSwissKnife "register = OnValue" over it), or, for a node that holds its
// value itself, a new Integer that then holds it for the node. pVariables
// with the ".Entry" specifier name an enumeration's entries, not its value,
// and stay.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace genicam_gen {

/// Rewrites the document (its root element's nodes and those inside Groups,
/// with the formulas declared inside them, as a register's address formula).
void read_formula_variables_from_integers(pugi::xml_node document);

/// The pVariables of the document's formula nodes that name a Boolean or an
/// Enumeration, each as "node.variable -> target (kind)"; empty when every
/// evaluator reads them all.
std::vector<std::string> non_integer_formula_variables(pugi::xml_node document);

} // namespace genicam_gen
