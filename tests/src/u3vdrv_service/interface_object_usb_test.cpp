// The remote interface object of the real service among emulated cameras:
// its notification ids, the bus's devices (a list that waits for a silent
// camera's name holds up no other call), the refusals of open_device and
// the device functions, and the discovery switch that every client's
// interface object of one bus shares.
#include "service_usb_fixture.h"

#include "gds_service/device_property_block.h"
#include "genicam_parser/genicam_error_category.h"
#include "ipc_rpc/shared_memory_region.h"
#include "usb_camera/camera.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace service_usb_test;

// A one-byte register that reads 1 while discovery is on and 0 while it is off. Only this exact
// address with a length of one byte is accepted by the reads below.
constexpr std::uint64_t discover_register = 0x400000000000;
// First byte of the interface's GenICam document, four bytes above the switch. The three bytes
// between the two belong to neither, and the tests use them as unmapped addresses.
constexpr std::uint64_t xml_address = 0x400000000004;

// Opens the same bus twice over one connection. The two handles and the four notification ids have
// to differ, while the camera list has to be the same through either object.
TEST_F(interface_object_usb_test, two_objects_of_one_bus_have_their_own_ids_and_list_the_camera)
{
    const std::uint64_t first = open_interface();
    const std::uint64_t second = open_interface();
    // A handle of 0 stands for a failed open, so both are checked before a call is made on them.
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);

    using info = gds_ipc_interface::interface_service_info;
    const auto a = client_->call_as<info>(first, "get_interface_service_info");
    const auto b = client_->call_as<info>(second, "get_interface_service_info");
    ASSERT_TRUE(a.has_value() && b.has_value());
    // Compared pairwise, six pairs in all, so a clash is caught both within one object and between
    // the two. The trace prints the two indexes: "1 3" would mean that both event ids are equal.
    const std::uint64_t ids[] = {a->device_list_notification_id, a->event_notification_id,
                                 b->device_list_notification_id, b->event_notification_id};
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j)
            EXPECT_NE(ids[i], ids[j]) << i << " " << j;

    // The list is asserted to hold exactly one entry before front() is used, and the service's
    // output is printed if it does not.
    const device_list listed = devices(first, 1);
    ASSERT_EQ(listed.size(), 1u) << program_->standard_output();
    EXPECT_EQ(listed.front().tl_type, "U3V");
    EXPECT_EQ(devices(second, 1), listed);

    using dyn_result = std::expected<gds_ipc_interface::device_dyn_info, std::error_code>;
    // Results come in two layers: the outer one says whether the call itself went through, the
    // inner one carries the service's answer or its error code. Both are checked before the value
    // is reached with two dereferences.
    const auto known = client_->call_as<dyn_result>(first, "get_device_dyn_info", std::string_view(listed.front().id));
    ASSERT_TRUE(known.has_value() && known->has_value());
    EXPECT_TRUE((*known)->access_owner.empty());
    // The call succeeds and the refusal is inside it: an id that is not on the bus gives
    // invalid_argument in the inner result, not a failed call.
    const auto unknown = client_->call_as<dyn_result>(first, "get_device_dyn_info", std::string_view("nothing"));
    ASSERT_TRUE(unknown.has_value());
    ASSERT_FALSE(unknown->has_value());
    EXPECT_EQ(unknown->error(), std::errc::invalid_argument);

    const auto messages = client_->call_as<std::vector<gds_ipc_interface::device_event_entry>>(first,
                                                                                               "get_event_messages");
    ASSERT_TRUE(messages.has_value());
    EXPECT_TRUE(messages->empty());
}

