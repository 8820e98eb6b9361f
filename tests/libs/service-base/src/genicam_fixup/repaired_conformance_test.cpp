// Every description of the parser's conformance suite, repaired with the
// default and with all repairs on, still loads in our parser without a
// warning: a repair never breaks a description that was sound.
#include "genicam_fixup/fix_remote_issues.h"
#include "genicam_fixup/fixup_data.h"

#include "genicam_parser/create_genicam_doc.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Puts the XML files of the conformance directory through the repairs and then the parser, with
// default options and with all_on, and expects an empty parser log each time. The files are sorted
// because directory iteration has no fixed order. The text is loaded afresh for each repair, since
// the repair edits the document in place and a second pass would otherwise start from repaired
// input.
std::vector<std::filesystem::path> conformance_documents()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(ORV_GENICAM_CONFORMANCE_DIR))
        if (entry.path().extension() == ".xml")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string repaired_text(const std::filesystem::path& file, const genicam_fixup::fixup_option_list& options)
{
    pugi::xml_document document;
    const auto loaded = document.load_file(file.c_str());
    EXPECT_TRUE(loaded) << file << ": " << loaded.description();
    genicam_fixup::fix_remote_GenICam_issues(*genicam_fixup::create_fixup_data(options),
                                             document.document_element());
    std::ostringstream text;
    document.save(text, "\t", pugi::format_indent);
    return text.str();
}

TEST(repaired_conformance, every_description_loads_without_a_warning_after_repair)
{
    genicam_test::log_capture parser_log;
    genicam_fixup::fixup_option_list all_on;
    all_on.fix_balance_ratio_streamable = true;

    const auto files = conformance_documents();
    // Guards against a directory with too few files, where the loop would check little.
    ASSERT_GE(files.size(), 8u);
    int repaired = 0;
    for (const auto& file : files) {
        pugi::xml_document original;
        original.load_file(file.c_str());
        std::ostringstream original_text;
        original.save(original_text, "\t", pugi::format_indent);
        // Adds 1 when the default repairs change the file; both texts are saved alike, so layout
        // alone cannot count as a repair.
        repaired += repaired_text(file, genicam_fixup::fixup_option_list{}) != original_text.str();
        for (const auto& options : {genicam_fixup::fixup_option_list{}, all_on}) {
            SCOPED_TRACE(file.filename().string());
            // Drops lines of the previous pass, which would otherwise be blamed on this one.
            parser_log.clear();
            const auto text = repaired_text(file, options);
            auto doc = GenICam::create_genicam_doc(text, 0);
            EXPECT_TRUE(doc);
            // The streamed front() is evaluated only when the expectation fails, so not when
            // nothing was logged.
            EXPECT_TRUE(parser_log.lines().empty()) << parser_log.messages().front();
        }
    }
    EXPECT_GT(repaired, 0) << "the suite should give the repairs something to do";
}

} // namespace
