// The interface's firmware-update features: their nodes and registers in
// their fixed order, choosing and inspecting a package through the
// registers, the upload's checks and what it sends to the service, the model
// override as product id, and state and progress polling, with a peer of the
// test's own answering as the service over a real socket and shared memory.
#include "u3vdrv_gentl_producer/firmware_update.h"

#include "gds_gentl_producer/ipc_rpc_error_converter.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "gentl_producer/GenApiInterfaceBuilder.h"
#include "genicam_gen/category.h"
#include "genicam_gen/enumeration.h"
#include "genicam_gen/register_nodes.h"
#include "genicam_gen/value_nodes.h"
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/client/client_object_handle.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "ipc_rpc/server/service.h"

#include "firmware_camera/package_builder.h"
#include "support/ipc_rpc/patient_connect.h"
#include "support/ipc_rpc/temp_service_location.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

using GenTL::Error;
using progress_answer = std::expected<gds_ipc_interface::firmware_update_progress, std::error_code>;

// One decoded upload as the peer received it. The handler in upload_peer fills the fields one by
// one from the parameter stream, so a field added here also needs its own decode there, at the
// position where the sender writes it.
struct upload_call {
    std::string device_id;
    std::vector<std::byte> package;
    std::string override_id;
    uint32_t flags = 0;
};

/// The service's interface object as far as uploads go: records each upload
/// call and answers state and progress with what the test sets.
class upload_peer {
public:
    // Registers three handlers that keep a plain this pointer, so the peer must neither move nor
    // die while a service can still call them. The fixture ensures this by declaring the peer
    // before the server and by resetting the server in TearDown.
    explicit upload_peer(ipc_rpc::rpc_function_registrar& registrar)
    {
        // Two kinds of failure stay apart here. Parameters that don't decode make the call itself
        // fail with bad_parameter, while a refusal set by the test travels as encoded output of a
        // call that succeeded. Each decode consumes its part of the stream, so the order device,
        // package, override, flags is part of the contract.
        registrar.add_function("firmware_package_upload", [this](ipc_rpc::rpc_call_context& context) {
            upload_call call;
            if (!ipc_rpc::decode(context.params, call.device_id) || !ipc_rpc::decode(context.params, call.package) ||
                !ipc_rpc::decode(context.params, call.override_id) || !ipc_rpc::decode(context.params, call.flags))
                return ipc_rpc::status::bad_parameter;
            // Decoding fills only a local, so the lock is taken after it and covers just the
            // shared log and the prepared answer.
            std::lock_guard lock(mutex_);
            uploads_.push_back(std::move(call));
            ipc_rpc::encode(context.output, upload_answer);
            return ipc_rpc::status::success;
        });
        // The whole expected is encoded, value or error, so a test can have the service answer
        // with an error code without breaking the call. The device id is logged first, which lets
        // a test check which camera was asked about.
        registrar.add_function("firmware_package_upload_state_info", [this](ipc_rpc::rpc_call_context& context) {
            std::string device;
            if (!ipc_rpc::decode(context.params, device))
                return ipc_rpc::status::bad_parameter;
            std::lock_guard lock(mutex_);
            polled_.push_back(device);
            ipc_rpc::encode(context.output, state_answer);
            return ipc_rpc::status::success;
        });
        // Works like the state handler and logs into the same list, so polled() mixes the devices
        // of state and progress calls in order of arrival.
        registrar.add_function("firmware_package_upload_progress", [this](ipc_rpc::rpc_call_context& context) {
            std::string device;
            if (!ipc_rpc::decode(context.params, device))
                return ipc_rpc::status::bad_parameter;
            std::lock_guard lock(mutex_);
            polled_.push_back(device);
            ipc_rpc::encode(context.output, progress);
            return ipc_rpc::status::success;
        });
    }

    // Returns a copy made under the lock, so the test can inspect it while handlers go on
    // appending. Calls accumulate over a whole test, and the newest one is at the back.
    std::vector<upload_call> uploads()
    {
        std::lock_guard lock(mutex_);
        return uploads_;
    }
    std::vector<std::string> polled()
    {
        std::lock_guard lock(mutex_);
        return polled_;
    }