// Each refused call has to come back as an ordinary answer with an error code, and must leave the
// camera unopened.
TEST_F(interface_object_usb_test, refusals_of_open_device_and_the_device_functions)
{
    const std::uint64_t interface = open_interface();
    const device_list listed = devices(interface, 1);
    ASSERT_EQ(listed.size(), 1u) << program_->standard_output();
    // A view into the string held by the list, so the list has to outlive each use of the id
    // below.
    const std::string_view id = listed.front().id;

    struct open_case {
        std::string_view device;
        std::uint32_t mode;
    };
    // The first three cases pair a real camera with modes outside 1 to 3. The last two use valid
    // modes, 1 and 3, so only the unknown or empty device name can be what is refused.
    for (const open_case& c : {open_case{id, 0}, open_case{id, 4}, open_case{id, 0xFFFFFFFF},
                               open_case{"no such device", 1}, open_case{"", 3}}) {
        SCOPED_TRACE(std::string(c.device) + " mode " + std::to_string(c.mode));
        const auto opened = client_->call_as<handle_result>(interface, "open_device", c.device, c.mode);
        ASSERT_TRUE(opened.has_value());
        ASSERT_FALSE(opened->has_value());
        EXPECT_EQ(opened->error(), std::errc::invalid_argument);
    }
    // A refused open leaves the device's access as it was.
    using dyn_result = std::expected<gds_ipc_interface::device_dyn_info, std::error_code>;
    const auto dyn = client_->call_as<dyn_result>(interface, "get_device_dyn_info", id);
    ASSERT_TRUE(dyn.has_value() && dyn->has_value());
    EXPECT_TRUE((*dyn)->access_owner.empty());

    struct function_case {
        std::string_view device;
        std::string_view function;
    };
    // One argument is wrong at a time: a real camera with an unknown or empty function, then a
    // function name that is known elsewhere in these tests with a camera that does not exist.
    for (const function_case& c : {function_case{id, "format-disk"}, function_case{id, ""},
                                   function_case{"no such device", "device-reset"}}) {
        SCOPED_TRACE(std::string(c.device) + " " + std::string(c.function));
        const auto result = client_->call_as<std::error_code>(interface, "execute_device_function", c.device,
                                                              c.function);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, std::errc::invalid_argument);
    }

    // The argument types are spelled out since a bare 1 would be passed as an int. The values are
    // arbitrary: the answer expected is that the operation is not supported on this bus, not that
    // an argument is bad.
    const auto force_ip = client_->call_as<std::error_code>(interface, "send_force_ip", std::uint64_t{1},
                                                            std::uint32_t{2}, std::uint32_t{3}, std::uint32_t{4});
    ASSERT_TRUE(force_ip.has_value());
    EXPECT_EQ(*force_ip, std::errc::operation_not_supported);
    const auto action = client_->call_as<std::error_code>(interface, "send_action_cmd", std::uint32_t{1},
                                                          std::uint32_t{2}, std::uint32_t{3}, true, std::int64_t{-1},
                                                          std::uint32_t{0}, std::uint32_t{0});
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(*action, std::errc::operation_not_supported);
}

