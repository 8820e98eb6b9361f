// Module objects of every kind that answer each operation with "not
// implemented": enough for tests of the handle map and the lookups, which
// care only about what an object is, never about what it does.
#pragma once

#include "gentl_producer/IDataStream.h"
#include "gentl_producer/IDevice.h"
#include "gentl_producer/IEvent.h"
#include "gentl_producer/IEventSource.h"
#include "gentl_producer/IInterface.h"
#include "gentl_producer/IPort.h"
#include "gentl_producer/ISystem.h"

#include <string>

namespace gentl_test {

// The one source of the stubs' refusal, so a test can expect the same code and text from whichever
// operation it reaches. It returns a fresh value and keeps no state.
inline GenTL::Error not_offered()
{
    return {GenTL::GC_ERR_NOT_IMPLEMENTED, "not offered by a stub"};
}

/// Every module is also a port onto its registers and an event source.
class stub_port_and_events : public GenTL::Producer::IPort, public GenTL::Producer::IEventSource {
public:
    // The parameters are unnamed because nothing is read from or written to them. After a refusal
    // the caller's buffer and size hold what they held before, so a test must not take them as
    // results.
    GenTL::Error Read(uint64_t, void*, size_t*) override { return not_offered(); }
    GenTL::Error Write(uint64_t, const void*, size_t*) override { return not_offered(); }
    GenTL::Error GetPortURL(char*, size_t*) override { return not_offered(); }
    GenTL::Error GetPortInfo(GenTL::PORT_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetNumPortURLs(uint32_t*) override { return not_offered(); }
    GenTL::Error GetPortURLInfo(uint32_t, GenTL::URL_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error ReadPortStacked(GenTL::PORT_REGISTER_STACK_ENTRY*, size_t*) override { return not_offered(); }
    GenTL::Error WritePortStacked(GenTL::PORT_REGISTER_STACK_ENTRY*, size_t*) override { return not_offered(); }
    // No event object is created and the handle is left unwritten; a test that needs an event uses
    // stub_event directly.
    GenTL::Error RegisterEvent(GenTL::EVENT_TYPE, GenTL::EVENT_HANDLE*) override { return not_offered(); }
    GenTL::Error UnregisterEvent(GenTL::EVENT_TYPE) override { return not_offered(); }
};

// Needs no constructor arguments, which lets stub_interface hold one by value as its parent. Port
// and event operations come from the shared base, so only the system's own are overridden here.
class stub_system final : public GenTL::Producer::ISystem, public stub_port_and_events {
public:
    GenTL::Error GetInfo(GenTL::TL_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override { return not_offered(); }
    GenTL::Error GetNumInterfaces(uint32_t*) override { return not_offered(); }
    GenTL::Error GetInterfaceID(uint32_t, char*, size_t*) override { return not_offered(); }
    GenTL::Error GetInterfaceInfo(const char*, GenTL::INTERFACE_INFO_CMD, GenTL::INFO_DATATYPE*, void*,
                                  size_t*) override
    {
        return not_offered();
    }
    GenTL::Error OpenInterface(const char*, GenTL::IF_HANDLE*) override { return not_offered(); }
    GenTL::Error UpdateInterfaceList(GenTL::bool8_t*, uint64_t) override { return not_offered(); }
    // Returns nothing, so it cannot refuse as the others do. Doing nothing is enough, since
    // OpenInterface never opens an interface that would need closing.
    void CloseAllInterfaces() override {}
    GenTL::Error CloseInterface(GenTL::Producer::IInterface&) override { return not_offered(); }
    // There is no error to return here either, so the caller gets a value-initialised view.
    GenTL::Producer::TransportLayerInfoView get_info_view() override { return {}; }
};

// Carries its own parent system, so a test can create an interface alone and still walk upwards
// from it. Two stub interfaces therefore have two different parents, which matters to a test that
// compares them.
class stub_interface final : public GenTL::Producer::IInterface, public stub_port_and_events {
public:
    GenTL::Error GetInfo(GenTL::INTERFACE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetNumDevices(uint32_t*) override { return not_offered(); }
    GenTL::Error GetDeviceID(uint32_t, char*, size_t*) override { return not_offered(); }
    GenTL::Error UpdateDeviceList(GenTL::bool8_t*, uint64_t) override { return not_offered(); }
    GenTL::Error GetDeviceInfo(const char*, GenTL::DEVICE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error OpenDevice(const char*, GenTL::DEVICE_ACCESS_FLAGS, GenTL::DEV_HANDLE*) override
    {
        return not_offered();
    }
    // The handle form of the parent lookup is refused, while GetParentSystem below returns a real
    // object. Code that walks up the tree must use the reference form with these stubs.
    GenTL::Error GetParentTL(GenTL::TL_HANDLE*) override { return not_offered(); }
    // The text is the same for every instance, so tell two stubs apart by address, not by id.
    std::string GetID() override { return "stub interface"; }
    // The reference points into this object and dies with it; do not keep it longer than the stub.
    GenTL::Producer::ISystem& GetParentSystem() override { return system_; }
    // OpenDevice never succeeds, so there are no devices to close.
    void CloseAllDevices() override {}
    GenTL::Error CloseDevice(GenTL::Producer::IDevice&) override { return not_offered(); }

private:
    stub_system system_;
};

// Owns a stub_interface, which in turn owns a stub_system, so one device brings its whole chain of
// parents: GetParentInterface().GetParentSystem() works with no set-up.
class stub_device final : public GenTL::Producer::IDevice, public stub_port_and_events {
public:
    GenTL::Error GetPort(GenTL::PORT_HANDLE*) override { return not_offered(); }
    GenTL::Error GetNumDataStreams(uint32_t*) override { return not_offered(); }
    GenTL::Error GetDataStreamID(uint32_t, char*, size_t*) override { return not_offered(); }
    GenTL::Error OpenDataStream(const char*, GenTL::DS_HANDLE*) override { return not_offered(); }
    GenTL::Error GetInfo(GenTL::DEVICE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetParentIF(GenTL::IF_HANDLE*) override { return not_offered(); }
    std::string GetID() override { return "stub device"; }
    // Returns the member itself, so repeated calls give the same object for as long as the device
    // lives.
    GenTL::Producer::IInterface& GetParentInterface() override { return interface_; }
    GenTL::Error CloseDataStream(GenTL::Producer::IDataStream&) override { return not_offered(); }

private:
    stub_interface interface_;
};

/// A data stream whose stream operations all answer "not implemented"; what it
/// is called, who its parent is and what closing it does are left to the stream.
class stub_stream_operations : public GenTL::Producer::IDataStream, public stub_port_and_events {
public:
    // The memory is not touched or remembered and no buffer handle is written, so ownership stays
    // entirely with the caller.
    GenTL::Error AnnounceBuffer(void*, size_t, void*, GenTL::BUFFER_HANDLE*) override { return not_offered(); }
    GenTL::Error AllocAndAnnouceBuffer(size_t, void*, GenTL::BUFFER_HANDLE*) override { return not_offered(); }
    GenTL::Error FlushQueue(GenTL::ACQ_QUEUE_TYPE) override { return not_offered(); }
    // No acquisition state exists: starting and stopping are refused in whatever order they are
    // called.
    GenTL::Error StartAcquisition(GenTL::ACQ_START_FLAGS, uint64_t) override { return not_offered(); }
    GenTL::Error StopAcquisition(GenTL::ACQ_STOP_FLAGS) override { return not_offered(); }
    GenTL::Error GetInfo(GenTL::STREAM_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetBufferID(uint32_t, GenTL::BUFFER_HANDLE*) override { return not_offered(); }
    // Neither output pointer is written, so initialise both before the call if they are inspected
    // afterwards.
    GenTL::Error RevokeBuffer(GenTL::BUFFER_HANDLE, void**, void**) override { return not_offered(); }
    GenTL::Error QueueBuffer(GenTL::BUFFER_HANDLE) override { return not_offered(); }
    GenTL::Error GetBufferInfo(GenTL::BUFFER_HANDLE, GenTL::BUFFER_INFO_CMD, GenTL::INFO_DATATYPE*, void*,
                               size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetBufferChunkData(GenTL::BUFFER_HANDLE, GenTL::SINGLE_CHUNK_DATA*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetParentDev(GenTL::DEV_HANDLE*) override { return not_offered(); }
    GenTL::Error GetBufferInfoStacked(GenTL::BUFFER_HANDLE, GenTL::DS_BUFFER_INFO_STACKED*, size_t) override
    {
        return not_offered();
    }
};

// Supplies the three answers its base leaves open, which makes the class concrete. A test that
// must observe closing or choose the parent derives from stub_stream_operations instead, because
// this class is final.
class stub_data_stream final : public stub_stream_operations {
public:
    std::string GetID() override { return "stub stream"; }
    // Leaves no trace: the stream can be closed repeatedly and still answers GetID and
    // GetParentDevice afterwards.
    void Close() override {}
    GenTL::Producer::IDevice& GetParentDevice() override { return device_; }

private:
    // Held by value, so creating a stream also creates a device, an interface and a system, and
    // destroying it ends all of them together.
    stub_device device_;
};

// Unlike the module stubs, an event has no port and is not an event source, so it derives from
// IEvent alone.
class stub_event final : public GenTL::Producer::IEvent {
public:
    // Returns at once whatever the last argument says, so a test thread never blocks here.
    GenTL::Error GetData(void*, size_t*, uint64_t) override { return not_offered(); }
    GenTL::Error GetDataInfo(const void*, size_t, GenTL::EVENT_DATA_INFO_CMD, GenTL::INFO_DATATYPE*, void*,
                             size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetInfo(GenTL::EVENT_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error Flush() override { return not_offered(); }
    // Refuses without recording the call; there is no waiting GetData that it would have to wake.
    GenTL::Error Kill() override { return not_offered(); }
    // Nothing is released or marked, so the object stays usable until its owner destroys it.
    void CloseByParent() override {}
};

/// The remote device port: a handle target and a port, but no module.
class stub_remote_port final : public GenTL::Producer::IHandleTarget, public stub_port_and_events {};

} // namespace gentl_test