    // Set by the test before the calls it answers. Under the lock: the calls
    // reach this peer through shared memory mapped twice in this process,
    // which the thread sanitizer cannot see as ordering.
    void set_upload_answer(std::error_code answer)
    {
        std::lock_guard lock(mutex_);
        upload_answer = answer;
    }
    void set_state_answer(std::expected<uint32_t, std::error_code> answer)
    {
        std::lock_guard lock(mutex_);
        state_answer = answer;
    }
    void set_progress(progress_answer answer)
    {
        std::lock_guard lock(mutex_);
        progress = std::move(answer);
    }

private:
    // A default error_code means success, so uploads are accepted until a test sets a refusal.
    std::error_code upload_answer;
    std::expected<uint32_t, std::error_code> state_answer = 0u;
    // Starts as invalid_argument, the answer that the polling test treats as "no record" of an
    // upload for the device. Together with state 0 this makes a fresh peer one that has seen no
    // upload.
    progress_answer progress = std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Guards the three answers and both logs. Handlers and test both go through it, so a new
    // member shared between them needs it too.
    std::mutex mutex_;
    std::vector<upload_call> uploads_;
    std::vector<std::string> polled_;
};

/// The USB3 Vision firmware object with the interface's two answers (the
/// selected device and the service handle) supplied by the test.
class tested_firmware_update final : public u3vdrv::gentl::firmware_update {
public:
    tested_firmware_update() : firmware_update(nullptr) {}

    // An empty optional stands for no device selected. Tests reset it to reach the "No device
    // selected" errors and emplace it again to go on.
    std::optional<GenTL::Producer::DeviceInfo> device;
    ipc_rpc::client_object_handle remote;

protected:
    std::optional<GenTL::Producer::DeviceInfo> selected_device_info() override { return device; }
    // Hands out a reference to the member, so a handle assigned to remote in SetUp or TearDown is
    // the one that later calls get.
    const ipc_rpc::client_object_handle& interface_handle() override { return remote; }
};

// The description goes into the attribute without XML escaping, so names used by tests must not
// contain quotes, ampersands or angle brackets. The id is written in decimal: 0x1234 becomes
// ProductID="4660".
std::string device_type(uint32_t product_id, const std::string& description)
{
    return fmt::format(R"(<DeviceType ProductID="{}" Description="{}"/>)", product_id, description);
}

// The version argument is the complete attribute text with its leading space, because it is pasted
// directly behind the tag name. Passing "" therefore yields a manifest with no version attribute
// at all, not one with an empty version.
std::string manifest_with(const std::string& device_types, const char* version = R"( FirmwareVersion="17")")
{
    return fmt::format("<FirmwarePackage{}><DeviceTypes>{}</DeviceTypes></FirmwarePackage>", version, device_types);
}

// The map's first address. It is not zero, which lets address_of use 0 for "no address" without
// clashing with a real register.
constexpr uint64_t interface_start = 0x10000;

