// Fuzz target over a camera's own GenICam description as the service reads
// it before serving it: the generator's reader takes every element back into
// its records (and writes each record out again), the lookups search the
// document, and the fixup repairs it in place; the repaired document is read
// once more.
//
// Input: the description's bytes. A crash, a sanitizer report, an exception
// or a hang is a finding.
#include <cstddef>
#include <cstdint>

#include <pugixml.hpp>

#include "genicam_fixup/fix_remote_issues.h"
#include "genicam_fixup/fixup_data.h"
#include "genicam_gen/xml_lookup.h"
#include "genicam_gen/xml_reader.h"
#include "../../libs/service-base/src/gds_helper/logging_fixture.h"
#include "../../libs/service-base/src/genicam_gen/read_every_element.h"

namespace {

void read_everything(const pugi::xml_document& document)
{
    using namespace genicam_gen;
    (void)test::read_and_rewrite_every_element(document);
    const auto root = document.child("RegisterDescription");
    (void)find_element_by_name(root, "Width");
    (void)read_node_by_name(root, "PixelFormat");
    (void)find_category_of_feature(root, "Gain");
    (void)find_and_read_node<Integer>(root, "Width");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Repairs are logged; the fuzzer wants none of that output.
    static const auto logging = set_up_quiet_logging(gds_helper::log::level::off);
    static const auto fixup_data = genicam_fixup::create_fixup_data({true, true, true, true, true});
    pugi::xml_document document;
    (void)document.load_buffer(data, size);
    read_everything(document);
    genicam_fixup::fix_remote_GenICam_issues(*fixup_data, document.child("RegisterDescription"));
    read_everything(document);
    return 0;
}
