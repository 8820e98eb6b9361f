// Translation of lower layers' error codes into GenTL errors: the GenICam and
// errno tables and the converter registry. The registry lives for the whole
// process, so this program holds nothing else that registers converters.
#include "gentl_producer/ErrorTranslation.h"
#include "gentl_producer/LastError.h"
#include "genicam_parser/genicam_error_category.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

struct genicam_case {
    uint32_t value;
    int32_t gentl;
};

// Each table row becomes a test of its own, so a wrong code for one value does not hide the rows
// after it.
class genicam_translation : public ::testing::TestWithParam<genicam_case> {};

// Only the code comes from the table. The expected text is asked of the category itself, so the
// translation has to hand that message on unchanged.
TEST_P(genicam_translation, gives_the_table_code_and_the_category_text)
{
    const std::error_code code = GenICam::make_error_code(GetParam().value);
    const Error translated = translate_error_code(code);
    EXPECT_EQ(translated.code, GetParam().gentl);
    EXPECT_EQ(translated.message, code.message());
}

// The mapping is many to one: 0x80000005, 0x80000111, 0x80000112 and 0x80000113 all become -1005,
// so the source value cannot be recovered from the GenTL code alone.
INSTANTIATE_TEST_SUITE_P(
    table, genicam_translation,
    ::testing::Values(genicam_case{0x80000001, -1001}, genicam_case{0x80000002, -1011},
                      genicam_case{0x80000003, -1001}, genicam_case{0x80000004, -1003},
                      genicam_case{0x80000005, -1005}, genicam_case{0x80000006, -1021},
                      genicam_case{0x80000007, -1020}, genicam_case{0x80000008, -1008},
                      genicam_case{0x80000010, -1016}, genicam_case{0x80000011, -1009},
                      genicam_case{0x80000012, -1015}, genicam_case{0x80000013, -1009},
                      genicam_case{0x80000101, -1008}, genicam_case{0x80000102, -1009},
                      genicam_case{0x80000103, -1001}, genicam_case{0x80000104, -1001},
                      genicam_case{0x80000110, -1009}, genicam_case{0x80000111, -1005},
                      genicam_case{0x80000112, -1005}, genicam_case{0x80000113, -1005},
                      genicam_case{0x80000114, -1009}, genicam_case{0x80000115, -1009},
                      genicam_case{0x80000116, -1008}, genicam_case{0x80000117, -1009},
                      genicam_case{0x80000999, -1001}));

struct errno_case {
    int value;
    int32_t gentl;
};

class errno_translation : public ::testing::TestWithParam<errno_case> {};

// The category decides the lookup, not the number alone: these values are wrapped in
// generic_category. The registry test below expects the plain GC_ERR_ERROR for an errno value
// under system_category.
TEST_P(errno_translation, gives_the_table_code_and_the_category_text)
{
    const std::error_code code(GetParam().value, std::generic_category());
    const Error translated = translate_error_code(code);
    EXPECT_EQ(translated.code, GetParam().gentl);
    EXPECT_EQ(translated.message, code.message());
}

// Neighbouring meanings can differ: EACCES gives -1005 but EPERM only -1001. ENODEV is the one row
// outside -1001 to -1021; its -10000 is the code the event tests fire with "Device lost".
INSTANTIATE_TEST_SUITE_P(table, errno_translation,
                         ::testing::Values(errno_case{ENOMEM, -1021}, errno_case{EACCES, -1005},
                                           errno_case{ENODEV, -10000}, errno_case{EINVAL, -1009},
                                           errno_case{ERANGE, -1009}, errno_case{EOPNOTSUPP, -1003},
                                           errno_case{EADDRNOTAVAIL, -1015}, errno_case{ENOBUFS, -1016},
                                           errno_case{ENOTCONN, -1008}, errno_case{ETIMEDOUT, -1011},
                                           errno_case{EBUSY, -1004},
                                           errno_case{EPERM, -1001}, errno_case{ENOENT, -1001}));

TEST(error_translation, an_io_error_has_no_text_and_is_stored_as_its_name)
{
    // make_error_code for std::errc yields a generic_category code, so this goes through the same
    // path as the errno rows above.
    const Error translated = translate_error_code(std::make_error_code(std::errc::io_error));
    EXPECT_EQ(translated.code, GC_ERR_IO);
    EXPECT_EQ(translated.message, "");
    // The lambda holds translated by reference, so the join must come before the end of the test;
    // it also makes sure the check inside has run by then.
    std::thread([&] {
        store_last_error(translated);
        // The translated message was empty, so this text is supplied when the error is stored or
        // read back, not by the translation.
        EXPECT_EQ(last_error_text(), "IO Error");
    }).join();
}

