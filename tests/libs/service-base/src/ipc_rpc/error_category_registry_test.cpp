// The registry that lets error codes of registered categories cross the connection.
#include "ipc_rpc/error_category_registry.h"
#include "ipc_rpc/rpc_error_category.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <ios>
#include <string>

namespace {

class numbered_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "numbered"; }
    std::string message(int) const override { return "numbered"; }
};

const std::error_code unregistered_rpc_code = ipc_rpc::make_error_code(ipc_rpc::status::unregistered_error_category);

TEST(error_category_registry, preset_categories_travel_with_their_ids)
{
    struct preset {
        std::error_code code;
        int64_t value;
        uint64_t id;
    };
    const preset cases[] = {
        {ipc_rpc::make_error_code(42), 42, 0},
        {std::error_code(EACCES, std::system_category()), EACCES, 1},
        {std::make_error_code(std::errc::io_error), EIO, 2},
        {std::make_error_code(std::io_errc::stream), 1, 3},
        {std::error_code(-1, std::system_category()), -1, 1},
        {std::error_code(INT32_MIN, std::generic_category()), INT32_MIN, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.message());
        const auto [value, id] = ipc_rpc::error_code_to_wire(c.code);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(ipc_rpc::error_code_from_wire(id, value), c.code);
    }
}

// The registry is one per process and never shrinks, so its whole life is
// one test: ids unknown here, the twelve free rows, and the ignored 17th.
TEST(error_category_registry, registration_fills_twelve_rows_then_ignores_more)
{
    const numbered_category never_registered;
    EXPECT_EQ(ipc_rpc::error_code_to_wire(std::error_code(3, never_registered)), std::make_pair(int64_t{7}, uint64_t{0}));
    // 21 is registered only where the USB driver category exists.
    EXPECT_EQ(ipc_rpc::error_code_from_wire(21, 3), unregistered_rpc_code);

    static std::array<numbered_category, 13> categories;
    for (std::size_t i = 0; i < 11; ++i)
        ipc_rpc::register_error_category(categories[i], 100 + i);
    for (std::size_t i = 0; i < 11; ++i) {
        const std::error_code code(static_cast<int>(i) + 1, categories[i]);
        const auto [value, id] = ipc_rpc::error_code_to_wire(code);
        EXPECT_EQ(id, 100 + i);
        EXPECT_EQ(ipc_rpc::error_code_from_wire(id, value), code);
    }
    // Ids are not checked for duplicates: the 12th category shares id 100,
    // is sent with it, and arrives as the first category with that id.
    ipc_rpc::register_error_category(categories[11], 100);
    EXPECT_EQ(ipc_rpc::error_code_to_wire(std::error_code(9, categories[11])).second, 100u);
    EXPECT_EQ(&ipc_rpc::error_code_from_wire(100, 9).category(), &categories[0]);

    ipc_rpc::register_error_category(categories[12], 200); // a 17th row: ignored
    EXPECT_EQ(ipc_rpc::error_code_to_wire(std::error_code(5, categories[12])), std::make_pair(int64_t{7}, uint64_t{0}));
    EXPECT_EQ(ipc_rpc::error_code_from_wire(200, 5), unregistered_rpc_code);
}

} // namespace