// Joins a real service, a client connection and the feature object under test in one process.
// Tests act as a GenTL consumer would: they look up a register's address by node name, read or
// write it through the map, and then ask the peer what arrived.
class firmware_update_features : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gds_producer::register_ipc_rpc_error_converter(); }

    void SetUp() override
    {
        // The service has to listen before the client can connect. Its functions are already
        // registered by then, since the peer filled the registrar while the fixture's members were
        // constructed. A failing ASSERT leaves SetUp at once and the test body is skipped, but
        // TearDown still runs.
        server = std::make_unique<ipc_rpc::server::service>();
        ASSERT_EQ(server->start(location.id(), registrar), std::error_code());
        auto connected = ipc_rpc_test::connect_patiently(client, "firmware test", location.id(),
                                                         client_registrar.tables(), nullptr, nullptr);
        ASSERT_TRUE(connected.has_value()) << connected.error().message();
        connection = *connected;
        // Object 0 names the peer's global functions.
        firmware.remote = ipc_rpc::client_object_handle(connection, 0);
        firmware.device.emplace();
        firmware.device->id = "camera-7";

        // The seed does not change from one test to the next, so tests share this folder name.
        // Removing the folder before creating it clears what an earlier test or an aborted run
        // left behind.
        folder = std::filesystem::path(::testing::TempDir()) /
                 fmt::format("firmware_update_{}", ::testing::UnitTest::GetInstance()->random_seed());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        build();
    }

    void TearDown() override
    {
        // Goes from user to provider: the handle lets go of the connection, the connection is
        // dropped, then the server stops. In the test that has already destroyed the server, the
        // reset acts on a null pointer and does nothing.
        firmware.remote = {};
        connection.reset();
        server.reset();
        std::filesystem::remove_all(folder);
    }

    void build()
    {
        const auto& reference = GenTL::Producer::Util::reference_document_text(GenTL::Producer::Util::ModuleKind::Interface);
        builder.emplace(map, reference.text, reference.size, "InterfacePort",
                        GenTL::Producer::Util::DocumentIdentity{"Vendor", "Model", "Interface"});
        auto& document = builder->document();
        // What the interface's own description holds before these features.
        genicam_gen::Integer selector;
        selector.Name = "DeviceSelector";
        selector.pSelected.push_back({"DeviceID"});
        document.add(std::move(selector));
        genicam_gen::String device_id;
        device_id.Name = "DeviceID";
        // The same availability name is later expected on the four firmware features that depend
        // on the selected device.
        device_id.pIsAvailable.name = "DeviceIDAvailable";
        document.add(std::move(device_id));
        genicam_gen::Category enumeration;
        enumeration.Name = "DeviceEnumeration";
        enumeration.add_feature({"DeviceSelector"});
        document.add(std::move(enumeration));
        firmware.build_genicam_document_firmwareupdate(*builder);
    }

    // Visits the node's variant and yields the first address of records derived from
    // register_base. Plain features and registers without an address give 0, which the order test
    // relies on to skip them. An unknown name also gives 0 but marks the test as failed, so a
    // misspelt name cannot pass unnoticed.
    uint64_t address_of(std::string_view name)
    {
        auto* node = builder->document().find_node(name);
        if (node == nullptr) {
            ADD_FAILURE() << "no register " << name;
            return 0;
        }
        return std::visit(
            [](const auto& record) -> uint64_t {
                if constexpr (std::is_base_of_v<genicam_gen::register_base, std::decay_t<decltype(record)>>)
                    return record.Address.empty() ? 0 : static_cast<uint64_t>(record.Address.front());
                else
                    return 0;
            },
            *node);
    }

    // Sends exactly the characters of the view, with no terminator added. Embedded NUL bytes
    // therefore reach the register, and an empty text is a write of size zero, which the tests use
    // to clear the model override.
    Error write_text(std::string_view reg, std::string_view text)
    {
        size_t size = text.size();
        return map.write(address_of(reg), text.data(), &size);
    }
    // Cuts the text at the first NUL, or at the size the read reported if there is none. A failed
    // read comes back as text: the message "Connection was closed" becomes "<failed Connection was
    // closed>", so a comparison with the expected text fails and shows the cause.
    std::string read_text(std::string_view reg)
    {
        std::array<char, 2048> buffer{};
        size_t size = buffer.size();
        const Error result = map.read(address_of(reg), buffer.data(), &size);
        if (result.failed())
            return "<failed " + result.message + ">";
        return std::string(buffer.data(), strnlen(buffer.data(), size));
    }
    // T sets the number of bytes asked for, so it has to fit the register: bool for the lock, 32
    // bits for the state, 64 bits for the percentage. Comparing the result directly with a value
    // is false when it holds an error, so such an EXPECT_EQ also checks that the read succeeded.
    template <typename T>
    GenTL::Expected<T> read_number(std::string_view reg)
    {
        T value{};
        size_t size = sizeof value;
        const Error result = map.read(address_of(reg), &value, &size);
        if (result.failed())
            return std::unexpected(result);
        return value;
    }
    // Callers name T explicitly, because a bare literal such as 1 would be deduced as int and
    // write four bytes even to a 64-bit register.
    template <typename T>
    Error write_number(std::string_view reg, T value)
    {
        size_t size = sizeof value;
        return map.write(address_of(reg), &value, &size);
    }

    std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const auto path = folder / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // file is complete on disk before the path is returned to a caller that hands it to the
        // feature.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // Builds a zip archive whose one member is manifest.xml, and returns the path to write to the
    // package register.
    std::string package_file(const std::string& name, const std::string& manifest)
    {
        return write_file(name, firmware_camera::make_package(firmware_camera::archive_format::zip,
                                                              {firmware_camera::text_member("manifest.xml", manifest)}));
    }

    // Declaration order carries meaning from here on. The registrar must exist before the peer
    // registers into it, and since members are destroyed in reverse, the server goes before the
    // peer whose handlers it calls.
    ipc_rpc_test::temp_service_location location;
    ipc_rpc::rpc_function_registrar registrar;
    // Stays empty: the client offers no functions of its own, but connecting takes a set of
    // tables.
    ipc_rpc::rpc_function_registrar client_registrar;
    upload_peer peer{registrar};
    std::unique_ptr<ipc_rpc::server::service> server;
    ipc_rpc::client::client_instance client;
    std::shared_ptr<ipc_rpc::rpc_connection_client> connection;
    std::filesystem::path folder;
    GenTL::Producer::Util::RegisterMap map{interface_start};
    // An optional because the builder is created in build(), once the map it works on exists.
    std::optional<GenTL::Producer::Util::GenApiInterfaceBuilder> builder;
    tested_firmware_update firmware;
};

