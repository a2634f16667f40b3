#pragma once
// The data stream's register map: the virtual registers behind a stream's port and
// the GenApi document that describes them (kStreamDocument), one map made over the
// stream for every port access and gone when it returns. The map keeps nothing: each
// register is one information query or one setting of the stream, except three it
// computes itself (0x0200 the stream type, 0x2500 and 0x2600 the class flags).
//
// StreamReg is the abstract map, one operation per register and direction in its
// declared order; ReadRegister and WriteRegister are the dispatchers (the rules of
// gentl/xml/register_slots.h: -1009 for a null buffer or size, -1015 for an address
// not in the table, -1005 for the wrong direction, each a bare error).
//
// Reads write the value with its own width, little-endian, and set the size to it
// (-1016 with the answer's error when the size is below it). Writes pass the caller's
// size on and never change it; the stream's typed readers refuse a wrong width with
// -1013. Every write but the multicast flag (0x2400) first asks whether the stream
// grabs; if so it logs its refusal text followed by ": -1004", stores nothing and
// returns -1004.
//
// The frame generator's three registers keep one relation: a fixed preset is its
// accumulation time in microseconds, the Auto preset (0) makes the accumulation time
// 1,000,000 / frame rate (left as it is when that is no 32-bit count: rate 0,
// negative, NaN or tiny), and Custom (100000000) leaves it as written. Writing an
// accumulation time selects Custom first.
//
// The document read (0xF0F00000) copies the whole document; a size below its length
// copies nothing and returns -1016.
//
// Threads: no lock of its own; the stream's query and setting protect themselves.
// The grabbing test and the setting after it are two calls on the stream.

#include <cstddef>
#include <cstdint>

#include "gentl/api/gentl.h"
#include "gentl/modules/info_utility.h"

namespace GenTL {

class DataStream;

namespace StreamRegAddress {
inline constexpr uint64_t kStreamID = 0x0100;
inline constexpr uint64_t kStreamType = 0x0200;
inline constexpr uint64_t kStreamAnnouncedBufferCount = 0x0300;
inline constexpr uint64_t kStreamBufferHandlingMode = 0x0400;
inline constexpr uint64_t kStreamAnnounceBufferMinimum = 0x0500;
inline constexpr uint64_t kStreamDeliveredFrameCount = 0x0600;
inline constexpr uint64_t kStreamLostFrameCount = 0x0700;
inline constexpr uint64_t kStreamInputBufferCount = 0x0800;
inline constexpr uint64_t kStreamOutputBufferCount = 0x0900;
inline constexpr uint64_t kStreamStartedFrameCount = 0x1000;
inline constexpr uint64_t kPayloadSize = 0x1100;
inline constexpr uint64_t kStreamIsGrabbing = 0x1200;
inline constexpr uint64_t kStreamChunkCountMaximum = 0x1300;
inline constexpr uint64_t kStreamBufferAlignment = 0x1400;
inline constexpr uint64_t kStreamMissedImageCount = 0x1500;
inline constexpr uint64_t kStreamMissedPacketCount = 0x1600;
inline constexpr uint64_t kStreamCumulativeMissedImageCount = 0x1700;
inline constexpr uint64_t kStreamCumulativeIncompleteImageCount = 0x1800;
inline constexpr uint64_t kStreamPacketResendEnable = 0x1900;
inline constexpr uint64_t kStreamAutoNegotiatePacketSize = 0x2100;
inline constexpr uint64_t kStreamMaxNumResendRequestsPerImage = 0x2300;
inline constexpr uint64_t kStreamMulticastEnable = 0x2400;
inline constexpr uint64_t kEvsFeaturesImplemented = 0x2500;
inline constexpr uint64_t kStreamEvsOutputFormat = 0x2501;
inline constexpr uint64_t kStreamFrameGeneratorAccumTime = 0x2502;
inline constexpr uint64_t kStreamFrameGeneratorFPS = 0x2503;
inline constexpr uint64_t kStreamEvsEventBufferPoolSize = 0x2504;
inline constexpr uint64_t kStreamEvsBitDepth = 0x2505;
inline constexpr uint64_t kStreamEvsColorTheme = 0x2506;
inline constexpr uint64_t kStreamEvsEventRate = 0x2507;
inline constexpr uint64_t kStreamEvsGvspFrameRate = 0x2508;
inline constexpr uint64_t kStreamEvsLinkThroughput = 0x2509;
inline constexpr uint64_t kStreamFrameGeneratorAccumTimePreset = 0x2510;
inline constexpr uint64_t kMultipartFeaturesImplemented = 0x2600;
inline constexpr uint64_t kStreamMultipartNumParts = 0x2610;
}  // namespace StreamRegAddress

// The frame generator's presets with a rule of their own.
inline constexpr uint32_t kAccumTimePresetAuto = 0;
inline constexpr uint32_t kAccumTimePresetCustom = 100000000;

class StreamReg {
public:
    explicit StreamReg(DataStream& stream) : m_stream(stream) {}
    StreamReg(const StreamReg&) = delete;
    StreamReg& operator=(const StreamReg&) = delete;

