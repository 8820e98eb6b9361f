// The form of a description as a whole: a root written with a namespace
// prefix loads as one without; forms other GenICam readers refuse load with
// one warning each that names the fault, and a clean description logs none.
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/impl/description_form.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>

namespace {

using namespace GenICam;
using genicam_test::log_capture;

// Holds the opening tag alone. Each row that uses it appends the closing tag itself, which leaves
// room for a row to put text, comments or a declaration around the root.
constexpr const char* clean_root = R"(<RegisterDescription SchemaMajorVersion="1" SchemaMinorVersion="1"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">)";

TEST(namespace_prefix, is_read_as_the_local_names)
{
    // The capture must exist before the document is created, because the form is judged while
    // loading and a later capture would miss those messages.
    const log_capture log;
    auto document = create_genicam_doc(R"(<?xml version="1.0" encoding="utf-8"?>
        <g:RegisterDescription SchemaMajorVersion="1" xmlns:g="http://www.genicam.org/GenApi/Version_1_1">
          <g:Integer Name="Width"><g:pValue>WidthValue</g:pValue></g:Integer>
          <g:Integer Name="WidthValue"><g:Value>640</g:Value></g:Integer>
        </g:RegisterDescription>)",
                                       0);
    // The guard matters because a failed load need not have logged anything, and front() on an
    // empty list is undefined.
    ASSERT_TRUE(document) << (log.messages().empty() ? std::string() : log.messages().front());
    // The cast gives null both when no such node is found and when the node is not an integer, so
    // the next check covers both.
    auto* width = dynamic_cast<IInteger*>(document->find_node("Width"));
    ASSERT_NE(width, nullptr);
    // Width holds no number itself. 640 is reached through g:pValue and the g:Value of WidthValue,
    // so the prefix has to be dropped from child elements too, not just from the root.
    EXPECT_EQ(width->get_val(0), 640);
    // The streamed operand is evaluated only when the expectation fails, so front() is called only
    // if a message exists.
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

struct form_case {
    const char* name;
    std::string text;
    /// A piece of the one warning; null: no warning.
    const char* warning;
};

class description_form : public ::testing::TestWithParam<form_case> {};

TEST_P(description_form, warns_once_naming_the_fault)
{
    const auto& row = GetParam();
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(row.text.c_str()));
    const log_capture log;
    // Takes the raw text besides the tree because pugixml's default parse drops the declaration
    // and any text outside the root; those two faults show only in the text.
    impl::warn_about_refused_form(xml, row.text);
    if (row.warning == nullptr) {
        EXPECT_TRUE(log.messages().empty()) << log.messages().front();
        return;
    }
    // Stops the test unless there is exactly one entry, which also keeps the front() calls below
    // valid.
    ASSERT_EQ(log.messages().size(), 1U) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(log.lines().front().level, 2);
    EXPECT_NE(log.messages().front().find(row.warning), std::string::npos) << log.messages().front();
}

// A faulty row carries a single fault and is otherwise well formed, since a second fault would add
// a second warning and break the count. The rows without a warning cover both the 1_0 and the 1_1
// namespace, and show that comments and processing instructions after the root are not taken for
// trailing text.
INSTANTIATE_TEST_SUITE_P(
    table, description_form,
    ::testing::Values(
        form_case{"clean", std::string(clean_root) + "</RegisterDescription>", nullptr},
        form_case{"clean_with_a_comment_after_the_root",
                  std::string(clean_root) + "</RegisterDescription>\n<!-- end --> \n<?done?>\n", nullptr},
        form_case{"prefixed", R"(<g:RegisterDescription SchemaMajorVersion="1"
                  xmlns:g="http://www.genicam.org/GenApi/Version_1_0"></g:RegisterDescription>)",
                  nullptr},
        form_case{"no_namespace", R"(<RegisterDescription SchemaMajorVersion="1"></RegisterDescription>)",
                  "names no namespace"},
        form_case{"foreign_namespace",
                  R"(<RegisterDescription SchemaMajorVersion="1" xmlns="http://example.com/camera"></RegisterDescription>)",
                  "namespace 'http://example.com/camera' is not"},
        form_case{"schema_major_version_missing",
                  R"(<RegisterDescription xmlns="http://www.genicam.org/GenApi/Version_1_1"></RegisterDescription>)",
                  "has no SchemaMajorVersion"},
        form_case{"schema_major_version_garbled", R"(<RegisterDescription SchemaMajorVersion="one"
                  xmlns="http://www.genicam.org/GenApi/Version_1_1"></RegisterDescription>)",
                  "SchemaMajorVersion 'one' is no number"},
        form_case{"text_after_the_root", std::string(clean_root) + "</RegisterDescription>\ntrailing words",
                  "text after its root element"},
        form_case{"utf16_declaration_on_8_bit_bytes",
                  std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + clean_root + "</RegisterDescription>",
                  "declaration says UTF-16"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

} // namespace
