// Register reads from several threads while another thread binds and
// unbinds the port, with cache clearing and notification. Run under
// ThreadSanitizer, this shows the binding lock and the cache lock at work;
// in any build it shows that every read either succeeds with the register's
// value or reports the port unbound.
#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "support/fake_device_port.h"
#include "support/node_document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::node;

TEST(port_concurrency, parallel_reads_while_the_port_is_rebound)
{
    auto document = load_nodes(R"(
        <IntReg Name="A"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort></IntReg>
        <IntReg Name="B"><Address>0x14</Address><Length>2</Length><pPort>Device</pPort>
          <Cachable>WriteAround</Cachable></IntReg>
        <MaskedIntReg Name="M"><Address>0x10</Address><Length>4</Length><LSB>0</LSB><MSB>7</MSB>
          <pPort>Device</pPort></MaskedIntReg>)");
    auto& port = node<IPort>(*document, "Device");
    fake_device_port device;
    device.poke(0x10, {0x2A, 0, 0, 0, 0x07, 0});
    // The memory binding holds the same register values as the device.
    std::vector<std::byte> memory(0x20);
    memory[0x10] = std::byte{0x2A};
    memory[0x14] = std::byte{0x07};

    const std::pair<IInteger*, std::int64_t> expected[] = {
        {&node<IInteger>(*document, "A"), 0x2A},
        {&node<IInteger>(*document, "B"), 7},
        {&node<IInteger>(*document, "M"), 0x2A},
    };
    const std::error_code unbound = make_error_code(errors::port_not_bound);
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};

    constexpr int reads_per_thread = 3000;
    {
        std::vector<std::jthread> readers;
        for (int reader = 0; reader < 4; ++reader) {
            readers.emplace_back([&, reader] {
                const std::uint32_t flags = reader % 2 == 0 ? 0 : access_flags::bypass_cache;
                for (int round = 0; round < reads_per_thread; ++round) {
                    for (const auto& [reg, value] : expected) {
                        auto result = reg->get_val(flags);
                        const bool fine = result ? *result == value : result.error() == unbound;
                        if (!fine) {
                            ++wrong;
                        }
                    }
                }
            });
        }
        std::jthread binder([&] {
            const IPort::bind_flags notify_and_clear = IPort::bind_notify | IPort::bind_clear_cache;
            // At least one round, however quickly the readers finish.
            int round = 0;
            do {
                (void)port.unbind(round % 3 == 0 ? notify_and_clear : 0);
                if (round % 2 == 0) {
                    (void)port.bind(&device, notify_and_clear);
                } else {
                    (void)port.bind(std::span(memory), round % 4 == 1 ? IPort::bind_copy : notify_and_clear);
                }
                ++round;
            } while (!stop);
        });
        for (auto& reader : readers) {
            reader.join();
        }
        stop = true;
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