    GC_ERROR ReadRegister(uint64_t iAddress, void* pBuffer, size_t* piSize);
    GC_ERROR WriteRegister(uint64_t iAddress, const void* pBuffer, size_t* piSize);

    virtual GC_ERROR GetStreamID_Reg(void* pBuffer, size_t* piSize) = 0;                    // 0x0100
    virtual GC_ERROR GetStreamType_Reg(void* pBuffer, size_t* piSize) = 0;                  // 0x0200
    virtual GC_ERROR GetStreamAnnouncedBufferCount_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x0300
    virtual GC_ERROR GetStreamBufferHandlingMode_Reg(void* pBuffer, size_t* piSize) = 0;    // 0x0400
    virtual GC_ERROR SetStreamBufferHandlingMode_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamAnnounceBufferMinimum_Reg(void* pBuffer, size_t* piSize) = 0;           // 0x0500
    virtual GC_ERROR GetStreamDeliveredFrameCount_Reg(void* pBuffer, size_t* piSize) = 0;             // 0x0600
    virtual GC_ERROR GetStreamLostFrameCount_Reg(void* pBuffer, size_t* piSize) = 0;                  // 0x0700
    virtual GC_ERROR GetStreamInputBufferCount_Reg(void* pBuffer, size_t* piSize) = 0;                // 0x0800
    virtual GC_ERROR GetStreamOutputBufferCount_Reg(void* pBuffer, size_t* piSize) = 0;               // 0x0900
    virtual GC_ERROR GetStreamStartedFrameCount_Reg(void* pBuffer, size_t* piSize) = 0;               // 0x1000
    virtual GC_ERROR GetPayloadSize_Reg(void* pBuffer, size_t* piSize) = 0;                           // 0x1100
    virtual GC_ERROR GetStreamIsGrabbing_Reg(void* pBuffer, size_t* piSize) = 0;                      // 0x1200
    virtual GC_ERROR GetStreamChunkCountMaximum_Reg(void* pBuffer, size_t* piSize) = 0;               // 0x1300
    virtual GC_ERROR GetStreamBufferAlignment_Reg(void* pBuffer, size_t* piSize) = 0;                 // 0x1400
    virtual GC_ERROR GetStreamMissedImageCount_Reg(void* pBuffer, size_t* piSize) = 0;                // 0x1500
    virtual GC_ERROR GetStreamMissedPacketCount_Reg(void* pBuffer, size_t* piSize) = 0;               // 0x1600
    virtual GC_ERROR GetStreamCumulativeMissedImageCount_Reg(void* pBuffer, size_t* piSize) = 0;      // 0x1700
    virtual GC_ERROR GetStreamCumulativeIncompleteImageCount_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x1800
    virtual GC_ERROR GetStreamPacketResendEnable_Reg(void* pBuffer, size_t* piSize) = 0;              // 0x1900
    virtual GC_ERROR SetStreamPacketResendEnable_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetAutoNegotiatePacketSize_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2100
    virtual GC_ERROR SetAutoNegotiatePacketSize_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamMaxNumResendRequestsPerImage_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2300
    virtual GC_ERROR SetStreamMaxNumResendRequestsPerImage_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamMulticastEnable_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2400
    virtual GC_ERROR SetStreamMulticastEnable_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetEvsFeatures_Implemented_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2500
    virtual GC_ERROR GetStreamEvsOutputFormat_Reg(void* pBuffer, size_t* piSize) = 0;    // 0x2501
    virtual GC_ERROR SetStreamEvsOutputFormat_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamEvsEventBufferPoolSize_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2504
    virtual GC_ERROR SetStreamEvsEventBufferPoolSize_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamEvsBitDepth_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2505
    virtual GC_ERROR SetStreamEvsBitDepth_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamEvsColorTheme_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2506
    virtual GC_ERROR SetStreamEvsColorTheme_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamFrameGeneratorAccumTimePreset_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2510
    virtual GC_ERROR SetStreamFrameGeneratorAccumTimePreset_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamFrameGeneratorAccumTime_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2502
    virtual GC_ERROR SetStreamFrameGeneratorAccumTime_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamFrameGeneratorFPS_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2503
    virtual GC_ERROR SetStreamFrameGeneratorFPS_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamEvsEventRate_Reg(void* pBuffer, size_t* piSize) = 0;             // 0x2507
    virtual GC_ERROR GetStreamEvsGvspFrameRate_Reg(void* pBuffer, size_t* piSize) = 0;         // 0x2508
    virtual GC_ERROR GetStreamEvsLinkThroughput_Reg(void* pBuffer, size_t* piSize) = 0;        // 0x2509
    virtual GC_ERROR GetMultipartFeatures_Implemented_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2600
    virtual GC_ERROR GetStreamMultipartNumParts_Reg(void* pBuffer, size_t* piSize) = 0;        // 0x2610
    virtual GC_ERROR SetStreamMultipartNumParts_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetXml_Reg(void* pBuffer, size_t* piSize) = 0;  // 0xF0F00000

protected:
    // Made and destroyed only as a StreamRegImpl, never through this class.
    ~StreamReg() = default;