TEST_F(firmware_update_features, nodes_and_registers_come_in_their_fixed_order)
{
    const std::string text = builder->document().serialize({});
    // Registers and features are interleaved, with a feature listed after the registers created
    // for it. The two categories come last because they refer to the features above them.
    const char* in_order[] = {
        "FirmwareUpdatePackageFile_Register", "FirmwareUpdatePackageFile", "FirmwareUpdate_UploadLockedRegister",
        "FirmwarePackageVersion_Register", "FirmwarePackageVersion", "FirmwarePackageModels_Register",
        "FirmwarePackageModels", "FirmwarePackageModelsSelector_Value_Register",
        "FirmwarePackageModelsSelector_Max_Register", "FirmwarePackageModelsSelector",
        "FirmwareUpdateModelOverride_Register", "FirmwareUpdateModelOverride", "FirmwareUpdateUpload_Register",
        "FirmwareUpdateUpload", "FirmwareUpdate_ProgressRegister", "FirmwareUpdateProgress",
        "FirmwareUpdateProgressPercent_Register", "FirmwareUpdateProgressPercent", "FirmwareUpdate_StateRegister",
        "FirmwareUpdateState", "FirmwareUpdatePackage", "FirmwareUpdate"};
    size_t previous_position = 0;
    uint64_t previous_address = 0;
    for (const char* name : in_order) {
        SCOPED_TRACE(name);
        // The closing quote is part of the search text, so "FirmwareUpdatePackageFile" does not
        // match the longer name "FirmwareUpdatePackageFile_Register" that stands before it.
        const size_t position = text.find(fmt::format("Name=\"{}\"", name));
        ASSERT_NE(position, std::string::npos);
        EXPECT_GT(position, previous_position);
        previous_position = position;
        const uint64_t address = address_of(name);
        // Features and categories have no address of their own. They are skipped, and the
        // comparison runs from one register to the next.
        if (address != 0) {
            EXPECT_GT(address, previous_address) << "registers take addresses in creation order";
            previous_address = address;
        }
    }
    // Rising addresses alone would allow a gap at the front, so this pins the first firmware
    // register to the very start of the map.
    EXPECT_EQ(address_of("FirmwareUpdatePackageFile_Register"), interface_start);

    auto& document = builder->document();
    using list = std::vector<std::string>;
    const auto names = [](const genicam_gen::link_list& links) {
        list out;
        for (const auto& link : links)
            out.push_back(link.name);
        return out;
    };
    const auto category = [&](const char* name) {
        const auto* found = document.find<genicam_gen::Category>(name);
        // A missing category gives a list that equals none of the expected ones, so the comparison
        // reports it instead of a null pointer being followed.
        return found ? names(found->pFeature) : list{"<missing>"};
    };
    EXPECT_EQ(category("FirmwareUpdatePackage"),
              (list{"FirmwareUpdatePackageFile", "FirmwarePackageVersion", "FirmwarePackageModelsSelector",
                    "FirmwarePackageModels"}));
    EXPECT_EQ(category("FirmwareUpdate"),
              (list{"FirmwareUpdatePackage", "FirmwareUpdateState", "FirmwareUpdateProgressPercent",
                    "FirmwareUpdateProgress", "FirmwareUpdateModelOverride", "FirmwareUpdateUpload"}));
    EXPECT_EQ(category("DeviceEnumeration"), (list{"DeviceSelector", "FirmwareUpdate"}));
    const auto* selector = document.find<genicam_gen::Integer>("DeviceSelector");
    ASSERT_NE(selector, nullptr);
    // DeviceID was put there by build(). The firmware features must be appended behind it, not
    // replace it.
    EXPECT_EQ(names(selector->pSelected),
              (list{"DeviceID", "FirmwareUpdateUpload", "FirmwareUpdateProgress", "FirmwareUpdateProgressPercent",
                    "FirmwareUpdateState"}));
    for (const char* name : {"FirmwareUpdateUpload", "FirmwareUpdateProgress", "FirmwareUpdateProgressPercent",
                             "FirmwareUpdateState"}) {
        const auto* node = document.find_node_base(name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(node->pIsAvailable.name, "DeviceIDAvailable") << name;
    }
    // This list differs from the one above in its first entry: for the upload the event id sits on
    // the register, whereas for the other three it sits on the feature node.
    for (const char* name : {"FirmwareUpdateUpload_Register", "FirmwareUpdateProgress",
                             "FirmwareUpdateProgressPercent", "FirmwareUpdateState"}) {
        const auto* node = document.find_node_base(name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(node->EventID, gds_producer::firmware_progress_event_id) << name;
    }
    // The lock register reads true while no package is chosen, so the link checked here is what
    // makes the command unavailable to a consumer until then.
    const auto* command = document.find<genicam_gen::Command>("FirmwareUpdateUpload");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->pIsLocked.name, "FirmwareUpdate_UploadLockedRegister");
    const auto* state = document.find<genicam_gen::Enumeration>("FirmwareUpdateState");
    ASSERT_NE(state, nullptr);
    const auto& entries = state->EnumEntries;
    ASSERT_EQ(entries.size(), 7u);
    // Each entry's value must equal its position, 0 to 6, because the state register delivers the
    // service's number unchanged and the enumeration gives it its name.
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].Value, static_cast<int64_t>(i)) << entries[i].Name;
    EXPECT_EQ(entries[5].DisplayName, "Error Model Not Supported By Package");
}

