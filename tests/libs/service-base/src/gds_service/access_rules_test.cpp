// The access table and its one check: which rights satisfy which need, that
// the table and the registered methods name the same calls, that the gate
// refuses a call the caller's rights do not cover before the method runs (and
// answers the refusal in the method's result), and that a register under the
// table follows its row while a register without a row stays closed; and
// which methods run on the receive thread.
#include "gds_service/rpc/access_rules.h"

#include "gds_service/rpc/client_access_source.h"
#include "gds_service/rpc/guarded_register.h"
#include "gds_service/rpc/register_system_impl.h"
#include "gds_shared/fake_services.h"
#include "gds_shared/gds_ipc_interface/interface_service.h"
#include "gds_shared/gds_ipc_interface/stream_channel_service.h"
#include "genicam_gen/document_registry_generator.h"
#include "ipc_rpc/rpc_codec.h"
#include "test_system_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using gds_service::access_mode;
using gds_service::rpc::client_rights;
using gds_service::rpc::required_access;

// Exercises the access rules at three levels: the plain check of a need against rights, the gate
// that is handed to register_service_methods, and the guard on a register of a generated document.
// The gate tests look a method up in the registrar's tables, run it with encoded parameters and
// decode its output, so a refusal is seen in the form a result has. The fakes count their calls,
// which tells a refused call from one that ran. The rights in those tests come from the object
// that is called.
TEST(access_rules, each_need_is_met_by_the_rights_that_cover_it)
{
    struct row {
        required_access need;
        client_rights rights;
        bool permitted;
    };
    // Mode and privilege are judged apart. Privilege alone meets root but not read, and it does
    // not lift write to exclusive; write_exclusive in turn covers write and exclusive but not
    // root.
    const row rows[] = {
        {required_access::none, {access_mode::none, false}, true},
        {required_access::read, {access_mode::none, true}, false},
        {required_access::read, {access_mode::read, false}, true},
        {required_access::write, {access_mode::read, true}, false},
        {required_access::write, {access_mode::write, false}, true},
        {required_access::write, {access_mode::write_exclusive, false}, true},
        {required_access::exclusive, {access_mode::write, true}, false},
        {required_access::exclusive, {access_mode::write_exclusive, false}, true},
        {required_access::root, {access_mode::write_exclusive, false}, false},
        {required_access::root, {access_mode::none, true}, true},
    };
    for (const row& r : rows) {
        // Names the need and the rights in a failure message, since the rows share one assertion.
        SCOPED_TRACE(std::string(gds_service::rpc::required_access_text(r.need)) + " with " +
                     std::string(gds_service::access_mode_text(r.rights.mode)) +
                     (r.rights.privileged ? " privileged" : ""));
        EXPECT_EQ(gds_service::rpc::permits(r.need, r.rights), r.permitted);
    }
}

TEST(access_rules, the_table_names_every_registered_method_and_nothing_else)
{
    ipc_rpc::rpc_function_registrar registrar;
    gds_ipc_interface::register_service_methods(registrar);
    // The registrar finds a class by its class_key, the access rules by an interface name. Each
    // pair ties the two together, so a new interface needs a row here before its methods are
    // compared.
    const std::pair<std::string, std::string_view> interfaces[] = {
        {ipc_rpc::class_key<gds_ipc_interface::system_service>(), gds_service::rpc::interface_name::system},
        {ipc_rpc::class_key<gds_ipc_interface::interface_service>(), gds_service::rpc::interface_name::interface},
        {ipc_rpc::class_key<gds_ipc_interface::device_service>(), gds_service::rpc::interface_name::device},
        {ipc_rpc::class_key<gds_ipc_interface::stream_channel_service>(),
         gds_service::rpc::interface_name::stream_channel},
    };
    std::size_t registered = 0;
    for (const auto& [key, name] : interfaces) {
        const auto* table = registrar.tables().find_class(key);
        // Asserted because the table is dereferenced in the next loop.
        ASSERT_NE(table, nullptr) << name;
        for (const auto& entry : table->entries()) {
            ++registered;
            EXPECT_TRUE(gds_service::rpc::method_access(name, entry.name).has_value()) << name << " " << entry.name;
        }
    }
    // Each registered method was looked up in the rules above, so equal totals mean that no rule
    // is left over: 3 methods against 4 rules would pass the loop and fail here.
    EXPECT_EQ(registered, gds_service::rpc::method_rules().size());
}