    DataStream& m_stream;  // not owned; outlives the map
    InfoUtility m_info;    // answers the computed registers
};

class StreamRegImpl final : public StreamReg {
public:
    explicit StreamRegImpl(DataStream& stream) : StreamReg(stream) {}
    ~StreamRegImpl() = default;

    GC_ERROR GetStreamID_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamType_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamAnnouncedBufferCount_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamBufferHandlingMode_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamBufferHandlingMode_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamAnnounceBufferMinimum_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamDeliveredFrameCount_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamLostFrameCount_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamInputBufferCount_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamOutputBufferCount_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamStartedFrameCount_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPayloadSize_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamIsGrabbing_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamChunkCountMaximum_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamBufferAlignment_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamMissedImageCount_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamMissedPacketCount_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamCumulativeMissedImageCount_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamCumulativeIncompleteImageCount_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamPacketResendEnable_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamPacketResendEnable_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetAutoNegotiatePacketSize_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetAutoNegotiatePacketSize_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamMaxNumResendRequestsPerImage_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamMaxNumResendRequestsPerImage_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamMulticastEnable_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamMulticastEnable_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetEvsFeatures_Implemented_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamEvsOutputFormat_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamEvsOutputFormat_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamEvsEventBufferPoolSize_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamEvsEventBufferPoolSize_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamEvsBitDepth_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamEvsBitDepth_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamEvsColorTheme_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamEvsColorTheme_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamFrameGeneratorAccumTimePreset_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamFrameGeneratorAccumTimePreset_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamFrameGeneratorAccumTime_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamFrameGeneratorAccumTime_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamFrameGeneratorFPS_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamFrameGeneratorFPS_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamEvsEventRate_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamEvsGvspFrameRate_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamEvsLinkThroughput_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetMultipartFeatures_Implemented_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamMultipartNumParts_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamMultipartNumParts_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetXml_Reg(void* pBuffer, size_t* piSize) override;

    // The inter-packet expiry (custom information 1009, UINT32); no address and no
    // feature reaches them.
    GC_ERROR GetStreamInterPacketExpiry_Reg(void* pBuffer, size_t* piSize);
    GC_ERROR SetStreamInterPacketExpiry_Reg(const void* pBuffer, size_t* piSize);

private:
    // The stream's own answer to a query, size and result unchanged.
    GC_ERROR Ask(STREAM_INFO_CMD command, void* pBuffer, size_t* piSize);
    // 0 when the stream does not grab; -1004 logged with the text when it does; the
    // query's code when the grabbing state cannot be read.
    GC_ERROR NotGrabbing(const char* refusal);
    // The grabbing test, then the stream's setting with the caller's size.
    GC_ERROR Guarded(const char* refusal, STREAM_INFO_CMD command, INFO_DATATYPE type, const void* pBuffer,
                     const size_t* piSize);
    GC_ERROR Set(STREAM_INFO_CMD command, INFO_DATATYPE type, const void* pBuffer, size_t size);
};

}  // namespace GenTL