TEST_F(firmware_update_features, choosing_and_inspecting_a_package)
{
    EXPECT_EQ(read_number<bool>("FirmwareUpdate_UploadLockedRegister"), true);
    const std::string two_models =
        package_file("two.zip", manifest_with(device_type(0x1234, "Alpha") + device_type(7, "Beta")));
    ASSERT_EQ(write_text("FirmwareUpdatePackageFile_Register", two_models).code, 0);
    EXPECT_EQ(read_text("FirmwareUpdatePackageFile_Register"), two_models);
    EXPECT_EQ(read_number<bool>("FirmwareUpdate_UploadLockedRegister"), false);
    EXPECT_EQ(read_text("FirmwarePackageVersion_Register"), "17");
    // The maximum is the last valid index and not the count, so two models give 1.
    EXPECT_EQ(read_number<uint64_t>("FirmwarePackageModelsSelector_Max_Register"), 1u);
    EXPECT_EQ(read_text("FirmwarePackageModels_Register"), "Alpha");
    ASSERT_EQ(write_number<uint64_t>("FirmwarePackageModelsSelector_Value_Register", 1).code, 0);
    EXPECT_EQ(read_text("FirmwarePackageModels_Register"), "Beta");
    ASSERT_EQ(write_number<uint64_t>("FirmwarePackageModelsSelector_Value_Register", 5).code, 0)
        << "stored without a range test";
    EXPECT_EQ(read_text("FirmwarePackageModels_Register"), "") << "an index beyond the models reads empty";

    // Refused writes leave the chosen package, its version and models in force.
    const std::string not_an_archive = write_file("plain.bin", {1, 2, 3, 4});
    // Four bytes that exist as a regular file but form no archive, so this case gets past the file
    // lookup and fails on opening. The table goes one stage deeper with each kind of refusal: not
    // found (a folder counts as not found), not an archive, and an archive whose manifest lacks
    // the version.
    const struct {
        std::string path;
        int32_t code;
        std::string message;
    } refused[] = {
        {(folder / "missing.zip").string(), GenTL::GC_ERR_INVALID_PARAMETER,
         fmt::format("Failed to find file '{}'", (folder / "missing.zip").string())},
        {folder.string(), GenTL::GC_ERR_INVALID_PARAMETER, fmt::format("Failed to find file '{}'", folder.string())},
        {not_an_archive, GenTL::GC_ERR_ERROR, fmt::format("Failed to open '{}'", not_an_archive)},
        {package_file("no_version.zip", manifest_with(device_type(1, "A"), "")), GenTL::GC_ERR_ERROR,
         "manifest.xml missing version info"},
    };
    for (const auto& each : refused) {
        SCOPED_TRACE(each.path);
        const Error result = write_text("FirmwareUpdatePackageFile_Register", each.path);
        EXPECT_EQ(result.code, each.code);
        EXPECT_EQ(result.message, each.message);
        EXPECT_EQ(read_text("FirmwareUpdatePackageFile_Register"), two_models);
        EXPECT_EQ(read_text("FirmwarePackageVersion_Register"), "17");
        EXPECT_EQ(read_number<uint64_t>("FirmwarePackageModelsSelector_Max_Register"), 1u);
    }

    // A new package resets the selector; one without models reads as none.
    const std::string no_models = package_file("none.zip", manifest_with(""));
    // The selector still holds 5 from above, so reading 0 afterwards shows a real reset. With no
    // models the unsigned maximum is 0 as well, and only the empty model text tells that there is
    // nothing to select.
    ASSERT_EQ(write_text("FirmwareUpdatePackageFile_Register", no_models).code, 0);
    EXPECT_EQ(read_number<uint64_t>("FirmwarePackageModelsSelector_Value_Register"), 0u);
    EXPECT_EQ(read_number<uint64_t>("FirmwarePackageModelsSelector_Max_Register"), 0u);
    EXPECT_EQ(read_text("FirmwarePackageModels_Register"), "");

    // A path followed by NUL bytes names the same file; an all-NUL text clears.
    ASSERT_EQ(write_text("FirmwareUpdatePackageFile_Register", two_models + std::string(3, '\0') + "junk").code, 0);
    EXPECT_EQ(read_text("FirmwareUpdatePackageFile_Register"), two_models);
    ASSERT_EQ(write_text("FirmwareUpdatePackageFile_Register", std::string(4, '\0')).code, 0);
    EXPECT_EQ(read_text("FirmwareUpdatePackageFile_Register"), "");
    EXPECT_EQ(read_text("FirmwarePackageVersion_Register"), "");
    EXPECT_EQ(read_text("FirmwarePackageModels_Register"), "") << "the package is dropped";
    EXPECT_EQ(read_number<bool>("FirmwareUpdate_UploadLockedRegister"), true);
}

