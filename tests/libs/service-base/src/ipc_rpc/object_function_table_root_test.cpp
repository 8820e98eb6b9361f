// The per-connection object table: registration, lookup, expiry and release.
#include "ipc_rpc/impl/object_function_table_root.h"

#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_error_category.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using ipc_rpc::status;
using ipc_rpc::impl::function_lookup_result;
using ipc_rpc::impl::object_function_table_root;

// Registers camera objects in a table root and checks which handles they get, what a lookup by
// handle and function name returns, and when the root lets an object go. create_service_instance
// and version are looked up with handle 0, while start and status sit under the camera class key
// and need the handle of a registered object. Each test builds its own root, so handle numbers
// begin afresh. The functions found are never called; the tests look only at the lookup's outcome.
struct camera {
    virtual ~camera() = default;
};

// Each scope has one function with the default call site and one with receive_thread, so that a
// lookup can show the site is kept with the function. start exists only for cameras, which lets
// the same name be found through an object and missed at handle 0.
ipc_rpc::impl::function_table_set camera_tables()
{
    ipc_rpc::impl::function_table_set tables;
    auto ok = [](ipc_rpc::rpc_call_context&) { return status::success; };
    tables.add("", "create_service_instance", ok);
    tables.add(ipc_rpc::class_key<camera>(), "start", ok);
    tables.add("", "version", ok, ipc_rpc::call_site::receive_thread);
    tables.add(ipc_rpc::class_key<camera>(), "status", ok, ipc_rpc::call_site::receive_thread);
    return tables;
}

TEST(object_function_table_root, handles_start_at_2_and_are_not_reused)
{
    object_function_table_root root(camera_tables());
    auto first = root.register_object(ipc_rpc::make_strong_registration(std::make_shared<camera>()));
    auto second = root.register_object(ipc_rpc::make_strong_registration(std::make_shared<camera>()));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, 2u);
    EXPECT_EQ(*second, 3u);
    EXPECT_TRUE(root.unregister_object(*first));
    EXPECT_FALSE(root.unregister_object(*first));
    // Handle 2 has been released by now, yet the next object gets 4: a number remembered from
    // before can't reach a different object.
    auto third = root.register_object(ipc_rpc::make_strong_registration(std::make_shared<camera>()));
    EXPECT_EQ(*third, 4u);
}

TEST(object_function_table_root, empty_registrations_are_refused)
{
    object_function_table_root root(camera_tables());
    const auto null_registration = ipc_rpc::make_error_code(status::null_registration);
    EXPECT_EQ(root.register_object({ipc_rpc::class_key<camera>(), {}, {}}).error(), null_registration);
    // The temporary shared_ptr is the only owner and dies at the end of this statement, so the
    // weak reference has already expired when it is registered.
    std::weak_ptr<camera> gone = std::make_shared<camera>();
    EXPECT_EQ(root.register_object({ipc_rpc::class_key<camera>(), {}, gone}).error(), null_registration);
    // A refused registration uses no handle.
    EXPECT_EQ(*root.register_object(ipc_rpc::make_strong_registration(std::make_shared<camera>())), 2u);
}

TEST(object_function_table_root, look_up_results)
{
    object_function_table_root root(camera_tables());
    auto strong = std::make_shared<camera>();
    auto weak_owner = std::make_shared<camera>();
    const auto strong_handle = *root.register_object(ipc_rpc::make_strong_registration(strong));
    const auto weak_handle = *root.register_object(ipc_rpc::make_weak_registration(weak_owner));
    // No function is filed under this class key. The registration still succeeds, and the mismatch
    // shows only in a lookup, as method_missing.
    const auto untyped_handle = *root.register_object({"N7unknownE", strong, {}});
    // Drops the only owner after registration. The handle stays in the table, so its lookup must
    // say object_expired, unlike 99, which was never given out and is object_missing.
    weak_owner.reset();

    struct lookup_case {
        const char* name;
        ipc_rpc::object_handle handle;
        std::string_view function;
        function_lookup_result::code result;
        bool has_target;
        // Failed lookups are checked against this default too: without a function the site must
        // still read executor.
        ipc_rpc::call_site site = ipc_rpc::call_site::executor;
    };
    const lookup_case cases[] = {
        {"global function", 0, "create_service_instance", function_lookup_result::found, false},
        {"missing global function", 0, "start", function_lookup_result::global_function_missing, false},
        {"method", strong_handle, "start", function_lookup_result::found, true},
        {"global function answered from memory", 0, "version", function_lookup_result::found, false,
         ipc_rpc::call_site::receive_thread},
        {"method answered from memory", strong_handle, "status", function_lookup_result::found, true,
         ipc_rpc::call_site::receive_thread},
        {"no such handle", 99, "start", function_lookup_result::object_missing, false},
        {"no such method", strong_handle, "stop", function_lookup_result::method_missing, false},
        {"class never registered", untyped_handle, "start", function_lookup_result::method_missing, false},
        {"weak object gone", weak_handle, "start", function_lookup_result::object_expired, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = root.find(c.handle, c.function);
        EXPECT_EQ(found.result, c.result);
        EXPECT_EQ(found.function != nullptr, c.result == function_lookup_result::found);
        // Kept apart from the check of the function, since a global function is found but has no
        // target.
        EXPECT_EQ(found.target != nullptr, c.has_target);
        EXPECT_EQ(found.site, c.site);
    }
    EXPECT_EQ(root.find(strong_handle, "start").target.get(), strong.get());
}

TEST(object_function_table_root, releasing_objects_drops_the_strong_references)
{
    auto kept = std::make_shared<camera>();
    std::weak_ptr<camera> observer = kept;
    {
        object_function_table_root root(camera_tables());
        // The reference is moved in, which leaves the root as the only owner; a copy kept here
        // would stop the observer from ever expiring.
        root.register_object(ipc_rpc::make_strong_registration(std::move(kept)));
        EXPECT_FALSE(observer.expired());
    }
    EXPECT_TRUE(observer.expired());
}

// An object whose destructor works on the same connection (closes a child,
// registers a replacement) must not deadlock when its handle is closed.
TEST(object_function_table_root, a_destructor_may_use_the_tables_it_leaves)
{
    struct reentrant : camera {
        object_function_table_root* root;
        explicit reentrant(object_function_table_root* r) : root(r) {}
        ~reentrant() override { root->register_object(ipc_rpc::make_strong_registration(std::make_shared<camera>())); }
    };
    object_function_table_root root(camera_tables());
    // The root is the sole owner, so unregister_object runs the destructor, which calls
    // register_object on the same root before the release has returned.
    const auto handle = *root.register_object(
        ipc_rpc::make_strong_registration<camera>(std::make_shared<reentrant>(&root)));
    alarm(10); // a deadlock fails the test instead of hanging it
    EXPECT_TRUE(root.unregister_object(handle));
    alarm(0);
    // The closed object had handle 2, so the camera registered by its destructor has 3 and must be
    // found once the release is over.
    EXPECT_EQ(root.find(handle + 1, "start").result, function_lookup_result::found);
}

} // namespace
