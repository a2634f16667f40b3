// Every stream class the device's module factory can make, opened as the device opens
// it, through every buffer operation: a class that opens serves them (the usual
// restart included: discard, queue again, revoke), whether or not this build has its
// receive engine, and a class this build does not have refuses each one as a stream
// that is not open. No operation may reach a buffer state machine that is not there.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gentl/hal/lwf/data_stream_gev_evs_lwf.h"
#include "gentl/hal/lwf/data_stream_gev_lwf.h"
#include "gentl/hal/lwf/data_stream_gev_multipart_lwf.h"
#include "gentl/hal/lwf/data_stream_gev_tcp_lwf.h"
#include "gentl/hal/rdma/data_stream_gev_rdma.h"
#include "gentl/hal/tcp/data_stream_gev_tcp.h"
#include "gentl/hal/udp/data_stream_gev_udp.h"
#include "gentl/hal/udp/data_stream_gev_udp_evs.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/module_factory.h"
#include "gentl/stream/stream_classes.h"
#include "support/scoped_work_dir.h"
#include "tests/gentl/modules/fake_modules.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"

namespace {

using namespace GenTL;
using tavric::testing::AllStreamClasses;
using tavric::testing::ClearStoredError;
using tavric::testing::RegisterHal;

// The classes that open here, with or without their receive engine.
const std::vector<std::string> kOpening = {
    ModuleClass::kStreamUdp, ModuleClass::kStreamTcp,    ModuleClass::kStreamRdma,         ModuleClass::kStreamUdpEvs,
    ModuleClass::kStreamLwf, ModuleClass::kStreamTcpLwf, ModuleClass::kStreamMultipartLwf, ModuleClass::kStreamEvsLwf};

// Every stream class installed, and a device module whose streams they make.
class StreamClasses : public ::testing::Test {
protected:
    void SetUp() override {
        // The stream classes install themselves when the producer loads; a test
        // program installs them itself.
        RegisterDataStreamGevUDP();
        RegisterDataStreamGevUDPEvs();
        RegisterTcpStreamClass();
        RegisterRdmaStreamClass();
        RegisterDataStreamGevLwf();
        RegisterDataStreamGevTCPLwf();
        RegisterDataStreamGevMultipartLwf();
        RegisterDataStreamGevEvsLwf();
        ASSERT_EQ(CreateHandle(&hDevice_, static_cast<IDevice*>(&device_)), 0);
        args.hal = &hal_;
        args.parentDevice = hDevice_;
        args.accessFlag = DEVICE_ACCESS_CONTROL;
    }
    void TearDown() override { DeleteHandle(hDevice_); }

    tavric::testing::ScopedWorkDir dir_;
    RegisterHal hal_;
    Device device_;
    GenTLHandle* hDevice_ = nullptr;
    ModuleArgs args;
};

TEST_F(StreamClasses, EveryClassTheFactoryMakesServesOrRefusesEveryBufferOperation) {
    const std::vector<std::string>& opening = kOpening;

    for (const char* className : AllStreamClasses()) {
        SCOPED_TRACE(className);
        std::unique_ptr<IDataStream> stream(MakeStream(className, args));
        ASSERT_NE(stream, nullptr);
        (void)stream->Open(nullptr);
        const bool opens = std::find(opening.begin(), opening.end(), className) != opening.end();
        ASSERT_EQ(stream->IsOpen(), opens);
        std::vector<uint8_t> memory(4096);
        BUFFER_HANDLE own = nullptr, allocated = nullptr, found = nullptr;
        INFO_DATATYPE type = 0;
        uint64_t base = 0;
        size_t size = sizeof base;
        const std::vector<std::pair<const char*, std::function<GC_ERROR()>>> operations = {
            {"AnnounceBuffer", [&] { return stream->AnnounceBuffer(memory.data(), memory.size(), nullptr, &own); }},
            {"AllocAndAnnounceBuffer", [&] { return stream->AllocAndAnnounceBuffer(4096, nullptr, &allocated); }},
            {"QueueBuffer", [&] { return stream->QueueBuffer(opens ? own : nullptr); }},
            {"GetBufferID", [&] { return stream->GetBufferID(1, &found); }},
            {"GetBufferInfo",
             [&] { return stream->GetBufferInfo(opens ? own : nullptr, BUFFER_INFO_SIZE, &type, &base, &size); }},
            {"FlushQueue ALL_DISCARD", [&] { return stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD); }},
            {"QueueBuffer after the discard", [&] { return stream->QueueBuffer(opens ? own : nullptr); }},
            {"FlushQueue again", [&] { return stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD); }},
            {"RevokeBuffer", [&] { return stream->RevokeBuffer(opens ? own : nullptr, nullptr, nullptr); }},
            {"RevokeBuffer of the allocated one",
             [&] { return stream->RevokeBuffer(opens ? allocated : nullptr, nullptr, nullptr); }},
        };
        for (const auto& [op, call] : operations) {
            ClearStoredError();
            EXPECT_EQ(call(), opens ? GC_ERR_SUCCESS : GC_ERR_INVALID_HANDLE) << op;
        }
        if (opens) {
            EXPECT_EQ(found, allocated);
            EXPECT_EQ(stream->Close(), 0);
        }
    }
}

// Whether the page at address is mapped in this process.
bool Mapped(const void* address) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) / page * page);
    return msync(start, 1, MS_ASYNC) == 0 || errno != ENOMEM;
}

// A stream that goes while buffers are still announced on it (its device was
// closed after the camera was lost, without the consumer's revokes): the memory
// it allocated goes back to the system and the buffer handles end, whether the
// buffers were queued or only announced; the consumer's own memory stays the
// consumer's.
TEST_F(StreamClasses, AStreamThatGoesGivesBackTheBuffersLeftAnnouncedOnIt) {
    constexpr size_t kFrameBytes = size_t(5) << 20;  // mapped on its own, as a camera's frame is
    std::vector<uint8_t> consumer(4096, 0x5a);
    for (const std::string& className : kOpening) {
        SCOPED_TRACE(className);
        std::unique_ptr<IDataStream> stream(MakeStream(className, args));
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(stream->Open(nullptr), 0);
        std::vector<BUFFER_HANDLE> handles(3);
        std::vector<const void*> memory;
        for (BUFFER_HANDLE& h : handles) {
            ASSERT_EQ(stream->AllocAndAnnounceBuffer(kFrameBytes, nullptr, &h), 0);
            INFO_DATATYPE type = 0;
            uint64_t base = 0;
            size_t size = sizeof base;
            ASSERT_EQ(stream->GetBufferInfo(h, BUFFER_INFO_BASE, &type, &base, &size), 0);
            memory.push_back(reinterpret_cast<const void*>(base));
            ASSERT_TRUE(Mapped(memory.back()));
        }
        BUFFER_HANDLE own = nullptr;
        ASSERT_EQ(stream->AnnounceBuffer(consumer.data(), consumer.size(), nullptr, &own), 0);
        ASSERT_EQ(stream->QueueBuffer(handles[0]), 0);
        ASSERT_EQ(stream->QueueBuffer(own), 0);
        stream.reset();
        for (size_t i = 0; i < handles.size(); ++i) {
            EXPECT_NE(ValidateHandle(handles[i]), GC_ERR_SUCCESS) << "buffer " << i;
            EXPECT_FALSE(Mapped(memory[i])) << "buffer " << i;
        }
        EXPECT_NE(ValidateHandle(own), GC_ERR_SUCCESS);
        EXPECT_EQ(consumer.front(), 0x5a);
        ClearStoredError();
    }
}

}  // namespace