// Meets one condition at a time, so that each upload fails at the next check: package, device,
// model override, then reading the file. Swapping two checks in the feature would change the
// message at one of these steps.
TEST_F(firmware_update_features, upload_checks_come_before_any_call_to_the_service)
{
    const std::string package =
        package_file("p.zip", manifest_with(device_type(0x1234, "Alpha") + device_type(9, "Alpha")));
    const Error no_package = write_number<uint32_t>("FirmwareUpdateUpload_Register", 1);
    EXPECT_EQ(no_package.code, GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(no_package.message, "No firmware package to upload specified.");

    ASSERT_EQ(write_text("FirmwareUpdatePackageFile_Register", package).code, 0);
    firmware.device.reset();
    const Error no_device = write_number<uint32_t>("FirmwareUpdateUpload_Register", 1);
    EXPECT_EQ(no_device.code, GenTL::GC_ERR_INVALID_INDEX);
    EXPECT_EQ(no_device.message, "No device selected to upload firmware package to.");
    firmware.device.emplace();
    firmware.device->id = "camera-7";

    // Differs from the manifest's "Alpha" only in case, which shows that the override must match
    // exactly.
    ASSERT_EQ(write_text("FirmwareUpdateModelOverride_Register", "alpha").code, 0);
    const Error wrong_case = write_number<uint32_t>("FirmwareUpdateUpload_Register", 1);
    EXPECT_EQ(wrong_case.code, GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(wrong_case.message, "Failed to validate model override 'alpha'.");

    // The package was accepted while its file existed, and removing it now shows that the upload
    // reads the file again. The override is cleared as well, since the leftover "alpha" would fail
    // first and hide this error.
    std::filesystem::remove(package);
    ASSERT_EQ(write_text("FirmwareUpdateModelOverride_Register", "").code, 0);
    const Error unreadable = write_number<uint32_t>("FirmwareUpdateUpload_Register", 1);
    EXPECT_EQ(unreadable.code, GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(unreadable.message, fmt::format("Could not open package file '{}'.", package));

    EXPECT_TRUE(peer.uploads().empty());
}

TEST_F(firmware_update_features, upload_sends_the_package_the_device_and_the_override_as_product_id)
{
    const std::string package = package_file(
        "p.zip", manifest_with(device_type(0x1234, "Alpha") + device_type(9, "Alpha") + device_type(70000, "Big") +
                               device_type(0, "Zero")));
    ASSERT_EQ(write_text("FirmwareUpdatePackageFile_Register", package).code, 0);
    std::ifstream in(package, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());

    // The override written (NUL bytes around it are dropped) and the id sent.
    const struct {
        std::string written;
        std::string stored;
        std::string sent;
    } cases[] = {
        {"", "", ""},
        {std::string("\0\0Alpha\0", 8), "Alpha", "4660"}, // the first of two equal names
        {"Big", "Big", "70000"},                         // the service judges the range
        {"Zero", "Zero", "0"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.stored);
        ASSERT_EQ(write_text("FirmwareUpdateModelOverride_Register", each.written).code, 0);
        EXPECT_EQ(read_text("FirmwareUpdateModelOverride_Register"), each.stored);
        ASSERT_EQ(write_number<uint32_t>("FirmwareUpdateUpload_Register", 1).code, 0);
        // The log keeps the uploads of earlier cases too, so the call just made is the last one.
        const auto calls = peer.uploads();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().device_id, "camera-7");
        EXPECT_EQ(calls.back().package, bytes);
        EXPECT_EQ(calls.back().override_id, each.sent);
        EXPECT_EQ(calls.back().flags, 0u);
    }

    // The service's refusals reach the consumer converted: an upload already
    // under way holds the camera.
    const struct {
        std::error_code answer;
        int32_t code;
    } refusals[] = {
        {std::make_error_code(std::errc::device_or_resource_busy), GenTL::GC_ERR_RESOURCE_IN_USE},
        {std::make_error_code(std::errc::invalid_argument), GenTL::GC_ERR_INVALID_PARAMETER},
    };
    // The write returns the service's own answer, so it waits for the call to finish. The package,
    // the device and the last override, "Zero", are still in force, and the refusal is the only
    // thing that changes.
    for (const auto& each : refusals) {
        peer.set_upload_answer(each.answer);
        EXPECT_EQ(write_number<uint32_t>("FirmwareUpdateUpload_Register", 1).code, each.code) << each.answer.message();
    }
}

TEST_F(firmware_update_features, state_and_progress_as_the_service_answers_them)
{
    // Each row sets both answers and lists what four registers make of them. A progress of
    // 0xFFFFFFFF, taken as a signed 32-bit number, must arrive as -1 in the 64-bit percentage. An
    // invalid_argument for progress reads as an empty message and 0 percent, not as a failure. The
    // command register reads 1 only in the rows with state 1 and 0 for states 0, 2 and 4.
    const struct {
        const char* what;
        std::expected<uint32_t, std::error_code> state;
        progress_answer progress;
        uint32_t expected_state;
        std::string expected_message;
        int64_t expected_percent;
        uint32_t command_reads;
    } cases[] = {
        {"no record", 0u, std::unexpected(std::make_error_code(std::errc::invalid_argument)), 0, "", 0, 0},
        {"just accepted", 1u, gds_ipc_interface::firmware_update_progress{"", 0xFFFFFFFFu}, 1, "", -1, 1},
        {"running", 1u, gds_ipc_interface::firmware_update_progress{"Writing flash", 40}, 1, "Writing flash", 40, 1},
        {"done", 2u, gds_ipc_interface::firmware_update_progress{"Success", 100}, 2, "Success", 100, 0},
        {"failed", 4u, gds_ipc_interface::firmware_update_progress{"Failed to parse package_data (len=3)", 100}, 4,
         "Failed to parse package_data (len=3)", 100, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        peer.set_state_answer(each.state);
        peer.set_progress(each.progress);
        EXPECT_EQ(read_number<uint32_t>("FirmwareUpdate_StateRegister"), each.expected_state);
        EXPECT_EQ(read_text("FirmwareUpdate_ProgressRegister"), each.expected_message);
        EXPECT_EQ(read_number<int64_t>("FirmwareUpdateProgressPercent_Register"), each.expected_percent);
        EXPECT_EQ(read_number<uint32_t>("FirmwareUpdateUpload_Register"), each.command_reads);
    }
    // Covers state and progress calls alike, so every poll made so far must have named the
    // selected device.
    for (const auto& device : peer.polled())
        EXPECT_EQ(device, "camera-7");

    // Any other answer of the service is an error, not an empty record.
    peer.set_progress(std::unexpected(std::make_error_code(std::errc::permission_denied)));
    EXPECT_EQ(read_number<int64_t>("FirmwareUpdateProgressPercent_Register").error().code,
              GenTL::GC_ERR_ACCESS_DENIED);
    peer.set_state_answer(std::unexpected(std::make_error_code(std::errc::permission_denied)));
    EXPECT_EQ(read_number<uint32_t>("FirmwareUpdate_StateRegister").error().code, GenTL::GC_ERR_ACCESS_DENIED);

    firmware.device.reset();
    for (const char* reg :
         {"FirmwareUpdate_StateRegister", "FirmwareUpdate_ProgressRegister", "FirmwareUpdateProgressPercent_Register"}) {
        std::array<char, 8> buffer{};
        // The state is read at its own width of four bytes and the other two with the full eight,
        // so the reads fail for want of a device and not because of their size.
        size_t size = reg == std::string_view("FirmwareUpdate_StateRegister") ? 4 : 8;
        const Error result = map.read(address_of(reg), buffer.data(), &size);
        EXPECT_EQ(result.code, GenTL::GC_ERR_INVALID_INDEX) << reg;
        EXPECT_EQ(result.message, "No device selected to get the firmware upload state.") << reg;
    }
    // At this point no device is selected and the peer would answer the state with an error, yet
    // the command still reads as not running.
    EXPECT_EQ(read_number<uint32_t>("FirmwareUpdateUpload_Register"), 0u) << "the command's register never fails";
}

TEST_F(firmware_update_features, a_lost_service_is_an_error_and_never_reads_as_not_started)
{
    // State 1 is set before the service goes away. If that answer still got through, the command's
    // register would read 1, so the 0 at the end has to come from the failed poll.
    peer.set_state_answer(1u);
    // Destroys the service while the client keeps its connection and handle, so the reads below
    // run into a closed connection and not a missing one.
    server.reset();
    const auto state = read_number<uint32_t>("FirmwareUpdate_StateRegister");
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().code, GenTL::GC_ERR_IO);
    EXPECT_EQ(state.error().message, "Connection was closed");
    const auto percent = read_number<int64_t>("FirmwareUpdateProgressPercent_Register");
    ASSERT_FALSE(percent.has_value());
    EXPECT_EQ(percent.error().code, GenTL::GC_ERR_IO);
    EXPECT_EQ(read_text("FirmwareUpdate_ProgressRegister"), "<failed Connection was closed>");
    // The same lost connection that makes state, percentage and message fail reads as 0 here,
    // because the command's register turns a failed poll into "not running".
    EXPECT_EQ(read_number<uint32_t>("FirmwareUpdateUpload_Register"), 0u);
}

} // namespace