// Reads and writes go through both interface objects in turn, so a switch kept per object would
// fail the last checks. The reads of the untouched state have to come before the first write.
TEST_F(interface_object_usb_test, the_discovery_switch_is_the_buses_and_served_through_the_document)
{
    const std::uint64_t first = open_interface();
    const std::uint64_t second = open_interface();
    const auto text = client_->call_as<std::string>(first, "genicam_document");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(client_->call_as<std::string>(second, "genicam_document"), text);
    EXPECT_NE(text->find("DiscoverEnable"), std::string::npos);
    EXPECT_NE(text->find("InterfaceControl"), std::string::npos);

    // Asks for 100 bytes more than the document has. The read must stop at the end and return
    // exactly the text, without padding and without an error for the excess.
    const bytes_result served = read(first, xml_address, text->size() + 100);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(served->data()), served->size()), *text);

    // The switch reads as on before anything has written to it.
    const bytes_result on = read(first, discover_register, 1);
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(*on, std::vector<std::byte>{std::byte{1}});

    // The address is right and the length is wrong, which is reported as a bad parameter. The
    // wrong addresses below give a different error.
    EXPECT_EQ(read(first, discover_register, 2).error(),
              GenICam::make_error_code(GenICam::errors::invalid_parameter));
    // Offsets 1 and 3 lie in the gap between the switch and the document, which starts at offset
    // 4; the last address is the byte just below the switch.
    for (const std::uint64_t gap : {discover_register + 1, discover_register + 3, discover_register - 1})
        EXPECT_EQ(read(first, gap, 1).error(), GenICam::make_error_code(GenICam::errors::invalid_address)) << gap;
    // The document's address is valid but read-only, so the write is denied rather than answered
    // as an invalid address.
    EXPECT_EQ(write(first, xml_address, {std::byte{0}}).error(),
              GenICam::make_error_code(GenICam::errors::access_denied));

    // One client's write is what the other client's object reads.
    EXPECT_EQ(write(first, discover_register, {std::byte{0}}), count_result(1));
    EXPECT_EQ(read(second, discover_register, 1), bytes_result(std::vector<std::byte>{std::byte{0}}));
    // A value other than 0 and 1 is accepted and stored as plain on: 7 goes in and 1 is read back.
    // It also leaves discovery switched on at the end of the test.
    EXPECT_EQ(write(second, discover_register, {std::byte{7}}), count_result(1));
    EXPECT_EQ(read(first, discover_register, 1), bytes_result(std::vector<std::byte>{std::byte{1}}));
}