// A call on the receive thread holds every other packet of its connection:
// only what answers from the service's own memory may run there, never
// anything of a device or a stream (camera I/O, the device's lock).
TEST(access_rules, only_in_memory_methods_run_on_the_receive_thread)
{
    ipc_rpc::rpc_function_registrar registrar;
    gds_ipc_interface::register_service_methods(registrar, gds_service::rpc::make_access_gate());
    // The sets are compared whole, so a method fails the test both when it moves onto the receive
    // thread without being listed and when a listed one leaves it. An empty set allows no method
    // of that interface there.
    const std::pair<std::string, std::set<std::string>> expected[] = {
        {ipc_rpc::class_key<gds_ipc_interface::system_service>(),
         {"get_interface_list_notification_id", "genicam_document", "genicam_read_mem", "genicam_write_mem"}},
        {ipc_rpc::class_key<gds_ipc_interface::interface_service>(), {"get_interface_service_info", "genicam_document"}},
        {ipc_rpc::class_key<gds_ipc_interface::device_service>(), {}},
        {ipc_rpc::class_key<gds_ipc_interface::stream_channel_service>(), {}},
    };
    for (const auto& [key, in_memory] : expected) {
        const auto* table = registrar.tables().find_class(key);
        ASSERT_NE(table, nullptr) << key;
        std::set<std::string> on_receive_thread;
        for (const auto& entry : table->entries())
            if (entry.site == ipc_rpc::call_site::receive_thread)
                on_receive_thread.insert(entry.name);
        EXPECT_EQ(on_receive_thread, in_memory) << key;
    }
}

// A device object whose client holds `mode`, as the technology's object reports it.
class held_device final : public gds_shared_test::fake_device, public gds_service::rpc::client_access_source {
public:
    explicit held_device(access_mode held) : held_(held) {}
    // Reports the mode given at construction on each call, so one object stands for a client whose
    // rights do not change during the test.
    access_mode client_access_mode() const override { return held_; }

private:
    access_mode held_;
};

// Calls registered methods straight through their table entry, with a recording connection in the
// context. gtest builds a new fixture for each test, so the registrar starts empty before SetUp
// registers the methods together with the gate.
class access_gate_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        gds_ipc_interface::register_service_methods(registrar_, gds_service::rpc::make_access_gate());
    }

    // Runs one method and returns its encoded result. type_identity_t blocks deduction, so the
    // caller has to name Interface; a held_device is then converted to device_service, and the
    // class key and the target address both belong to that interface. The status must be success
    // even for a refused call, because the refusal travels in the output.
    template <class Interface>
    std::vector<std::byte> call(std::type_identity_t<Interface>& target, std::string_view name,
                                std::vector<std::byte> params)
    {
        const ipc_rpc::rpc_function* function = registrar_.tables().find(ipc_rpc::class_key<Interface>(), name);
        EXPECT_NE(function, nullptr);
        ipc_rpc::rpc_call_context context;
        context.target = &target;
        context.params = ipc_rpc::rpc_param_reader(std::move(params));
        context.connection = connection_;
        EXPECT_EQ((*function)(context), ipc_rpc::status::success);
        return std::move(context.output);
    }
    // Encodes a 64-bit 0x100, a span of one byte, a 32-bit zero and a 64-bit zero. Nothing in
    // these calls names the fields, so their order and integer widths have to match what write_mem
    // decodes. The single data byte agrees with the 1 that permitted rows expect back.
    static std::vector<std::byte> write_mem_params()
    {
        std::vector<std::byte> params;
        const std::vector<std::byte> data{std::byte{1}};
        ipc_rpc::encode(params, std::uint64_t{0x100});
        ipc_rpc::encode(params, std::span<const std::byte>(data));
        ipc_rpc::encode(params, std::uint32_t{0});
        ipc_rpc::encode(params, std::uint64_t{0});
        return params;
    }
    // T has to be the result type of the method that was called, since the bytes are read as that
    // type, and it must be default constructible, because a value is made first and then filled. A
    // failed decode is recorded as a test failure and the function still returns.
    template <class T>
    static T decoded(std::vector<std::byte> output)
    {
        ipc_rpc::rpc_param_reader reader(std::move(output));
        T value{};
        EXPECT_TRUE(ipc_rpc::decode(reader, value));
        return value;
    }

    ipc_rpc::rpc_function_registrar registrar_;
    std::shared_ptr<gds_service_test::recording_connection> connection_ =
        std::make_shared<gds_service_test::recording_connection>();
};

