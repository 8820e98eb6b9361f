// Helpers shared by the fixup tests: parse a text, print a subtree, compare
// two subtrees as DOM (names, attributes, texts, child order), and catch what
// the code logs.
#pragma once

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace genicam_fixup::test {

inline void load(pugi::xml_document& document, const std::string& xml)
{
    const auto result = document.load_string(xml.c_str());
    ASSERT_TRUE(result) << result.description() << " in " << xml;
}

inline std::string print_raw(const pugi::xml_node& node)
{
    std::ostringstream text;
    node.print(text, "", pugi::format_raw);
    return text.str();
}

/// Empty when the two subtrees are equal as DOM; else where they first differ.
/// Attribute order does not count, child order does.
inline std::string dom_difference(const pugi::xml_node& actual, const pugi::xml_node& expected,
                                  const std::string& path = "")
{
    const auto here = path + "/" + expected.name();
    if (actual.type() != expected.type() || std::strcmp(actual.name(), expected.name()) != 0)
        return here + ": element " + actual.name() + " where " + expected.name() + " was expected";
    if (std::strcmp(actual.value(), expected.value()) != 0)
        return here + ": text '" + actual.value() + "' where '" + expected.value() + "' was expected";
    std::size_t actual_count = 0;
    for (const auto attribute : actual.attributes()) {
        ++actual_count;
        const auto wanted = expected.attribute(attribute.name());
        if (!wanted || std::strcmp(wanted.value(), attribute.value()) != 0)
            return here + ": attribute " + attribute.name() + "='" + attribute.value() + "' not expected";
    }
    std::size_t expected_count = 0;
    for ([[maybe_unused]] const auto attribute : expected.attributes())
        ++expected_count;
    if (actual_count != expected_count)
        return here + ": attributes missing";
    auto left = actual.first_child();
    auto right = expected.first_child();
    for (; left && right; left = left.next_sibling(), right = right.next_sibling())
        if (auto difference = dom_difference(left, right, here); !difference.empty())
            return difference;
    if (left)
        return here + ": extra child " + left.name();
    if (right)
        return here + ": missing child " + right.name();
    return {};
}

/// Expects the element to equal the one element of `expected_xml` as DOM.
inline void expect_dom(const pugi::xml_node& actual, const std::string& expected_xml)
{
    pugi::xml_document expected;
    load(expected, expected_xml);
    const auto difference = dom_difference(actual, expected.first_child());
    EXPECT_TRUE(difference.empty()) << difference << "\nactual:   " << print_raw(actual)
                                    << "\nexpected: " << expected_xml;
}

/// Routes the default logger into a string for the lifetime of the object.
class log_capture {
public:
    log_capture()
        : previous_(spdlog::default_logger()),
          logger_(std::make_shared<spdlog::logger>("capture",
                                                   std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)))
    {
        logger_->set_pattern("%v");
        logger_->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger_);
    }
    ~log_capture() { spdlog::set_default_logger(previous_); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::shared_ptr<spdlog::logger> previous_;
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace genicam_fixup::test