// Two clients share one camera, the first as reader (mode 1), the second as writer (mode 2), with
// exclusive access (mode 3) tried before and after. The steps depend on their order, because each
// open or close changes what the next call is allowed to do.
TEST_F(interface_object_usb_test, open_device_holds_the_camera_and_hands_its_property_block_to_that_client_alone)
{
    const std::uint64_t interface = open_interface();
    const device_list listed = devices(interface, 1);
    ASSERT_EQ(listed.size(), 1u) << program_->standard_output();
    const std::string_view id = listed.front().id;

    // A separate connection with its own service instance and interface handle, so the service
    // sees a different client and not a second handle of the first one.
    second_client other(sandbox_);
    ASSERT_TRUE(other.client.connected());
    const auto other_system = other.client.create_service_instance();
    ASSERT_TRUE(other_system.has_value());
    const auto other_opened =
        other.client.call_as<handle_result>(*other_system, "open_interface", std::string_view(adapter_id_));
    ASSERT_TRUE(other_opened.has_value() && other_opened->has_value());
    other.interface = **other_opened;

    // The first client reads; the camera is opened for it.
    const auto reader = client_->call_as<handle_result>(interface, "open_device", id, std::uint32_t{1});
    ASSERT_TRUE(reader.has_value() && reader->has_value()) << program_->standard_output();
    const auto info = client_->call_as<gds_ipc_interface::device_service_info>(**reader, "get_device_service_info");
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(info->device_lost_notification_id, info->event_notification_id);
    ASSERT_FALSE(info->property_block_name.empty());
    // The block's name is a decimal number, the token under which the descriptor is handed over.
    // std::stoull throws on text without a number, hence the check for an empty name first.
    const std::uint64_t block_token = std::stoull(info->property_block_name);

    // Exclusive access is refused while the first client holds the camera;
    // reading alongside it is not.
    const auto exclusive = other.client.call_as<handle_result>(other.interface, "open_device", id, std::uint32_t{3});
    ASSERT_TRUE(exclusive.has_value());
    ASSERT_FALSE(exclusive->has_value());
    EXPECT_EQ(exclusive->error(), std::errc::permission_denied);
    // A client that does not hold the camera was handed nothing (tokens
    // count per connection, so it would find the first client's number).
    EXPECT_FALSE(other.client.take_handed_object(block_token).has_value());
    // This open has to follow the check above: once the second client holds the camera it is
    // handed a block of its own, and its token may be the same number.
    const auto writer = other.client.call_as<handle_result>(other.interface, "open_device", id, std::uint32_t{2});
    ASSERT_TRUE(writer.has_value() && writer->has_value());

    // Each holder maps a copy of the camera's block.
    auto descriptor = client_->take_handed_object(block_token);
    ASSERT_TRUE(descriptor.has_value()) << descriptor.error().message();
    auto block = gds_helper::shared_memory_region::adopt(std::move(*descriptor),
                                                         gds_service::device_property_block::size);
    ASSERT_TRUE(block.has_value()) << block.error().message();
    // The expected bytes are built with the same function that defines the initial values and
    // compared raw over the whole structure. This has to happen before the writer changes a byte
    // of its block below.
    gds_service::device_property_fields initial{};
    gds_service::device_property_block::write_initial_values(initial);
    EXPECT_EQ(std::memcmp(gds_helper::shared_memory_region::span(*block).data(), &initial, sizeof initial), 0);
    const auto other_info =
        other.client.call_as<gds_ipc_interface::device_service_info>(**writer, "get_device_service_info");
    ASSERT_TRUE(other_info.has_value());
    auto other_descriptor = other.client.take_handed_object(std::stoull(other_info->property_block_name));
    ASSERT_TRUE(other_descriptor.has_value());
    auto other_block = gds_helper::shared_memory_region::adopt(std::move(*other_descriptor),
                                                               gds_service::device_property_block::size);
    ASSERT_TRUE(other_block.has_value());
    // The writer's block can change what every holder sees, at the
    // service's next exchange (here its write pass); the reader's is read-only.
    EXPECT_FALSE(gds_helper::shared_memory_region::writable(*block));
    EXPECT_TRUE(gds_helper::shared_memory_region::writable(*other_block));
    // Both clients live in this test's process, so the addresses show that there are two mappings.
    // The wait below then looks through the reader's mapping, not at the byte just written through
    // the writer's.
    EXPECT_NE(gds_helper::shared_memory_region::span(*block).data(),
              gds_helper::shared_memory_region::span(*other_block).data());
    gds_helper::shared_memory_region::span(*other_block)[20] = std::byte{0x5A}; // within gamma
    ASSERT_TRUE(other.client.call(**writer, "send_write_auto_values_cmd").has_value());
    // The call's return is not taken as proof that the exchange is done, so the reader's block is
    // polled for up to 15 seconds.
    const auto exchanged_by = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The byte is changed from outside this thread. The atomic load makes the loop fetch it again
    // each time; with a plain read the compiler could keep the first value and the loop would run
    // until its deadline.
    while (std::atomic_ref<std::byte>(gds_helper::shared_memory_region::span(*block)[20]).load() != std::byte{0x5A} &&
           std::chrono::steady_clock::now() < exchanged_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop also ends at the deadline, so the byte is loaded once more to tell an arrived
    // change from a timeout.
    EXPECT_EQ(std::atomic_ref<std::byte>(gds_helper::shared_memory_region::span(*block)[20]).load(), std::byte{0x5A});

    // A reader reads the camera but neither writes it nor resets it under its other client.
    const auto read = client_->call_as<bytes_result>(**reader, "read_mem", std::uint64_t{0}, std::uint64_t{4},
                                                     std::uint32_t{0}, std::uint64_t{0});
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->has_value()) << read->error().message();
    EXPECT_EQ((*read)->size(), 4u);
    // 0x6400001 is 104857601 bytes, one more than 100 MiB. Such a length is refused outright and
    // not shortened to what could be served.
    const auto huge = client_->call_as<bytes_result>(**reader, "read_mem", std::uint64_t{0},
                                                     std::uint64_t{0x6400001}, std::uint32_t{0}, std::uint64_t{0});
    ASSERT_TRUE(huge.has_value());
    ASSERT_FALSE(huge->has_value());
    EXPECT_EQ(huge->error(), std::errc::not_enough_memory);
    const std::vector<std::byte> four(4);
    const auto written = client_->call_as<count_result>(**reader, "write_mem", std::uint64_t{0x1000},
                                                        std::span<const std::byte>(four), std::uint32_t{0},
                                                        std::uint64_t{0});
    ASSERT_TRUE(written.has_value());
    ASSERT_FALSE(written->has_value());
    EXPECT_EQ(written->error(), std::errc::permission_denied);
    // The reset is addressed to the interface object by device id, not to the reader's device
    // handle, and is still refused while this client only reads.
    const auto reset = client_->call_as<std::error_code>(interface, "execute_device_function", id,
                                                         std::string_view("device-reset"));
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(*reset, std::errc::permission_denied);

    // Once both let go, nobody holds the camera: exclusive access is granted.
    EXPECT_FALSE(client_->close(**reader));
    EXPECT_FALSE(other.client.close(**writer));
    // Same client, id and mode as the attempt refused earlier. Only the two closes in between make
    // the difference.
    const auto alone = other.client.call_as<handle_result>(other.interface, "open_device", id, std::uint32_t{3});
    ASSERT_TRUE(alone.has_value());
    EXPECT_TRUE(alone->has_value()) << (alone->has_value() ? "" : alone->error().message());
}