TEST_F(access_gate_test, a_call_the_rights_do_not_cover_answers_13_in_its_result_and_never_runs)
{
    struct row {
        const char* name;
        access_mode held;
        bool runs;
    };
    // Of the three modes only read is too little for the methods below; write is already enough,
    // so none of them needs exclusive access.
    for (const row& r : {row{"reader", access_mode::read, false}, row{"writer", access_mode::write, true},
                         row{"exclusive", access_mode::write_exclusive, true}}) {
        SCOPED_TRACE(r.name);
        held_device device(r.held);
        const auto written = decoded<std::expected<std::uint64_t, std::error_code>>(
            call<gds_ipc_interface::device_service>(device, "write_mem", write_mem_params()));
        if (r.runs) {
            // An expected equals a plain number only when it holds a value, so an error result
            // fails here as well.
            EXPECT_EQ(written, 1u);
        } else {
            // Asserted because calling error() on a result that holds a value is undefined
            // behaviour.
            ASSERT_FALSE(written.has_value());
            // Comparing with std::errc goes by error condition, so the code need not come from the
            // generic category: EACCES in the system category matches too.
            EXPECT_EQ(written.error(), std::errc::permission_denied);
        }
        // A result of another form carries the refusal in its own way.
        const auto user_id = decoded<std::error_code>(
            call<gds_ipc_interface::device_service>(device, "set_DeviceUserID", [] {
                std::vector<std::byte> params;
                ipc_rpc::encode(params, std::string_view("name"));
                return params;
            }()));
        // Refusal must appear exactly when the row is not meant to run. A permitted call only has
        // to answer something other than permission_denied.
        EXPECT_EQ(user_id == std::errc::permission_denied, !r.runs);
        const auto automatics =
            decoded<std::error_code>(call<gds_ipc_interface::device_service>(device, "send_write_auto_values_cmd", {}));
        EXPECT_EQ(automatics == std::errc::permission_denied, !r.runs);
        // The three calls are write_mem, set_DeviceUserID and send_write_auto_values_cmd. A count
        // of 0 for the reader shows that the refusals came from the gate and not from the device.
        EXPECT_EQ(device.calls, r.runs ? 3 : 0);
    }
}

TEST_F(access_gate_test, an_object_that_reports_no_access_gets_only_what_needs_none)
{
    gds_shared_test::fake_device device; // reports no mode: a device object that never was opened
    const auto read = decoded<std::expected<std::vector<std::byte>, std::error_code>>(
        call<gds_ipc_interface::device_service>(device, "read_mem", [] {
            std::vector<std::byte> params;
            ipc_rpc::encode(params, std::uint64_t{0});
            ipc_rpc::encode(params, std::uint64_t{4});
            ipc_rpc::encode(params, std::uint32_t{0});
            ipc_rpc::encode(params, std::uint64_t{0});
            return params;
        }()));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), std::errc::permission_denied);
    // The error alone could also have come from the device; the untouched counter rules that out.
    EXPECT_EQ(device.calls, 0);

    gds_shared_test::fake_system system;
    // The counterpart to the refusal above: this method needs no rights, so it reaches the fake,
    // which answers true for the entry named present.
    EXPECT_TRUE(decoded<bool>(call<gds_ipc_interface::system_service>(system, "property_store_has_entry", [] {
        std::vector<std::byte> params;
        ipc_rpc::encode(params, std::string_view("present"));
        return params;
    }())));
    EXPECT_EQ(system.calls, 1);
}

TEST(guarded_register, a_register_follows_its_row_and_one_without_a_row_stays_closed)
{
    struct row {
        const char* name;
        client_rights rights;
        bool reads;
        bool writes;
    };
    // Privilege opens nothing here: with mode none the listed register can be neither read nor
    // written. The last row holds the highest mode and privilege together and is still refused,
    // because what counts is that the name has no rule.
    const row rows[] = {
        {"LinkCommandTimeoutRegister", {access_mode::read, false}, true, false},
        {"LinkCommandTimeoutRegister", {access_mode::write, false}, true, true},
        {"LinkCommandTimeoutRegister", {access_mode::none, true}, false, false},
        {"UnlistedRegister", {access_mode::write_exclusive, true}, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        genicam_gen::document_registry_generator generator(0x1000, "Port");
        generator.add_root_category();
        genicam_gen::FloatReg reg;
        // Address, length, type and document are the same in each row, so the name is what tells
        // the unlisted register from the listed one.
        reg.Name = r.name;
        // The node is moved into the generator; from here on the length and the accessors must go
        // to the stored one, not to reg.
        genicam_gen::FloatReg& stored = generator.add(std::move(reg));
        genicam_gen::set_default_length(stored, 4);
        float value = 5.0F;
        const client_rights rights = r.rights;
        // The accessors hold value by reference, so it has to outlive the registry. It does, being
        // declared earlier in the same loop body. The rights are captured by copy and asked for
        // through a callback.
        gds_service::rpc::add_guarded_func_rw<float>(
            generator.register_map(), stored, gds_service::rpc::document_name::device, [rights] { return rights; },
            [&value](float& out) {
                out = value;
                return std::error_code();
            },
            [&value](float in) {
                value = in;
                return std::error_code();
            });
        const auto registry = generator.generate({});
        std::array<std::byte, 4> bytes{};
        const auto read = registry.try_read(0x1000, bytes);
        // The result has two layers. The outer one must hold a value even for a refused access;
        // the inner one tells whether the access went through.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(static_cast<bool>(*read), r.reads);
        // Differs from the initial 5.0F, so the final value shows whether the setter ran.
        const float one = 1.0F;
        std::memcpy(bytes.data(), &one, 4);
        const auto written = registry.try_write(0x1000, bytes);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(static_cast<bool>(*written), r.writes);
        if (!r.writes) {
            EXPECT_EQ(written->error(), std::errc::permission_denied);
        }
        // A refused write must leave the variable at 5.0F, which an error code alone would not
        // prove.
        EXPECT_EQ(value, r.writes ? 1.0F : 5.0F);
    }
}

} // namespace
