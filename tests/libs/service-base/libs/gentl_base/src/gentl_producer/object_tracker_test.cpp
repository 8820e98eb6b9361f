// The object tracker: slots by class-name identity, the report, its limits.
#include "gentl_producer/ObjectTracker.h"
#include "gentl_producer/TrackedObject.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

using GenTL::Producer::Util::ObjectTracker;
using GenTL::Producer::Util::TrackedObject;

// The tracker only stores the pointers; these objects are never registered
// with a library state (none exists in this program).
struct plain_object final : TrackedObject {
    // The tracker counts under the name given to add(), not under the object's own name. The test
    // with 33 classes relies on this when it adds one object under many names.
    explicit plain_object(const char* name) : TrackedObject(name) {}
};

// Slots are found by pointer, so each name has one constant that all tests share. Repeating the
// literal at each call would leave it to the compiler whether equal texts share an address.
constexpr const char* system_name = "SystemImpl";
constexpr const char* buffer_name = "Buffer";

// Returns what report() prints and stores the count it returns in total. The report goes to a C
// stream, so it is caught in a temporary file that vanishes when closed.
std::string report_text(const ObjectTracker& tracker, size_t& total)
{
    std::FILE* out = std::tmpfile();
    total = tracker.report(out);
    // Switching from writing to reading on one stream needs a reposition, and the reading has to
    // begin at the first byte.
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;)
        text.push_back(static_cast<char>(c));
    std::fclose(out);
    return text;
}

TEST(object_tracker, reports_nothing_once_every_object_is_gone_yet_keeps_the_slot_names)
{
    ObjectTracker tracker;
    tracker.start();
    plain_object system(system_name);
    plain_object buffer(buffer_name);
    tracker.add(system_name, &system);
    tracker.add(buffer_name, &buffer);
    tracker.remove(system_name, &system);
    tracker.remove(buffer_name, &buffer);

    // Starts at 99 so that the 0 expected below can only come from the report.
    size_t total = 99;
    EXPECT_EQ(report_text(tracker, total), "");
    EXPECT_EQ(total, 0u);

    // Only the buffer returns, yet the report lists both classes: a slot keeps its name and place
    // after its last object has left.
    tracker.add(buffer_name, &buffer);
    EXPECT_EQ(report_text(tracker, total), "1 objects left alive\n  SystemImpl: 0\n  Buffer: 1\n")
        << "named slots are listed in slot order, empty ones included";
    EXPECT_EQ(total, 1u);
}

TEST(object_tracker, keys_slots_by_the_name_pointer_not_the_text)
{
    ObjectTracker tracker;
    tracker.start();
    // Two separate arrays have different addresses although their text is equal. Two pointers to
    // literals might be merged into one, and the test would then prove nothing.
    static const char first_copy[] = "Buffer";
    static const char second_copy[] = "Buffer";
    plain_object a(first_copy);
    plain_object b(second_copy);
    tracker.add(first_copy, &a);
    tracker.add(second_copy, &b);
    size_t total = 0;
    EXPECT_EQ(report_text(tracker, total), "2 objects left alive\n  Buffer: 1\n  Buffer: 1\n");
}

TEST(object_tracker, removes_every_occurrence_of_an_object)
{
    ObjectTracker tracker;
    tracker.start();
    plain_object a(buffer_name);
    plain_object b(buffer_name);
    tracker.add(buffer_name, &a);
    tracker.add(buffer_name, &b);
    tracker.add(buffer_name, &a);
    // The list holds a, b, a. Removing a drops both of its entries in one call, so b alone is left
    // and the total is 1, not 2.
    tracker.remove(buffer_name, &a);
    size_t total = 0;
    report_text(tracker, total);
    EXPECT_EQ(total, 1u);
    tracker.remove("NeverSeen", &b);
    report_text(tracker, total);
    EXPECT_EQ(total, 1u) << "a class without a slot changes nothing";
}

TEST(object_tracker, a_33rd_class_is_not_tracked_and_disturbs_no_other)
{
    ObjectTracker tracker;
    tracker.start();
    // The tracker keeps the character pointers, so the strings must live at least as long as it
    // does. A plain local array declared here would be destroyed before the tracker.
    static std::array<std::string, 33> names;
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = "Class" + std::to_string(i);
    plain_object object("any");
    for (const std::string& name : names)
        tracker.add(name.c_str(), &object);
    size_t total = 0;
    const std::string text = report_text(tracker, total);
    // Of 33 adds, the first 32 each get a slot. The last name, Class32, is neither counted nor
    // listed, and Class31 keeps its count of 1.
    EXPECT_EQ(total, 32u);
    EXPECT_EQ(text.find("Class32"), std::string::npos);
    EXPECT_NE(text.find("  Class31: 1\n"), std::string::npos);
}

TEST(object_tracker, counts_nothing_while_stopped_and_forgets_everything_at_stop)
{
    ObjectTracker tracker;
    plain_object object(buffer_name);
    tracker.add(buffer_name, &object);
    size_t total = 0;
    report_text(tracker, total);
    EXPECT_EQ(total, 0u) << "not started: nothing is counted";

    tracker.start();
    tracker.add(buffer_name, &object);
    // The object was never removed. Stopping drops it together with the slot names, so the report
    // is empty and does not even list a class with 0.
    tracker.stop();
    EXPECT_EQ(report_text(tracker, total), "");
    EXPECT_EQ(total, 0u);
    tracker.start();
    EXPECT_EQ(report_text(tracker, total), "") << "a new start begins with empty slots";
}

} // namespace
