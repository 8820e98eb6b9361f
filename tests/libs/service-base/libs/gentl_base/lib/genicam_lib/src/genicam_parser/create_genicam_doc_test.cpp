// The public creation entry points.
#include "genicam_parser/create_genicam_doc.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string_view>

namespace {

// The XML declaration must be the very first text, so the raw string opens directly before it with
// no line break. ModelName and VendorName are what the test looks for in the document info.
constexpr std::string_view description = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Cam" VendorName="Maker"><Category Name="Root"/></RegisterDescription>)";

TEST(create_genicam_doc, accepts_text_bytes_and_a_parsed_tree)
{
    auto from_text = GenICam::create_genicam_doc(description, 0);
    ASSERT_TRUE(from_text);
    EXPECT_EQ(from_text->get_document_info().model_name, "Cam");

    auto from_bytes =
        GenICam::create_genicam_doc(std::as_bytes(std::span(description.data(), description.size())), 0);
    ASSERT_TRUE(from_bytes);
    EXPECT_EQ(from_bytes->get_document_info().vendor_name, "Maker");

    pugi::xml_document tree;
    ASSERT_TRUE(tree.load_buffer(description.data(), description.size()));
    // A pugixml document can be moved but not copied, so the tree is handed over and not used
    // afterwards.
    auto from_tree = GenICam::create_genicam_doc(std::move(tree), 0);
    ASSERT_TRUE(from_tree);
    EXPECT_EQ(from_tree->get_document_info().model_name, "Cam");
}

TEST(create_genicam_doc, malformed_text_gives_no_document_and_a_reason)
{
    genicam_test::log_capture log;
    EXPECT_EQ(GenICam::create_genicam_doc(std::string_view("<RegisterDescription>"), 0), nullptr);
    // Asserted, since front() on an empty list is undefined.
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines().front().level, 1);
    // The opening tag is 21 characters long, so offset 20 is its closing bracket.
    EXPECT_EQ(log.lines().front().message,
              "The XML document does contain errors : Start-end tags mismatch @ offset=20.");
}

} // namespace
