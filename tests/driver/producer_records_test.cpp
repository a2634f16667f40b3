// The producer's copies of the driver's records agree with the driver: an enable
// record the producer encodes is read by the driver into the same settings, and
// both descriptors put each field at the same offset.

#include <gtest/gtest.h>

#include <cstddef>

#include "driver/filter/image_buffer_descriptor.h"
#include "gentl/gvcp/lwf_controls.h"
#include "gentl/hal/lwf/lwf_records.h"
#include "tests/driver/filter/stream_harness.h"

namespace lwf::testing {
namespace {

using ProducerRecords = StreamHarness;

// Checks two independent views of the same wire formats against each other. A record goes from the
// producer's encoder through the harness's control call into the driver, and the stream the driver
// built is then read field by field. The descriptor and the control codes need no running driver:
// their layouts and values are compared directly. The input values nearly all differ from one
// another, so two fields swapped on either side would show.
TEST_F(ProducerRecords, TheDriverReadsTheProducersEnableRecordAsWritten) {
    GenTL::StreamEnableAssemblyParams p;
    p.hostPort = 50123;
    p.deviceStreamPort = 20202;
    p.deviceIp = 0xC0A8010A;
    p.adapterMac = kHostKey;
    p.packetSize = 8192;
    p.numPackets = 1234;
    p.deviceMac = 0x0A0B0C0D0E0F;
    p.hostIp = 0xC0A80101;
    p.hostControlPort = 61000;
    p.deviceControlPort = 3956;
    p.packetResendEnabled = 1;
    // The largest 32-bit value has to arrive unchanged, so a clamp or a narrowing on either side
    // would show.
    p.maxResendRequests = 0xFFFFFFFF;
    p.interPacketExpiryMs = 11;
    p.bufferExpiryMs = 300;
    p.numResendAttempts = 4;
    p.resendExpiryMs = 25;
    // Forty characters are more than the field keeps: the stream ends up with 31 of them, and the
    // terminator takes the next byte.
    p.serialNumber = std::string(40, 'S');
    p.firmwareVersion = "FW 2.1";
    const auto record = GenTL::EncodeStreamEnableAssemblyParams(p);
    // Asserted, because without a successful enable there is no stream to compare below.
    ASSERT_EQ(Ioctl(GenTL::kIoctlStreamEnableAssemblyV2, std::vector<uint8_t>(record.begin(), record.end())).status,
              STATUS_SUCCESS);
    const AssemblyStream* s = StreamOf(&file_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hostPort, p.hostPort);
    EXPECT_EQ(s->deviceStreamPort, p.deviceStreamPort);
    EXPECT_EQ(s->deviceIp, p.deviceIp);
    EXPECT_EQ(s->adapterMacKey, p.adapterMac);
    EXPECT_EQ(s->packetSize, p.packetSize);
    EXPECT_EQ(s->numPackets, p.numPackets);
    EXPECT_EQ(s->deviceMacKey, p.deviceMac);
    EXPECT_EQ(s->hostIp, p.hostIp);
    // The control channel's ports come back as the resend ports, the host's as source and the
    // device's as destination. 61000 and 3956 differ, so a swap fails.
    EXPECT_EQ(s->resendSourcePort, p.hostControlPort);
    EXPECT_EQ(s->resendDestPort, p.deviceControlPort);
    EXPECT_EQ(s->pktResendEnabled, 1);
    EXPECT_EQ(s->maxResendRequests, p.maxResendRequests);
    EXPECT_EQ(s->interPacketExpiryMs, p.interPacketExpiryMs);
    EXPECT_EQ(s->bufferExpiryMs, p.bufferExpiryMs);
    EXPECT_EQ(s->numResendAttempts, p.numResendAttempts);
    EXPECT_EQ(s->resendExpiryMs, p.resendExpiryMs);
    EXPECT_EQ(std::string(s->serialNumber), std::string(31, 'S'));
    EXPECT_EQ(std::string(s->firmwareVersion), "FW 2.1");
    // The serial starts at byte 68 of the record, so byte 99 is its 32nd and last.
    EXPECT_EQ(record[68 + 31], 0) << "the producer terminates a cut serial";
    // Disabled only after the last read through s, which points at the driver's own stream.
    EXPECT_EQ(Ioctl(GenTL::kIoctlStreamDisableAssembly).status, STATUS_SUCCESS);
}

TEST(ProducerDescriptor, EveryFieldLiesWhereTheDriverPutsIt) {
    using D = lwf::ImageBufferDescriptor;
    using P = GenTL::ImageBufferDescriptor;
    // Equal total sizes also catch padding or a field added at the end, which the table below
    // would not see.
    static_assert(sizeof(D) == sizeof(P));
    struct Field {
        const char* name;
        size_t driver, producer, driverSize, producerSize;
    };
// The initialisers follow the order of Field's members: both offsets, then both sizes. The row
// carries the producer's name for the field.
#define FIELD(d, p) \
    { #p, offsetof(D, d), offsetof(P, p), sizeof(D::d), sizeof(P::p) }
    // Some rows pair different names for one field, such as deliveredHeight with finalLineCount. A
    // field added to the descriptor needs a row here to be compared.
    const Field fields[] = {
        FIELD(blockId, blockId),
        FIELD(payloadType, payloadType),
        FIELD(underruns, underruns),
        FIELD(timestamp, timestamp),
        FIELD(pixelFormat, pixelFormat),
        FIELD(sizeX, sizeX),
        FIELD(sizeY, sizeY),
        FIELD(offsetX, offsetX),
        FIELD(offsetY, offsetY),
        FIELD(paddingX, paddingX),
        FIELD(paddingY, paddingY),
        FIELD(deliveredHeight, finalLineCount),
        FIELD(byteCount, sizeFilled),
        FIELD(leaderReceived, leaderReceived),
        FIELD(trailerReceived, trailerReceived),
        FIELD(imageAddress, memoryAddress),
        FIELD(bufferHandle, bufferHandle),
        FIELD(imageSize, memorySize),
        FIELD(chunkLengthCopy, chunkLengthCopy),
        FIELD(chunkLength, chunkPayloadSize),
        FIELD(chunkLayoutId, chunkLayoutId),
        FIELD(chunkPresent, containsChunkData),
        FIELD(overflow, dataLargerThanBuffer),
        FIELD(hostReceiveTime, info1001),
    };
#undef FIELD
    for (const Field& f : fields) {
        // Names the field in a failure. The expectations do not stop the loop, so one run lists
        // every field that differs.
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.driver, f.producer);
        EXPECT_EQ(f.driverSize, f.producerSize);
    }
}

// The producer has its own names for the codes, so a code changed on one side alone fails here.
TEST(ProducerControls, TheProducersCodesAreTheDriversOwn) {
    EXPECT_EQ(GenTL::kIoctlStreamEnableAssemblyV2, IOCTL_STREAM_ENABLE_ASSEMBLY_V2);
    EXPECT_EQ(GenTL::kIoctlStreamDisableAssembly, IOCTL_STREAM_DISABLE_ASSEMBLY);
    EXPECT_EQ(GenTL::kIoctlQueueImageBuffer, IOCTL_QUEUE_IMAGE_BUFFER);
    EXPECT_EQ(GenTL::kIoctlSetStreamLeaderEvent, IOCTL_SET_STREAM_LEADER_EVENT);
    EXPECT_EQ(GenTL::kIoctlGetSupportedModes, IOCTL_GET_SUPPORTED_MODES);
    EXPECT_EQ(GenTL::kIoctlInitGvcpCommChannel, IOCTL_INIT_GVCP_COMM_CHANNEL);
    EXPECT_EQ(GenTL::kIoctlSendGvcpPacket, IOCTL_SEND_GVCP_PACKET);
    EXPECT_EQ(GenTL::kIoctlRecvGvcpPacket, IOCTL_RECV_GVCP_PACKET);
    EXPECT_EQ(GenTL::kIoctlSetGvcpRxEvent, IOCTL_SET_GVCP_RX_EVENT);
}

}  // namespace
}  // namespace lwf::testing
