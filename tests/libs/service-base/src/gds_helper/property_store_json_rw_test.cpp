// The JSON settings store: opening (absent, malformed, unreadable), member
// conversions, the exact written format, sub-stores, and write-back that
// never leaves a half-written settings file.
#include "gds_helper/property_store_json_rw.h"

#include "absent_property.h"
#include "log_capture.h"
#include "logging_fixture.h"
#include "temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <optional>

namespace {

using gds_helper::property_store_json_rw;
using testing::HasSubstr;

using gds_helper_test::absent;
// The code for a member that exists but whose JSON type does not convert; `absent` stands for a
// member that is not there. Tests below rely on the two staying distinct.
const std::error_code wrong_type = std::make_error_code(std::errc::wrong_protocol_type);

// Each test runs on a new fixture object, so neither the settings file nor captured log text
// carries over from one test to the next. Loops within a test must reset both themselves.
class json_store : public testing::Test {
protected:
    // Replaces the file's bytes before opening, so each call starts from exactly `text`, whatever
    // an earlier store left there. The result is null when the store refuses the text.
    std::unique_ptr<property_store_json_rw> open_text(std::string_view text)
    {
        temp_folder::write(file, text);
        return property_store_json_rw::open_or_create(file);
    }
    // Directory order is unspecified, so the result is only compared with a list of one name. That
    // comparison shows that a flush left no second file beside the settings.
    std::vector<std::string> folder_entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::shared_ptr<gds_helper::log::log_control> logging = set_up_quiet_logging(gds_helper::log::level::trace);
    log_capture capture;
    temp_folder folder;
    // Built from `folder`, so it must stay declared after it: members are initialized in
    // declaration order.
    std::filesystem::path file = folder / "settings.json";
};

TEST_F(json_store, missing_file_gives_an_empty_store_that_writes_null_then_its_members)
{
    auto store = property_store_json_rw::open_or_create(file);
    ASSERT_TRUE(store);
    // A value other than the default shows that a failed read leaves the out-parameter alone.
    int64_t value = 42;
    EXPECT_EQ(store->read_int64("a", value), absent);
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(store->has_entry("a"));
    EXPECT_EQ(store->remove_entry("a"), absent);
    EXPECT_EQ(store->get_sub_store("a"), nullptr);
    // Unlike open_or_create, open gives no store when there is no file. It also shows that opening
    // alone has not created one yet.
    EXPECT_EQ(property_store_json_rw::open(file), nullptr);

    // Nothing written: the file still holds an object, as readers of settings expect.
    store->flush_back();
    EXPECT_EQ(temp_folder::read(file), "{}");
    EXPECT_EQ(store->write_int64("a", 1), std::error_code());
    store->flush_back();
    EXPECT_EQ(temp_folder::read(file), "{\n    \"a\": 1\n}");
    // A missing file is a normal start, so neither the opening nor the failed look-ups may log
    // anything.
    EXPECT_EQ(capture.text(), "");
}

TEST_F(json_store, malformed_file_is_reported_and_gives_no_store)
{
    // In the text with "// ok" the comment ends at the newline, so the last brace is left over
    // after a complete document. The final text is well formed except for the byte 0xff, which
    // can't occur in UTF-8.
    const char* texts[] = {"", "   ", "{", "{} x", "[1,]", "nul", "{\"a\": 1} // ok\n}", "/* open", "{\"a\": \"\xff\"}"};
    for (const char* text : texts) {
        // Without this the warning of the previous text would satisfy the check below.
        capture.clear();
        EXPECT_EQ(open_text(text), nullptr) << text;
        EXPECT_THAT(capture.text(), HasSubstr("warning|Settings file '" + file.string() + "' is not valid JSON ("))
            << text;
        EXPECT_EQ(property_store_json_rw::open(file), nullptr) << text;
        // The refused file keeps its bytes, so whoever wrote it can still mend it.
        EXPECT_EQ(temp_folder::read(file), text);
    }
}

TEST_F(json_store, existing_file_that_cannot_be_read_is_an_error_not_absent)
{
    const auto as_folder = folder / "folder.json";
    const auto as_pipe = folder / "pipe.json";
    std::filesystem::create_directory(as_folder);
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test. The
    // store has to look at the file type before it opens the path.
    ASSERT_EQ(::mkfifo(as_pipe.c_str(), 0600), 0);
    for (const auto& path : {as_folder, as_pipe}) {
        capture.clear();
        EXPECT_EQ(property_store_json_rw::open_or_create(path), nullptr) << path;
        EXPECT_THAT(capture.text(), HasSubstr("warning|Settings file '" + path.string() + "' is not a regular file"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(as_folder));

    // A folder on the way that is a regular file: no file is there, so it is absent.
    temp_folder::write(folder / "plain", "");
    capture.clear();
    // The system reports "not a directory" here rather than "no such file"; both have to count as
    // absent, without a warning.
    EXPECT_TRUE(property_store_json_rw::open_or_create(folder / "plain/settings.json"));
    EXPECT_EQ(capture.text(), "");
}

TEST_F(json_store, comments_are_allowed_and_the_last_repeated_key_wins)
{
    // Both comment styles appear, before, inside and after the object, and "a" is given twice.
    const std::string text = "// settings\n{ /* level */ \"a\": 1, \"a\": 2, // again\n \"b\": \"x\" }\n/* end */\n";
    auto store = open_text(text);
    ASSERT_TRUE(store);
    int64_t value = 0;
    EXPECT_EQ(store->read_int64("a", value), std::error_code());
    EXPECT_EQ(value, 2);
    // The user's file, comments and all, stays while no value changes; a
    // value written equal to the one there changes none.
    store->flush_back();
    EXPECT_EQ(temp_folder::read(file), text);
    EXPECT_EQ(store->write_int64("a", 2), std::error_code());
    EXPECT_EQ(store->write_string("b", "x"), std::error_code());
    // The member is the integer 2, which equals the double 2.0, so this counts as no change
    // although the type differs.
    EXPECT_EQ(store->write_double("a", 2.0), std::error_code());
    store->flush_back();
    EXPECT_EQ(temp_folder::read(file), text);
    EXPECT_EQ(store->write_int64("a", 3), std::error_code());
    store->flush_back();
    // A real change writes out the whole document, which holds neither the comments nor the first
    // "a".
    EXPECT_EQ(temp_folder::read(file), "{\n    \"a\": 3,\n    \"b\": \"x\"\n}");
}

TEST_F(json_store, a_file_is_rewritten_only_after_a_change_each_kind_of_change_counts)
{
    const std::string text = "{\"keep\": 1, \"sub\": {\"v\": 2}} // mine\n";
    // Each entry makes a single change, so one kind that fails to mark the document as changed
    // shows up on its own. The last one changes a value through a sub-store, while the flush goes
    // through the parent.
    const std::function<void(property_store_json_rw&)> changes[] = {
        [](property_store_json_rw& s) { s.write_string("new", "x"); },
        [](property_store_json_rw& s) { s.write_double("keep", 1.5); },
        [](property_store_json_rw& s) { s.remove_entry("keep"); },
        [](property_store_json_rw& s) { s.get_or_create_sub_store("other"); },
        [](property_store_json_rw& s) { s.get_or_create_sub_store("sub")->write_int64("v", 3); },
    };
    for (const auto& change : changes) {
        auto store = open_text(text);
        ASSERT_TRUE(store);
        // Neither a read, a look-up nor an existing sub-store changes anything.
        EXPECT_TRUE(store->has_entry("keep"));
        EXPECT_TRUE(store->get_or_create_sub_store("sub"));
        // The failed removal must not count as a change either.
        EXPECT_EQ(store->remove_entry("absent"), absent);
        store->flush_back();
        EXPECT_EQ(temp_folder::read(file), text);
        change(*store);
        store->flush_back();
        EXPECT_NE(temp_folder::read(file), text);
        // Once written, the file holds the document: the next flush writes nothing new.
        temp_folder::write(file, text);
        store->flush_back();
        EXPECT_EQ(temp_folder::read(file), text);
    }
}

// One JSON value and what each typed read makes of it. An empty optional means that the read must
// fail with wrong_type and leave its out-parameter alone.
struct conversion_case {
    const char* member;
    std::optional<int64_t> as_int64;
    std::optional<double> as_double;
    std::optional<std::string> as_string;
};

TEST_F(json_store, members_convert_by_their_type)
{
    // Unsigned values above the int64 range wrap: 18446744073709551615 is 2^64 - 1 and reads as
    // -1, and 2^63 reads as the minimum. Doubles are cut toward zero, so -2.9 gives -2, but one
    // outside the int64 range is refused: -9.3e18 lies below the minimum of about -9.22e18.
    // Booleans read as integers and not as doubles.
    const conversion_case cases[] = {
        {"3", 3, 3.0, {}},
        {"-4", -4, -4.0, {}},
        {"18446744073709551615", -1, 18446744073709551615.0, {}},
        {"9223372036854775808", std::numeric_limits<int64_t>::min(), 9223372036854775808.0, {}},
        {"2.9", 2, 2.9, {}},
        {"-2.9", -2, -2.9, {}},
        {"1e300", {}, 1e300, {}},
        {"-9.3e18", {}, -9.3e18, {}},
        {"true", 1, {}, {}},
        {"false", 0, {}, {}},
        {"\"text\"", {}, {}, "text"},
        {"null", {}, {}, {}},
        {"[1]", {}, {}, {}},
        {"{\"x\": 1}", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        // Doubled braces stand for single ones in a format string, so the member 3 gives {"k": 3}.
        auto store = open_text(fmt::format("{{\"k\": {}}}", c.member));
        ASSERT_TRUE(store);
        // A member of any type counts as present, null included.
        EXPECT_TRUE(store->has_entry("k"));
        int64_t integer = 77;
        double number = 77.0;
        std::string text = "unchanged";
        capture.clear();
        EXPECT_EQ(store->read_int64("k", integer), c.as_int64 ? std::error_code() : wrong_type);
        EXPECT_EQ(integer, c.as_int64.value_or(77));
        EXPECT_EQ(store->read_double("k", number), c.as_double ? std::error_code() : wrong_type);
        EXPECT_EQ(number, c.as_double.value_or(77.0));
        EXPECT_EQ(store->read_string("k", text), c.as_string ? std::error_code() : wrong_type);
        EXPECT_EQ(text, c.as_string.value_or("unchanged"));
        // No row converts to all three types, so at least one of the reads above has logged this:
        // the number 3 fails as a string, "text" fails as both numbers.
        EXPECT_THAT(capture.text(), HasSubstr("warning|Invalid type specified for json-entry 'k'.\n"));
    }
}

TEST_F(json_store, writes_the_exact_property_file_format)
{
    auto store = property_store_json_rw::open_or_create(file);
    ASSERT_TRUE(store);
    // The keys are written out of order on purpose; the expected text has them sorted.
    store->write_int64("b", 1);
    store->write_double("e", 3.0);
    // JSON has no form for NaN or infinity, so both come out as null. Reading such a member back
    // as a double then fails with wrong_type.
    store->write_double("d", std::nan(""));
    store->write_double("f", std::numeric_limits<double>::infinity());
    // The first two bytes are "ü" in UTF-8 and are written as they are; the quotes, the newline
    // and the backslash are escaped.
    store->write_string("c", "\xc3\xbc \"q\"\n\\");
    store->write_double("g", 0.1);
    store->write_double("h", 1e300);
    // The sign of zero has to survive, as does the ".0" that keeps a whole double apart from an
    // integer.
    store->write_double("i", -0.0);
    store->write_int64("j", std::numeric_limits<int64_t>::min());
    auto sub = store->get_or_create_sub_store("a");
    ASSERT_TRUE(sub);
    sub->write_double("z", 2.5);
    ASSERT_TRUE(sub->get_or_create_sub_store("y"));
    store->flush_back();

    EXPECT_EQ(temp_folder::read(file), R"({
    "a": {
        "y": {},
        "z": 2.5
    },
    "b": 1,
    "c": "ü \"q\"\n\\",
    "d": null,
    "e": 3.0,
    "f": null,
    "g": 0.1,
    "h": 1e+300,
    "i": -0.0,
    "j": -9223372036854775808
})");
}

TEST_F(json_store, a_document_read_back_keeps_integers_and_doubles)
{
    // This is already the exact written format, so the output can be compared with the input.
    // 18446744073709551615 fits only an unsigned 64-bit integer and would lose digits as a double.
    const std::string text = "{\n    \"a\": [\n        1,\n        2.0,\n        \"x\"\n    ],\n"
                             "    \"b\": 3.0,\n    \"c\": 18446744073709551615,\n    \"d\": 4\n}";
    auto store = open_text(text);
    ASSERT_TRUE(store);
    // With the old file gone, the text found at the end can only come from the flush.
    std::filesystem::remove(file);
    // A change and its undoing: the document is as read, and written out.
    EXPECT_EQ(store->write_int64("e", 1), std::error_code());
    EXPECT_EQ(store->remove_entry("e"), std::error_code());
    store->flush_back();
    EXPECT_EQ(temp_folder::read(file), text);
}

TEST_F(json_store, bytes_that_are_not_utf8_are_written_as_valid_json)
{
    auto store = property_store_json_rw::open_or_create(file);
    ASSERT_TRUE(store);
    // Neither 0xff nor 0xfe can occur in UTF-8, so each is replaced by U+FFFD, the bytes ef bf bd:
    // two bad bytes give two replacements.
    store->write_string("user_defined_name", "Cam\xff\xfe");
    // Keys need the same care as values. 0xc3 starts a two-byte sequence that never ends here, and
    // becomes one replacement character.
    store->write_int64("serial_\xc3", 5);
    // By default nlohmann's dump throws on invalid UTF-8, which would lose all settings over one
    // bad name.
    EXPECT_NO_THROW(store->flush_back());
    const std::string written = temp_folder::read(file);
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(written));
    EXPECT_EQ(parsed["user_defined_name"], "Cam\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(parsed["serial_\xef\xbf\xbd"], 5);
}

TEST_F(json_store, sub_stores_share_the_document)
{
    auto store = open_text(R"({"dev": {"gain": 1}, "n": 2})");
    ASSERT_TRUE(store);
    auto first = store->get_or_create_sub_store("dev");
    auto second = store->get_or_create_sub_store("dev");
    ASSERT_TRUE(first && second);
    // The two handles are separate objects over the same data, so the value written through one is
    // read through the other.
    EXPECT_NE(first, second);
    first->write_int64("gain", 5);
    int64_t value = 0;
    EXPECT_EQ(second->read_int64("gain", value), std::error_code());
    EXPECT_EQ(value, 5);

    // A plain value is not turned into an object to make room for a sub-store; the reads below
    // show that it is kept.
    EXPECT_EQ(store->get_or_create_sub_store("n"), nullptr);
    EXPECT_EQ(store->read_int64("n", value), std::error_code());
    EXPECT_EQ(value, 2);

    auto created = store->get_or_create_sub_store("new");
    ASSERT_TRUE(created);
    created->write_string("s", "v");
    second->flush_back(); // the whole document, not only the sub-store
    EXPECT_EQ(temp_folder::read(file),
              "{\n    \"dev\": {\n        \"gain\": 5\n    },\n    \"n\": 2,\n    \"new\": {\n        \"s\": \"v\"\n    }\n}");
}

TEST_F(json_store, a_sub_store_whose_member_went_finds_nothing)
{
    auto store = open_text(R"({"dev": {"gain": 1}})");
    ASSERT_TRUE(store);
    auto sub = store->get_sub_store("dev");
    ASSERT_TRUE(sub);
    auto writable = store->get_or_create_sub_store("dev");
    // Replaces the object that both handles were opened on, so neither may go on using the old
    // one.
    store->write_int64("dev", 3);
    int64_t value = 0;
    EXPECT_EQ(sub->read_int64("gain", value), absent);
    EXPECT_FALSE(sub->has_entry("gain"));
    // The code tells what became of the member: wrong_type while "dev" is a number, absent once it
    // is removed.
    EXPECT_EQ(writable->write_int64("gain", 2), wrong_type);
    store->remove_entry("dev");
    EXPECT_EQ(writable->write_int64("gain", 2), absent);
    // A handle does not bring its removed member back, so the file ends up as an empty object.
    EXPECT_EQ(writable->get_or_create_sub_store("x"), nullptr);
    store->flush_back();
    EXPECT_EQ(temp_folder::read(file), "{}");
}

TEST_F(json_store, a_file_that_holds_no_object_holds_no_settings_and_is_written_back_as_an_object)
{
    // These are valid JSON and therefore open without settings, unlike malformed text, which gives
    // no store.
    for (const char* text : {"[1, 2, 3]", "7", "\"text\""}) {
        SCOPED_TRACE(text);
        auto store = open_text(text);
        ASSERT_TRUE(store);
        // An array element is not reachable by its index as a key.
        EXPECT_FALSE(store->has_entry("0"));
        // No value was written, yet this flush replaces the file: the top-level value itself has
        // to become an object.
        store->flush_back();
        EXPECT_EQ(temp_folder::read(file), "{}");
        EXPECT_EQ(store->write_int64("a", 1), std::error_code());
        store->flush_back();
        EXPECT_EQ(temp_folder::read(file), "{\n    \"a\": 1\n}");
    }
}

// A file someone wrote while the store had it open (an administrator while
// the service runs) is theirs: the flush at stop keeps its bytes and says
// once, whatever the level, what it did not save.
struct administrator_write_case {
    const char* name;
    std::optional<std::string> at_open; // none: no file when the store opened it
    bool store_writes;                  // the run changed a value too
    std::string administrator_text;
    // The reason as worded in the log line; it depends on whether there was a file at opening.
    const char* said;
    const char* unsaved; // what the store says it did not save
};

TEST_F(json_store, a_file_written_by_someone_else_since_it_was_read_is_never_replaced)
{
    // Rows without a written value still have something to flush: a missing file or an array would
    // otherwise become "{}". That is why they too must run into the administrator's file.
    const administrator_write_case cases[] = {
        {"file appears while running", std::nullopt, false, "{\"log_level\": 2}\n", "it appeared since the service started",
         "{}"},
        {"file appears, a value was set", std::nullopt, true, "{\"log_level\": 2}\n",
         "it appeared since the service started", "{\"gain\":7}"},
        {"file mended from an array", "[1,2,3]", false, "{\"log_level\": 2} // mended\n",
         "it changed since the service read it", "{}"},
        {"file edited, a value was set", "{\"a\": 1}", true, "{\"a\": 1, \"b\": 2}\n", "it changed since the service read it",
         "{\"a\":1,\"gain\":7}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the previous row's file, so that a row without `at_open` really opens with
        // none.
        std::filesystem::remove(file);
        if (c.at_open)
            temp_folder::write(file, *c.at_open);
        auto store = property_store_json_rw::open_or_create(file);
        ASSERT_TRUE(store);
        if (c.store_writes) {
            ASSERT_EQ(store->write_int64("gain", 7), std::error_code());
        }
        temp_folder::write(file, c.administrator_text);
        capture.clear();
        store->flush_back();
        EXPECT_EQ(temp_folder::read(file), c.administrator_text);
        const std::string said = capture.text();
        // Comparing the whole text also proves that there is just one line. The unsaved document
        // is given in compact form, without the line breaks of the file format.
        EXPECT_EQ(said, "error|Settings file '" + file.string() + "' is kept as it is: " + c.said +
                            ". The settings of this run are not saved into it: " + c.unsaved + "\n");
        // Once: a later flush neither writes nor says it again.
        capture.clear();
        // Gives the store something new to save, so the silence below does not come from an
        // unchanged document.
        store->write_int64("gain", 8);
        store->flush_back();
        EXPECT_EQ(temp_folder::read(file), c.administrator_text);
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
    }
}

TEST_F(json_store, a_file_the_store_wrote_itself_is_written_again_after_a_change)
{
    auto store = open_text("{\"a\": 1}");
    ASSERT_TRUE(store);
    store->write_int64("a", 2);
    store->flush_back();
    // The bytes of the first flush differ from those read at opening. The store has to know them
    // as its own, or it would take them for someone else's and refuse the second flush.
    store->write_int64("a", 3);
    store->flush_back();
    EXPECT_EQ(temp_folder::read(file), "{\n    \"a\": 3\n}");
    // A file removed meanwhile is written again: no one else's bytes are there.
    std::filesystem::remove(file);
    store->write_int64("a", 4);
    store->flush_back();
    EXPECT_EQ(temp_folder::read(file), "{\n    \"a\": 4\n}");
    EXPECT_EQ(capture.text(), "");
}

TEST_F(json_store, a_member_that_is_not_an_object_refuses_writes_and_stays_as_it_was)
{
    auto object = open_text(R"({"list": [1], "n": null})");
    // get_sub_store hands out a handle even for an array; it finds no entries there.
    // get_or_create_sub_store refuses a member that is not an object, as the null below shows.
    auto list = object->get_sub_store("list");
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->has_entry("0"));
    auto null_member = object->get_or_create_sub_store("n");
    EXPECT_EQ(null_member, nullptr);
    // The result of get_sub_store offers only reads, so the cast is needed to try a write through
    // it.
    auto as_rw = std::dynamic_pointer_cast<gds_helper::property_store_rw>(list);
    ASSERT_TRUE(as_rw);
    EXPECT_EQ(as_rw->write_int64("x", 1), wrong_type);
    // Refused writes change nothing: the file is not even rewritten.
    object->flush_back();
    EXPECT_EQ(temp_folder::read(file), R"({"list": [1], "n": null})");
}

TEST_F(json_store, a_null_member_becomes_an_object_when_written_through_its_sub_store)
{
    auto store = open_text(R"({"n": null})");
    // get_or_create_sub_store refuses a null member, so the handle comes from get_sub_store. The
    // first write through it turns null into an object, where an array would give wrong_type.
    auto sub = std::dynamic_pointer_cast<gds_helper::property_store_rw>(store->get_sub_store("n"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->write_int64("x", 1), std::error_code());
    store->flush_back();
    EXPECT_EQ(temp_folder::read(file), "{\n    \"n\": {\n        \"x\": 1\n    }\n}");
}

TEST_F(json_store, deeply_nested_documents_are_refused)
{
    // 200 levels stay under the limit of 256. The array holds no settings, but it opens.
    EXPECT_TRUE(open_text(std::string(200, '[') + std::string(200, ']')));
    capture.clear();
    // Deep enough that code recursing once per level could run out of stack, so the refusal has to
    // come before any such walk.
    EXPECT_EQ(open_text(std::string(100000, '[') + std::string(100000, ']')), nullptr);
    EXPECT_THAT(capture.text(), HasSubstr("' nests deeper than 256 levels: none of its settings is used"));
}

TEST_F(json_store, flush_creates_missing_folders_and_keeps_its_path)
{
    // Neither "a" nor "a/b" exists yet: opening accepts that, and the flush makes both.
    const auto nested = folder / "a/b/settings.json";
    auto store = property_store_json_rw::open_or_create(nested);
    ASSERT_TRUE(store);
    store->write_int64("x", 1);
    store->flush_back();
    EXPECT_EQ(temp_folder::read(nested), "{\n    \"x\": 1\n}");
    store->write_int64("x", 2);
    store->flush_back();
    EXPECT_EQ(temp_folder::read(nested), "{\n    \"x\": 2\n}");
    EXPECT_EQ(store->backing_file(), nested);
}

TEST_F(json_store, flush_below_a_regular_file_is_reported)
{
    const auto below = folder / "plain/sub/settings.json";
    auto store = property_store_json_rw::open_or_create(below);
    ASSERT_TRUE(store);
    // The regular file appears only after the opening, so the failure comes from the flush, when
    // it tries to make "plain/sub".
    temp_folder::write(folder / "plain", "kept");
    store->write_int64("x", 1);
    store->flush_back();
    EXPECT_EQ(capture.text(), "error|Settings file '" + below.string() +
                                  "' cannot be written (its folder cannot be made: Not a directory): the settings of "
                                  "this run are not saved.\n");
    EXPECT_EQ(temp_folder::read(folder / "plain"), "kept");
}

// Makes every write past `bytes` fail with EFBIG, for root as for anyone else.
class file_size_limit {
public:
    // Lowers only the soft limit, because an unprivileged process could not raise a lowered hard
    // limit again. The limit holds for the whole process, so keep the object's scope small.
    explicit file_size_limit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default this signal ends the process; once it is ignored, the write returns an error
        // instead. It has to be ignored before the limit applies.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Lifts the limit before the old handler returns, so no write can meet the limit while the
    // signal is deadly again.
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps in the middle of
    // another object's scope.
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST_F(json_store, a_write_that_fails_half_way_leaves_the_old_file_whole)
{
    const std::string old_text = "{\n    \"kept\": 1\n}";
    auto store = open_text(old_text);
    ASSERT_TRUE(store);
    ::chmod(file.c_str(), 0640);
    // 4096 characters are well past the limit of 1000 bytes, so the write breaks off with part of
    // the text already out.
    store->write_string("long", std::string(4096, 'x'));
    {
        file_size_limit limit(1000);
        store->flush_back();
    }
    EXPECT_EQ(temp_folder::read(file), old_text);
    // Whatever the flush had written beside the settings file before failing must be gone again.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
    EXPECT_THAT(capture.text(), HasSubstr("error|Settings file '" + file.string() +
                                          "' cannot be written (File too large): the settings of this run are not "
                                          "saved.\n"));

    // The document stayed in memory: the next flush writes it, with the old file's mode.
    store->flush_back();
    EXPECT_THAT(temp_folder::read(file), HasSubstr(std::string(4096, 'x')));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask keeps the permission and special bits and drops the file type. A newly created file
    // would get its mode from the defaults, so 0640 has to be carried over.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

} // namespace