// Last in this file: it leaves more cameras on the bus. One client switching
// discovery off drops the cameras nobody holds at the next pass, but never
// the camera another client holds open.
TEST_F(interface_object_usb_test, discovery_switched_off_by_one_client_keeps_the_camera_another_holds)
{
    const std::uint64_t interface = open_interface();
    const device_list before = devices(interface, 1);
    ASSERT_EQ(before.size(), 1u) << program_->standard_output();
    const std::string held_id = before.front().id;
    // This camera is never opened, so it is the one that has to disappear. The wait for two
    // entries matters: were it not listed yet, its absence at the end would prove nothing.
    emulated_bus().add_camera({.serial_number = "KEEP-2"});
    ASSERT_EQ(devices(interface, 2).size(), 2u) << program_->standard_output();

    using info = gds_ipc_interface::interface_service_info;
    const auto ids = client_->call_as<info>(interface, "get_interface_service_info");
    ASSERT_TRUE(ids.has_value());
    // Opened before discovery is switched off, since being held is what has to keep this camera on
    // the list.
    const auto holder = client_->call_as<handle_result>(interface, "open_device", std::string_view(held_id),
                                                        std::uint32_t{2});
    ASSERT_TRUE(holder.has_value() && holder->has_value()) << program_->standard_output();
    const auto device_ids = client_->call_as<gds_ipc_interface::device_service_info>(**holder,
                                                                                     "get_device_service_info");
    ASSERT_TRUE(device_ids.has_value());

    second_client other(sandbox_);
    ASSERT_TRUE(other.client.connected());
    const auto other_system = other.client.create_service_instance();
    ASSERT_TRUE(other_system.has_value());
    const auto other_opened =
        other.client.call_as<handle_result>(*other_system, "open_interface", std::string_view(adapter_id_));
    ASSERT_TRUE(other_opened.has_value() && other_opened->has_value());
    // The switch is written through the second client's interface, while the camera is held by the
    // first. The temporary vector lives until the call has returned, so the span over it stays
    // valid.
    const auto off = other.client.call_as<count_result>(**other_opened, "genicam_write_mem", discover_register,
                                                        std::span<const std::byte>(std::vector{std::byte{0}}),
                                                        std::uint32_t{0}, std::uint64_t{0});
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(*off, count_result(1));

    // A new camera makes the service run a pass: it is not listed, the free
    // camera goes, the held one stays and is not lost.
    client_->forget_notifications();
    emulated_bus().add_camera({.serial_number = "KEEP-3"});
    ASSERT_TRUE(client_->wait_for_notification(ids->device_list_notification_id)) << program_->standard_output();
    // Asked once, after the notification, so this is the list left by the pass: neither KEEP-2 nor
    // KEEP-3, only the held camera.
    const auto after = client_->call_as<device_list>(interface, "enum_devices");
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ(after->front().id, held_id);
    // An absence can only be checked over a time span: the test passes if no loss is reported
    // within 200 ms.
    EXPECT_FALSE(client_->wait_for_notification(device_ids->device_lost_notification_id,
                                                std::chrono::milliseconds(200)));
    // Being listed is not enough. A read through the handle opened before the switch shows that
    // the camera is still usable.
    const auto read = client_->call_as<bytes_result>(**holder, "read_mem", std::uint64_t{0}, std::uint64_t{4},
                                                     std::uint32_t{0}, std::uint64_t{0});
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->has_value());
}