TEST(error_translation, zero_is_success_in_every_category)
{
    // Categories cannot be copied and are told apart by address, hence a list of pointers.
    for (const std::error_category* category :
         {&std::generic_category(), &std::system_category(), &GenICam::genicam_category()}) {
        const Error translated = translate_error_code(std::error_code(0, *category));
        EXPECT_EQ(translated.code, 0) << category->name();
        // The text must not be taken from the category here, since a standard category may well
        // have a non-empty message for 0, such as "Success".
        EXPECT_EQ(translated.message, "") << category->name();
    }
}

// Two categories of the tests' own, as the lower layers would add theirs.
class named_category final : public std::error_category {
public:
    // Only the pointer is kept, so the name must outlive the category. The string literals used
    // below last for the whole program.
    explicit named_category(const char* name) : name_(name) {}
    const char* name() const noexcept override { return name_; }
    // For value 7 in first_layer this gives "first layer 7", the text expected when no converter
    // answers.
    std::string message(int value) const override { return std::string(name_) + " " + std::to_string(value); }

private:
    const char* name_;
};

// An error_code stores a pointer to its category and compares it by address, so each category is
// one object that lives as long as the program.
const named_category first_layer{"first layer"};
const named_category second_layer{"second layer"};
// No converter below accepts this category, so its codes show what happens after every registered
// converter has declined.
const named_category unclaimed{"unclaimed"};

// An empty result means "not mine" and lets the next slot be asked; a returned Error ends the
// search and replaces the default code and text.
std::optional<Error> first_layer_converter(int value, const std::error_category& category)
{
    if (&category != &first_layer)
        return std::nullopt;
    return Error{GC_ERR_BUSY, "first says " + std::to_string(value)};
}

// This one also accepts first_layer, which makes the slot order visible: were it asked before
// first_layer_converter, value 7 would come back as GC_ERR_IO with "second says 7".
std::optional<Error> second_layer_converter(int value, const std::error_category& category)
{
    if (&category != &second_layer && &category != &first_layer)
        return std::nullopt;
    return Error{GC_ERR_IO, "second says " + std::to_string(value)};
}

// Takes up a slot without affecting a result. In the first slot it shows that an empty answer
// passes the question on; later it serves to fill the registry.
std::optional<Error> never_answers(int, const std::error_category&)
{
    return std::nullopt;
}

// If this were ever asked, EIO in the system category would turn from GC_ERR_ERROR into
// GC_ERR_ACCESS_DENIED, so an unchanged result proves that it was not registered.
std::optional<Error> system_category_converter(int value, const std::error_category& category)
{
    if (&category != &std::system_category())
        return std::nullopt;
    return Error{GC_ERR_ACCESS_DENIED, "system " + std::to_string(value)};
}

// One test, in order: the registry only ever fills up.
TEST(error_converters, are_asked_in_slot_order_and_a_seventeenth_is_ignored)
{
    // These checks of the fallback must precede the first registration. The fallback is
    // GC_ERR_ERROR with the category's own message.
    EXPECT_EQ(translate_error_code({7, first_layer}).code, GC_ERR_ERROR) << "no converter yet";
    EXPECT_EQ(translate_error_code({7, first_layer}).message, "first layer 7");
    EXPECT_EQ(translate_error_code({EIO, std::system_category()}).code, GC_ERR_ERROR)
        << "system values are not looked up in the errno table";

    // The order of these three calls is part of the test, because it fixes who is asked first
    // about first_layer.
    register_error_code_converter(never_answers);
    register_error_code_converter(first_layer_converter);
    register_error_code_converter(second_layer_converter);

    const Error first = translate_error_code({7, first_layer});
    EXPECT_EQ(first.code, GC_ERR_BUSY);
    EXPECT_EQ(first.message, "first says 7");
    const Error second = translate_error_code({8, second_layer});
    EXPECT_EQ(second.code, GC_ERR_IO);
    EXPECT_EQ(second.message, "second says 8");
    const Error nobody = translate_error_code({9, unclaimed});
    EXPECT_EQ(nobody.code, GC_ERR_ERROR);
    EXPECT_EQ(nobody.message, "unclaimed 9");

    // Registering again takes further slots: fill all 16.
    for (int slot = 3; slot < error_code_converter_slots; ++slot)
        register_error_code_converter(never_answers);
    // Three slots were taken above and the loop took the other thirteen, so this registration
    // finds the registry full.
    register_error_code_converter(system_category_converter);
    EXPECT_EQ(translate_error_code({EIO, std::system_category()}).code, GC_ERR_ERROR)
        << "a seventeenth converter is dropped";
    EXPECT_EQ(translate_error_code({7, first_layer}).code, GC_ERR_BUSY) << "the sixteen still answer";
}

} // namespace
