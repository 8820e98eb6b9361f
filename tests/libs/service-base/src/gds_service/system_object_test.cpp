// Creating a client's system object, its notification id, and the settings
// reads it offers.
#include "gds_service/rpc/register_system_impl.h"

#include "gds_helper/property_store_chain.h"
#include "gds_helper/property_store_map.h"
#include "ipc_rpc/rpc_codec.h"
#include "test_system_object.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using gds_service::notification_id_container;
using gds_service_test::recording_connection;
using gds_service_test::test_system;

// Runs create_system_object against a recording connection and checks what is left behind on
// success and on failure: the answer bytes, the registration and the notification id. The factory
// hands out test_system objects and remembers the newest through a weak pointer, so it can tell
// whether the object still lives without keeping it alive. The later tests use the id container
// and the settings reads directly, without the factory.
struct factory_under_test {
    gds_helper::property_store_map settings;
    std::weak_ptr<gds_ipc_interface::system_service> last;

    gds_service::rpc::system_object_factory make()
    {
        // The function captures this and the object is given the settings by reference, so the
        // factory_under_test has to outlive both.
        return [this](notification_id_container id) {
            auto object = std::make_shared<test_system>(std::move(id), settings);
            last = object;
            return object;
        };
    }
};

ipc_rpc::status create(const std::shared_ptr<recording_connection>& connection, factory_under_test& factory,
                       std::vector<std::byte>* output = nullptr)
{
    ipc_rpc::rpc_call_context context;
    context.connection = connection;
    const auto status = gds_service::rpc::create_system_object(context, factory.make());
    // Copied whatever the status is, so a test can check that a failed call wrote nothing.
    if (output != nullptr)
        *output = context.output;
    return status;
}

TEST(create_system_object, answers_the_handle_alone_and_registers_under_the_system_name)
{
    auto connection = std::make_shared<recording_connection>();
    factory_under_test factory;
    std::vector<std::byte> output;
    ASSERT_EQ(create(connection, factory, &output), ipc_rpc::status::success);
    ASSERT_EQ(output.size(), 8u); // no success marker before the handle
    std::uint64_t handle = 0;
    std::memcpy(&handle, output.data(), 8);
    // The recording connection answers with the number of registrations so far, so the first
    // handle is 1.
    EXPECT_EQ(handle, 1u);
    ASSERT_EQ(connection->registered.size(), 1u);
    // The type name as the Itanium C++ ABI mangles it: 17 and 14 are the lengths of the namespace
    // and class names. Renaming either changes the name an object is registered under.
    EXPECT_EQ(connection->registered[0].type_name, "N17gds_ipc_interface14system_serviceE");
    EXPECT_EQ(connection->used_ids.size(), 1u);
}

TEST(create_system_object, each_call_gets_its_own_id_and_releasing_one_frees_only_its_id)
{
    auto connection = std::make_shared<recording_connection>();
    factory_under_test factory;
    ASSERT_EQ(create(connection, factory), ipc_rpc::status::success);
    ASSERT_EQ(create(connection, factory), ipc_rpc::status::success);
    // The cast is unchecked, so it has to name the very type that was registered.
    auto first = std::static_pointer_cast<gds_ipc_interface::system_service>(connection->registered[0].strong);
    auto second = std::static_pointer_cast<gds_ipc_interface::system_service>(connection->registered[1].strong);
    EXPECT_NE(first->get_interface_list_notification_id(), second->get_interface_list_notification_id());

    const std::uint64_t kept = second->get_interface_list_notification_id();
    // The object has two owners here, the registration and the local pointer. Both must let go
    // before its destructor runs and frees the id.
    connection->registered[0].strong.reset();
    first.reset();
    // Ids are handed out lowest first, so the objects got 0 and 1, and 1 remains.
    EXPECT_EQ(connection->used_ids, std::set<std::uint64_t>{kept});
}

TEST(create_system_object, exhausted_ids_or_refused_registration_create_nothing_lasting)
{
    // A connection with no ids at all, so creation fails before anything is registered.
    auto full = std::make_shared<recording_connection>(0);
    factory_under_test factory;
    EXPECT_EQ(create(full, factory), ipc_rpc::status::resource_exhausted);
    EXPECT_TRUE(full->registered.empty());
    // Holds both for an object that was never made and for one already destroyed.
    EXPECT_TRUE(factory.last.expired());

    auto refusing = std::make_shared<recording_connection>();
    // Here an id is available and the failure comes at registration, so the id has to be given
    // back.
    refusing->refuse_registration = true;
    std::vector<std::byte> output;
    EXPECT_EQ(create(refusing, factory, &output), ipc_rpc::status::null_registration);
    EXPECT_TRUE(output.empty());
    EXPECT_TRUE(factory.last.expired());
    EXPECT_TRUE(refusing->used_ids.empty()); // the released object freed its id
}

TEST(notification_id_container, raises_while_the_connection_lives_and_outlives_it_quietly)
{
    auto connection = std::make_shared<recording_connection>();
    auto id = notification_id_container::allocate(connection);
    ASSERT_TRUE(id.has_value());
    id->raise();
    EXPECT_EQ(connection->signalled, std::vector<std::uint64_t>{id->id()});

    notification_id_container moved = std::move(*id);
    // Moving hands over the duty to free the id; if the source stayed valid, the id would be freed
    // twice.
    EXPECT_FALSE(id->valid());
    EXPECT_TRUE(moved.valid());
    id.reset();
    EXPECT_EQ(connection->used_ids.size(), 1u); // the moved-from container freed nothing

    std::weak_ptr<recording_connection> gone = connection;
    connection.reset();
    // Shows that the container does not keep the connection alive.
    EXPECT_TRUE(gone.expired());
    moved.raise(); // nothing to signal, nothing to free
}

TEST(system_settings, keys_that_look_like_paths_are_refused_before_any_store)
{
    gds_helper::property_store_map first;
    gds_helper::property_store_map second;
    first.write_int64("log_level", 3);
    second.write_int64("log_level", 5);
    second.write_string("name", "cam");
    second.write_double("gain", 1.5);
    // The keys really exist in a store, so a refusal cannot be mistaken for a missing entry.
    for (const char* key : {"a/b", "a\\b", "..", "x..y", "/etc/passwd"})
        second.write_string(key, "secret");
    // The chain gets plain pointers in lookup order: log_level reads 3 from the first store, not 5
    // from the second.
    gds_helper::property_store_chain chain(std::vector<gds_helper::property_store_ro*>{&first, &second});

    auto connection = std::make_shared<recording_connection>();
    test_system system(*notification_id_container::allocate(connection), chain);

    EXPECT_EQ(system.property_store_read_int64("log_level"), 3); // the first store that has it
    EXPECT_EQ(system.property_store_read_string("name"), "cam");
    EXPECT_EQ(system.property_store_read_double("gain"), 1.5);
    EXPECT_TRUE(system.property_store_has_entry("name"));
    EXPECT_FALSE(system.property_store_has_entry("missing"));
    EXPECT_EQ(system.property_store_read_int64("missing").error(), std::errc::invalid_argument);
    // A wrong type gives the same error as a missing key, so a caller cannot tell them apart by
    // the code.
    EXPECT_EQ(system.property_store_read_int64("name").error(), std::errc::invalid_argument); // wrong type

    for (const char* key : {"a/b", "a\\b", "..", "x..y", "/etc/passwd"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(system.property_store_read_string(key).error(), std::errc::invalid_argument);
        EXPECT_FALSE(system.property_store_has_entry(key));
    }
}

} // namespace