// Any client's device list reads the name of each camera some client holds
// open, which a silent camera answers only at its timeout: meanwhile the
// bus's other calls (discovery, every client's open and look-up) go on.
TEST_F(interface_object_usb_test, a_device_list_waiting_for_a_silent_cameras_name_holds_up_no_other_call)
{
    using namespace std::chrono_literals;
    // The long response time makes the wait measurable: a call held up by the list would take
    // about 5 seconds instead of milliseconds.
    camera_for_one_test added({.serial_number = "LIST-SILENT", .maximum_device_response_time_ms = 5000});
    usb_camera::camera& cam = added.camera();
    const std::uint64_t interface = open_interface();
    // The camera has to be held open, otherwise the list would have no reason to ask it for its
    // name. A device handle of 0 means that the open failed.
    const auto [id, device] = open_listed(interface, "LIST-SILENT", 1);
    ASSERT_NE(device, 0u);

    // The list runs over its own connection, so the call timed below comes from another client and
    // does not queue behind it on the same one.
    second_client lister(sandbox_);
    const auto system = lister.client.create_service_instance();
    ASSERT_TRUE(system.has_value());
    const auto listers_interface =
        lister.client.call_as<handle_result>(*system, "open_interface", std::string_view(adapter_id_));
    ASSERT_TRUE(listers_interface.has_value() && listers_interface->has_value());

    // Silenced before the list starts; a camera that still answered could let the list finish
    // before the timed call is made. The command count is taken before the thread starts too, so
    // that the list's first command shows as an increase.
    cam.set_unresponsive(true);
    const std::uint64_t commands_before = cam.commands_received();
    // The thread is joined when it goes out of scope, also when an assertion returns early. It is
    // declared after the client and the handle it captures by reference, so it is destroyed first
    // and they outlive it. Its result is not needed.
    std::jthread listing([&] { (void)lister.client.call_as<device_list>(**listers_interface, "enum_devices"); });
    const auto reached_by = std::chrono::steady_clock::now() + 15s;
    // A new command at the camera shows that the list is now waiting for an answer. Without this
    // the timed call could run before the list had reached the camera, and would pass without
    // testing anything.
    while (cam.commands_received() == commands_before && std::chrono::steady_clock::now() < reached_by)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(cam.commands_received(), commands_before) << "the list did not ask the camera for its name";

    const auto asking = std::chrono::steady_clock::now();
    using dyn_result = std::expected<gds_ipc_interface::device_dyn_info, std::error_code>;
    // Asks about the very camera that is silent, so a lock held on it or on the bus during the
    // list would show up in the time taken.
    const auto state = client_->call_as<dyn_result>(interface, "get_device_dyn_info", std::string_view(id));
    const auto answered_in = std::chrono::steady_clock::now() - asking;
    ASSERT_TRUE(state.has_value() && state->has_value());
    // Unloaded some milliseconds; waiting for the list takes the camera's 5 s.
    EXPECT_LT(answered_in, 2500ms) << "waited for another client's list";
    // The camera answers again before the end of the test, where the listing thread is joined.
    cam.set_unresponsive(false);
}

} // namespace
