#pragma once
// GenTL::StreamInfo: the settings and statistics a GigE Vision stream shares between
// its GenTL side (the custom STREAM_INFO commands 1001..1026) and its receive engines.
// Embedded in the stream, it lives as long as the stream.
//
// Threads: engine threads (receive, assembly, resend timer, decoder) write the
//          statistics while consumer threads read them through GetInfo, and consumers
//          write settings the engines read: every field is an atomic, read and written
//          whole with no ordering between fields (a reader sees the value before or
//          after an update; fields need not agree with one another).

#include <atomic>
#include <cstdint>

namespace GenTL {

class StreamInfo {
public:
    StreamInfo() = default;
    virtual ~StreamInfo() = default;
    StreamInfo(const StreamInfo&) = delete;
    StreamInfo& operator=(const StreamInfo&) = delete;

    std::atomic<uint16_t> m_payloadType{0};                     // GVSP payload type of the block being received
    std::atomic<uint32_t> m_packetSize{0};                      // requested, then negotiated stream-channel packet size
    std::atomic<uint64_t> m_expectedBlockId{0};                 // block the UDP receive thread assembles
    std::atomic<uint64_t> m_missedImageCount{0};                // 1002, zeroed at each start
    std::atomic<uint64_t> m_missedPacketCount{0};               // 1003, zeroed at each start
    std::atomic<uint64_t> m_cumulativeMissedImageCount{0};      // 1004, since construction
    std::atomic<uint64_t> m_cumulativeIncompleteImageCount{0};  // 1005, since construction
    std::atomic<bool> m_extendedId{false};                      // 64-bit block ids, from the start
    std::atomic<bool> m_packetResendEnable{false};              // 1006
    std::atomic<uint32_t> m_interPacketTimeoutMs{40};
    std::atomic<uint32_t> m_maxResendRequestsPerImage{5};  // 1010
    std::atomic<uint32_t> m_resendAttempts{0};
    std::atomic<uint32_t> m_bufferExpiryMs{0};
    std::atomic<bool> m_autoNegotiatePacketSize{false};  // 1008
    std::atomic<uint32_t> m_packetsPerBlock{0};
    std::atomic<uint64_t> m_lastBlockId{0};
    std::atomic<bool> m_multicastEnable{false};  // 1011
    std::atomic<uint32_t> m_resendRetryIntervalMs{0};
    std::atomic<uint32_t> m_rdmaCompletionQueueDepth{6000};        // 1012, RDMA stream only
    std::atomic<uint32_t> m_rdmaReceiveQueueDepth{3000};           // 1013, RDMA stream only
    std::atomic<int64_t> m_evsOutputFormat{0};                     // 1014
    std::atomic<uint32_t> m_frameGeneratorAccumTimeUs{20000};      // 1016
    std::atomic<uint32_t> m_info1024{1};                           // 1024, stored and answered only
    std::atomic<uint32_t> m_frameGeneratorAccumTimePreset{20000};  // 1023
    std::atomic<double> m_frameGeneratorFps{30.0};                 // 1017
    std::atomic<int64_t> m_evsBitDepth{0};                         // 1015
    std::atomic<int64_t> m_evsColorTheme{0};                       // 1018
    std::atomic<double> m_evsEventRate{0.0};                       // 1019, measured
    std::atomic<double> m_evsGvspFrameRate{0.0};                   // 1020, measured
    std::atomic<double> m_evsLinkThroughput{0.0};                  // 1021, measured
    std::atomic<uint64_t> m_evsEventBufferPoolSizeMB{500};         // 1022
    std::atomic<uint64_t> m_multipartNumParts{0};                  // 1026
    std::atomic<uint32_t> m_rdmaTransferMode{2};                   // 2 until the RDMA stream opens
};

}  // namespace GenTL
