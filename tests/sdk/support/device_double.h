/*
 * Completes the IDevice interface so that a test can derive from it and replace just the calls it
 * expects. Any other call, StopStream apart, records a failure that names the operation and then
 * gives its caller a value to go on with.
 */
#pragma once
// tavric::testing::DeviceDouble: a Pellix::IDevice for tests that need only a few of
// its operations. Every operation the test does not override fails the test and
// returns an empty value, except StopStream, which does nothing.

#include <gtest/gtest.h>

#include <Pellix/IDevice.h>

namespace tavric::testing {

class DeviceDouble : public Pellix::IDevice {
public:
    // The comma operator records the failure first and then yields the result. The value here is
    // true, so the code under test goes on as with a connected device.
    bool IsConnected() override { return Unexpected("IsConnected"), true; }
    void StartStream(size_t) override { Unexpected("StartStream"); }
    // Silent, so code that stops its stream while it cleans up adds no failure of its own.
    void StopStream() override {}
    Pellix::IImage* GetImage(uint64_t) override { return Unexpected("GetImage"), nullptr; }
    Pellix::ICompressedImage* GetCompressedImage(uint64_t) override {
        return Unexpected("GetCompressedImage"), nullptr;
    }
    Pellix::IBuffer* GetBuffer(uint64_t) override { return Unexpected("GetBuffer"), nullptr; }
    void RequeueBuffer(Pellix::IBuffer*) override { Unexpected("RequeueBuffer"); }
    void WaitForNextLeader(uint64_t) override { Unexpected("WaitForNextLeader"); }
    void ResetWaitForNextLeader() override { Unexpected("ResetWaitForNextLeader"); }
    void InitializeEvents() override { Unexpected("InitializeEvents"); }
    void DeinitializeEvents() override { Unexpected("DeinitializeEvents"); }
    void WaitOnEvent(uint64_t) override { Unexpected("WaitOnEvent"); }
    GenApi::INodeMap* GetNodeMap() override { return Unexpected("GetNodeMap"), nullptr; }
    GenApi::INodeMap* GetTLDeviceNodeMap() override { return Unexpected("GetTLDeviceNodeMap"), nullptr; }
    GenApi::INodeMap* GetTLStreamNodeMap() override { return Unexpected("GetTLStreamNodeMap"), nullptr; }
    GenApi::INodeMap* GetTLInterfaceNodeMap() override { return Unexpected("GetTLInterfaceNodeMap"), nullptr; }
    void SendActionCommand(uint32_t, uint32_t, uint32_t, uint64_t) override { Unexpected("SendActionCommand"); }
    void RegisterImageCallback(IImageCallback*) override { Unexpected("RegisterImageCallback"); }
    bool DeregisterImageCallback(IImageCallback*) override { return Unexpected("DeregisterImageCallback"), false; }
    bool DeregisterAllImageCallbacks() override { return Unexpected("DeregisterAllImageCallbacks"), false; }
    Pellix::EvsTriggerEvent GetNextEvsTriggerEvent(uint64_t) override {
        return Unexpected("GetNextEvsTriggerEvent"), Pellix::EvsTriggerEvent{};
    }
    void DownloadXml() override { Unexpected("DownloadXml"); }

private:
    // ADD_FAILURE is non-fatal: the test fails but the call returns, and the callers can still
    // give back a value, which a fatal assertion with its plain return would not allow.
    static void Unexpected(const char* operation) { ADD_FAILURE() << "unexpected IDevice::" << operation; }
};

}  // namespace tavric::testing
