// The filled buffers of a data stream in delivery order, first in first out.
// Its mutex is also the lock of the stream's new-buffer event. The stream and
// the event share the record, so an event that outlives its stream (a
// consumer still waiting in it) never touches freed memory; the stream empties
// the queue before it lets go of its buffers.
#pragma once

#include <mutex>
#include <vector>

namespace GenTL::Producer {

class Buffer;

struct OutputQueue {
    std::mutex mutex;
    std::vector<Buffer*> buffers; // guarded by mutex
};

} // namespace GenTL::Producer
