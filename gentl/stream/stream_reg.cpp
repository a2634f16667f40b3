/*
 * Presents a data stream's information and settings as registers. An address is looked up in one
 * table, which leads to a getter or setter; most of these pass the caller's buffer on to the
 * stream's GetInfo or SetInfo under a fixed command. Setters other than the multicast one first
 * ask whether the stream is grabbing and refuse with GC_ERR_RESOURCE_IN_USE if it is. The frame
 * generator's rate, accumulation time and preset depend on one another, so their setters write
 * more than one setting, and the order of those writes matters.
 */
#include "gentl/stream/stream_reg.h"

#include <cmath>
#include <cstring>
#include <string>

#include "gentl/log/glogger.h"
#include "gentl/modules/module_documents.h"
#include "gentl/stream/data_stream.h"
#include "gentl/stream/stream_classes.h"
#include "gentl/xml/register_map.h"
#include "gentl/xml/register_slots.h"

namespace GenTL {
namespace {

using namespace StreamRegAddress;
using Slot = RegisterSlot<StreamReg>;

// Each row ties an address to its getter and setter; a null setter marks a register that has no
// write handler. A new register needs its row here before ReadRegister or WriteRegister can find
// its handlers.
const Slot kSlots[] = {
    {kStreamID, &StreamReg::GetStreamID_Reg, nullptr},
    {kStreamType, &StreamReg::GetStreamType_Reg, nullptr},
    {kStreamAnnouncedBufferCount, &StreamReg::GetStreamAnnouncedBufferCount_Reg, nullptr},
    {kStreamBufferHandlingMode, &StreamReg::GetStreamBufferHandlingMode_Reg,
     &StreamReg::SetStreamBufferHandlingMode_Reg},
    {kStreamAnnounceBufferMinimum, &StreamReg::GetStreamAnnounceBufferMinimum_Reg, nullptr},
    {kStreamDeliveredFrameCount, &StreamReg::GetStreamDeliveredFrameCount_Reg, nullptr},
    {kStreamLostFrameCount, &StreamReg::GetStreamLostFrameCount_Reg, nullptr},
    {kStreamInputBufferCount, &StreamReg::GetStreamInputBufferCount_Reg, nullptr},
    {kStreamOutputBufferCount, &StreamReg::GetStreamOutputBufferCount_Reg, nullptr},
    {kStreamStartedFrameCount, &StreamReg::GetStreamStartedFrameCount_Reg, nullptr},
    {kPayloadSize, &StreamReg::GetPayloadSize_Reg, nullptr},
    {kStreamIsGrabbing, &StreamReg::GetStreamIsGrabbing_Reg, nullptr},
    {kStreamChunkCountMaximum, &StreamReg::GetStreamChunkCountMaximum_Reg, nullptr},
    {kStreamBufferAlignment, &StreamReg::GetStreamBufferAlignment_Reg, nullptr},
    {kStreamMissedImageCount, &StreamReg::GetStreamMissedImageCount_Reg, nullptr},
    {kStreamMissedPacketCount, &StreamReg::GetStreamMissedPacketCount_Reg, nullptr},
    {kStreamCumulativeMissedImageCount, &StreamReg::GetStreamCumulativeMissedImageCount_Reg, nullptr},
    {kStreamCumulativeIncompleteImageCount, &StreamReg::GetStreamCumulativeIncompleteImageCount_Reg, nullptr},
    {kStreamPacketResendEnable, &StreamReg::GetStreamPacketResendEnable_Reg,
     &StreamReg::SetStreamPacketResendEnable_Reg},
    {kStreamAutoNegotiatePacketSize, &StreamReg::GetAutoNegotiatePacketSize_Reg,
     &StreamReg::SetAutoNegotiatePacketSize_Reg},
    {kStreamMaxNumResendRequestsPerImage, &StreamReg::GetStreamMaxNumResendRequestsPerImage_Reg,
     &StreamReg::SetStreamMaxNumResendRequestsPerImage_Reg},
    {kStreamMulticastEnable, &StreamReg::GetStreamMulticastEnable_Reg, &StreamReg::SetStreamMulticastEnable_Reg},
    {kEvsFeaturesImplemented, &StreamReg::GetEvsFeatures_Implemented_Reg, nullptr},
    {kStreamEvsOutputFormat, &StreamReg::GetStreamEvsOutputFormat_Reg, &StreamReg::SetStreamEvsOutputFormat_Reg},
    {kStreamFrameGeneratorAccumTime, &StreamReg::GetStreamFrameGeneratorAccumTime_Reg,
     &StreamReg::SetStreamFrameGeneratorAccumTime_Reg},
    {kStreamFrameGeneratorFPS, &StreamReg::GetStreamFrameGeneratorFPS_Reg, &StreamReg::SetStreamFrameGeneratorFPS_Reg},
    {kStreamEvsEventBufferPoolSize, &StreamReg::GetStreamEvsEventBufferPoolSize_Reg,
     &StreamReg::SetStreamEvsEventBufferPoolSize_Reg},
    {kStreamEvsBitDepth, &StreamReg::GetStreamEvsBitDepth_Reg, &StreamReg::SetStreamEvsBitDepth_Reg},
    {kStreamEvsColorTheme, &StreamReg::GetStreamEvsColorTheme_Reg, &StreamReg::SetStreamEvsColorTheme_Reg},
    {kStreamEvsEventRate, &StreamReg::GetStreamEvsEventRate_Reg, nullptr},
    {kStreamEvsGvspFrameRate, &StreamReg::GetStreamEvsGvspFrameRate_Reg, nullptr},
    {kStreamEvsLinkThroughput, &StreamReg::GetStreamEvsLinkThroughput_Reg, nullptr},
    {kStreamFrameGeneratorAccumTimePreset, &StreamReg::GetStreamFrameGeneratorAccumTimePreset_Reg,
     &StreamReg::SetStreamFrameGeneratorAccumTimePreset_Reg},
    {kMultipartFeaturesImplemented, &StreamReg::GetMultipartFeatures_Implemented_Reg, nullptr},
    {kStreamMultipartNumParts, &StreamReg::GetStreamMultipartNumParts_Reg, &StreamReg::SetStreamMultipartNumParts_Reg},
    {kModuleDocumentAddress, &StreamReg::GetXml_Reg, nullptr},
};

// Shared by the inter-packet expiry getter and setter, which must use the same command to reach
// the same setting.
constexpr STREAM_INFO_CMD kInterPacketExpiry = 1009;

// Common start of the preset setter's log texts; each failing step appends its own ending, so the
// log tells which step failed.
constexpr const char* kPresetText = "StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg";

void LogWithCode(const char* text, GC_ERROR code) { GLogger::LogErrorWithCode(text, code); }

// 1,000,000 / rate as a whole count of microseconds, truncated toward zero; false
// when that is no value of 0 ... 4294967295 (rate 0, negative, NaN, or so small the
// quotient overflows).
bool AccumTimeForRate(double rate, uint32_t* accumTimeUs) {
    // Written as a negated comparison so that NaN is refused too: every ordered comparison with
    // NaN is false, and rate <= 0.0 would let it through.
    if (!(rate > 0.0)) return false;
    const double quotient = 1000000.0 / rate;
    // The range is checked before the cast, because converting a double that does not fit into
    // uint32_t is undefined behaviour. A rate of 0.0001 gives 10,000,000,000 and is refused here;
    // a rate of 30 gives 33333.33 and is stored as 33333.
    if (!std::isfinite(quotient) || quotient >= 4294967296.0) return false;
    *accumTimeUs = static_cast<uint32_t>(quotient);
    // A rate above 1,000,000 also ends here, with a time of 0: 2,000,000 gives 0.5, which
    // truncates to 0. Callers must not read success as a time greater than zero.
    return true;
}

}  // namespace

// The table holds pointers to StreamReg members, so the lookup is given this object to call them
// on. The result of the chosen getter depends on the stream at the time of the read; nothing is
// cached here.
GC_ERROR StreamReg::ReadRegister(uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return ReadSlot(kSlots, *this, iAddress, pBuffer, piSize);
}

GC_ERROR StreamReg::WriteRegister(uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return WriteSlot(kSlots, *this, iAddress, pBuffer, piSize);
}

// ---- helpers ----

GC_ERROR StreamRegImpl::Ask(STREAM_INFO_CMD command, void* pBuffer, size_t* piSize) {
    // GetInfo reports the data type through this variable, and it is dropped here: a register read
    // hands back bytes and a size, so the reader must already know how to interpret them.
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    return m_stream.GetInfo(command, &type, pBuffer, piSize);
}

// The size goes in by value, so unlike a read, a write through here cannot change the caller's
// size. The type must be the one that belongs to the command, since the register buffer itself
// carries no type.
GC_ERROR StreamRegImpl::Set(STREAM_INFO_CMD command, INFO_DATATYPE type, const void* pBuffer, size_t size) {
    return m_stream.SetInfo(command, type, pBuffer, size);
}

// Gate for settings that must not change during acquisition. It gives GC_ERR_SUCCESS only when the
// stream answered that it is not grabbing; a failed query is returned as it is, without logging
// the refusal text, so an unknown state also blocks the write.
GC_ERROR StreamRegImpl::NotGrabbing(const char* refusal) {
    uint8_t grabbing = 0;
    size_t size = sizeof grabbing;
    // Any nonzero error code makes the condition true, which relies on GC_ERR_SUCCESS being 0. The
    // same pattern is used in the setters below.
    if (const GC_ERROR rc = GetStreamIsGrabbing_Reg(&grabbing, &size)) return rc;
    if (grabbing == 0) return GC_ERR_SUCCESS;
    LogWithCode(refusal, GC_ERR_RESOURCE_IN_USE);
    return GC_ERR_RESOURCE_IN_USE;
}

// The usual path of a setter: check first, then write the caller's bytes unchanged. The value
// itself is not examined here, so range and width are left to the stream's SetInfo. piSize must
// not be null, as it is dereferenced once the check has passed.
GC_ERROR StreamRegImpl::Guarded(const char* refusal, STREAM_INFO_CMD command, INFO_DATATYPE type, const void* pBuffer,
                                const size_t* piSize) {
    if (const GC_ERROR rc = NotGrabbing(refusal)) return rc;
    return Set(command, type, pBuffer, *piSize);
}

// ---- stream information ----

GC_ERROR StreamRegImpl::GetStreamID_Reg(void* b, size_t* s) { return Ask(STREAM_INFO_ID, b, s); }
GC_ERROR StreamRegImpl::GetStreamType_Reg(void* b, size_t* s) {
    // The stream is not asked: the answer is a constant, written through the same helper as the
    // feature flags further down. The explicit int64_t sets the width of the value, which must
    // agree with what readers of this register expect.
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    return m_info.SetInfo(int64_t{0}, &type, b, s);  // GigEVision
}
GC_ERROR StreamRegImpl::GetStreamAnnouncedBufferCount_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_NUM_ANNOUNCED, b, s);
}
GC_ERROR StreamRegImpl::GetStreamBufferHandlingMode_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_BUFFER_HANDLING_MODE, b, s);
}
// Enumerated settings such as this one, the event output format, the bit depth and the color theme
// are written as INT64, while switches use BOOL8. Changing a tag changes how the stream is told to
// read the bytes.
GC_ERROR StreamRegImpl::SetStreamBufferHandlingMode_Reg(const void* b, size_t* s) {
    return Guarded(
        "StreamRegImpl::SetStreamBufferHandlingMode_Reg failed, unable to set buffer handling mode while streaming",
        STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, b, s);
}
GC_ERROR StreamRegImpl::GetStreamAnnounceBufferMinimum_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_BUF_ANNOUNCE_MIN, b, s);
}
GC_ERROR StreamRegImpl::GetStreamDeliveredFrameCount_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_NUM_DELIVERED, b, s);
}
// The lost frame count is the stream's underrun count, which is separate from the missed image and
// missed packet counts below.
GC_ERROR StreamRegImpl::GetStreamLostFrameCount_Reg(void* b, size_t* s) { return Ask(STREAM_INFO_NUM_UNDERRUN, b, s); }
// Input means buffers queued for filling; the output count below means filled buffers that await
// delivery.
GC_ERROR StreamRegImpl::GetStreamInputBufferCount_Reg(void* b, size_t* s) { return Ask(STREAM_INFO_NUM_QUEUED, b, s); }
GC_ERROR StreamRegImpl::GetStreamOutputBufferCount_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_NUM_AWAIT_DELIVERY, b, s);
}
GC_ERROR StreamRegImpl::GetStreamStartedFrameCount_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_NUM_STARTED, b, s);
}
GC_ERROR StreamRegImpl::GetPayloadSize_Reg(void* b, size_t* s) { return Ask(STREAM_INFO_PAYLOAD_SIZE, b, s); }
// NotGrabbing also reads through this getter with a one-byte buffer, so a change to the width of
// the answer would affect every guarded setter.
GC_ERROR StreamRegImpl::GetStreamIsGrabbing_Reg(void* b, size_t* s) { return Ask(STREAM_INFO_IS_GRABBING, b, s); }
GC_ERROR StreamRegImpl::GetStreamChunkCountMaximum_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_NUM_CHUNKS_MAX, b, s);
}
GC_ERROR StreamRegImpl::GetStreamBufferAlignment_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_BUF_ALIGNMENT, b, s);
}
GC_ERROR StreamRegImpl::GetStreamMissedImageCount_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_MISSED_IMAGE_COUNT, b, s);
}
GC_ERROR StreamRegImpl::GetStreamMissedPacketCount_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_MISSED_PACKET_COUNT, b, s);
}
// The cumulative counts have commands of their own; they are not summed here from the plain missed
// image count.
GC_ERROR StreamRegImpl::GetStreamCumulativeMissedImageCount_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT, b, s);
}
GC_ERROR StreamRegImpl::GetStreamCumulativeIncompleteImageCount_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT, b, s);
}

// ---- packet handling ----

GC_ERROR StreamRegImpl::GetStreamPacketResendEnable_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_PACKET_RESEND_ENABLE, b, s);
}
GC_ERROR StreamRegImpl::SetStreamPacketResendEnable_Reg(const void* b, size_t* s) {
    return Guarded(
        "StreamRegImpl::SetStreamPacketResendEnable_Reg failed, unable to modify packet resend control "
        "while streaming",
        STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, b, s);
}
GC_ERROR StreamRegImpl::GetAutoNegotiatePacketSize_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_AUTO_PACKET_SIZE_ENABLE, b, s);
}
GC_ERROR StreamRegImpl::SetAutoNegotiatePacketSize_Reg(const void* b, size_t* s) {
    return Guarded(
        "StreamRegImpl::SetAutoNegotiatePacketSize_Reg failed, unable to modify auto packet size control "
        "while streaming",
        STREAM_INFO_AUTO_PACKET_SIZE_ENABLE, INFO_DATATYPE_BOOL8, b, s);
}
GC_ERROR StreamRegImpl::GetStreamMaxNumResendRequestsPerImage_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_MAX_RESEND_REQUESTS, b, s);
}
GC_ERROR StreamRegImpl::SetStreamMaxNumResendRequestsPerImage_Reg(const void* b, size_t* s) {
    return Guarded(
        "StreamRegImpl::SetStreamMaxNumResendRequestsPerImage_Reg failed, unable to modify maximum number "
        "of resend requests per image while streaming",
        STREAM_INFO_MAX_RESEND_REQUESTS, INFO_DATATYPE_UINT32, b, s);
}
GC_ERROR StreamRegImpl::GetStreamMulticastEnable_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_MULTICAST_ENABLE, b, s);
}
// The one setting taken while the stream grabs.
GC_ERROR StreamRegImpl::SetStreamMulticastEnable_Reg(const void* b, size_t* s) {
    return Set(STREAM_INFO_MULTICAST_ENABLE, INFO_DATATYPE_BOOL8, b, *s);
}

// ---- event sensor ----

GC_ERROR StreamRegImpl::GetEvsFeatures_Implemented_Reg(void* b, size_t* s) {
    // The feature is recognised by the class of the stream object, not by a setting. The pointer
    // form of dynamic_cast yields null when the interface is absent, where the reference form
    // would throw.
    const bool evs = dynamic_cast<ITriggerSource*>(&m_stream) != nullptr;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    // The flag is sent as int32_t, unlike the 64-bit stream type above, so the braces fix the
    // width as well as the value.
    return m_info.SetInfo(int32_t{evs ? 1 : 0}, &type, b, s);
}
GC_ERROR StreamRegImpl::GetStreamEvsOutputFormat_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_EVS_OUTPUT_FORMAT, b, s);
}
GC_ERROR StreamRegImpl::SetStreamEvsOutputFormat_Reg(const void* b, size_t* s) {
    return Guarded(
        "StreamRegImpl::SetStreamEvsOutputFormat_Reg failed, unable to modify Event Frame output format "
        "while streaming",
        STREAM_INFO_EVS_OUTPUT_FORMAT, INFO_DATATYPE_INT64, b, s);
}
GC_ERROR StreamRegImpl::GetStreamEvsEventBufferPoolSize_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, b, s);
}
// A size rather than an enumerated choice, hence UINT64 where the neighbouring event settings use
// INT64.
GC_ERROR StreamRegImpl::SetStreamEvsEventBufferPoolSize_Reg(const void* b, size_t* s) {
    return Guarded(
        "StreamRegImpl::SetStreamEvsEventBufferPoolSize_Reg failed, unable to modify event buffer pool "
        "size while streaming",
        STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, INFO_DATATYPE_UINT64, b, s);
}
GC_ERROR StreamRegImpl::GetStreamEvsBitDepth_Reg(void* b, size_t* s) { return Ask(STREAM_INFO_EVS_BIT_DEPTH, b, s); }
GC_ERROR StreamRegImpl::SetStreamEvsBitDepth_Reg(const void* b, size_t* s) {
    return Guarded(
        "StreamRegImpl::SetStreamEvsBitDepth_Reg failed, unable to modify CDFrame output bit depth while streaming",
        STREAM_INFO_EVS_BIT_DEPTH, INFO_DATATYPE_INT64, b, s);
}
GC_ERROR StreamRegImpl::GetStreamEvsColorTheme_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_EVS_COLOR_THEME, b, s);
}
GC_ERROR StreamRegImpl::SetStreamEvsColorTheme_Reg(const void* b, size_t* s) {
    return Guarded(
        "StreamRegImpl::SetStreamEvsColorTheme_Reg failed, unable to modify CD Frame color theme while streaming",
        STREAM_INFO_EVS_COLOR_THEME, INFO_DATATYPE_INT64, b, s);
}

// ---- frame generator ----

GC_ERROR StreamRegImpl::GetStreamFrameGeneratorAccumTimePreset_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, b, s);
}

// Chooses between three cases. Auto derives the accumulation time from the frame rate, Custom
// carries over the value of the earlier preset, and any other value is used as the time itself.
// Each case writes both settings, except that Auto leaves the time alone when the rate yields
// none. The width passed on is the caller's *s, not the width of the local copy.
GC_ERROR StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg(const void* b, size_t* s) {
    if (const GC_ERROR rc = NotGrabbing("StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg failed, unable to "
                                        "modify accumulation time while streaming"))
        return rc;
    // The preset is a 32-bit value; of a shorter buffer only the bytes given are
    // looked at (the setting below then refuses the width).
    uint32_t preset = 0;
    // The bounded memcpy neither reads past a short buffer nor requires b to be aligned. With *s
    // equal to 2, two bytes are copied and the other two stay zero.
    std::memcpy(&preset, b, *s < sizeof preset ? *s : sizeof preset);

    if (preset == kAccumTimePresetAuto) {
        double rate = 0;
        size_t rateSize = sizeof rate;
        // The rate is fetched before anything is written, so a failure here leaves both the preset
        // and the accumulation time as they were.
        if (const GC_ERROR rc = GetStreamFrameGeneratorFPS_Reg(&rate, &rateSize)) {
            LogWithCode((std::string(kPresetText) + " failed to get generator FPS").c_str(), rc);
            return rc;
        }
        uint32_t accumTime = 0;
        // A rate of 50 gives 20000 microseconds. The outcome is kept for later because Auto is a
        // valid choice even when the rate gives no usable time.
        const bool follows = AccumTimeForRate(rate, &accumTime);
        if (const GC_ERROR rc = Set(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, INFO_DATATYPE_UINT32, b, *s)) {
            LogWithCode((std::string(kPresetText) + " failed to custom field").c_str(), rc);
            return rc;
        }
        // With an unusable rate, such as 0, the previous accumulation time stays in force although
        // the preset is now Auto. The result of this second write is discarded, so the call
        // reports success once the preset has been stored.
        if (follows)
            (void)Set(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, INFO_DATATYPE_UINT32, &accumTime, sizeof accumTime);
        return GC_ERR_SUCCESS;
    }

    if (preset == kAccumTimePresetCustom) {
        // The accumulation time takes over the preset that was in force.
        uint32_t previous = 0;
        // The old preset must be read before the next write replaces it, since afterwards it could
        // no longer be recovered from the stream.
        size_t previousSize = sizeof previous;
        if (const GC_ERROR rc = GetStreamFrameGeneratorAccumTimePreset_Reg(&previous, &previousSize))
            LogWithCode((std::string(kPresetText) + " failed to get current preset value").c_str(), rc);
        // The preset is stored before the time. If it is refused, the function returns without
        // touching the accumulation time.
        if (const GC_ERROR rc = Set(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, INFO_DATATYPE_UINT32, b, *s)) {
            LogWithCode((std::string(kPresetText) + " failed to set preset value to custom").c_str(), rc);
            return rc;
        }
        // A fixed preset has its own number as its time, so going from a fixed preset of 10000 to
        // Custom writes 10000 as the accumulation time, and the generator starts Custom from the
        // value it already used.
        return Set(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, INFO_DATATYPE_UINT32, &previous, previousSize);
    }

    // A fixed preset (or any other value) is its own accumulation time.
    if (const GC_ERROR rc = Set(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, INFO_DATATYPE_UINT32, b, *s)) {
        LogWithCode((std::string(kPresetText) + " failed to set custom field value").c_str(), rc);
        return rc;
    }
    return Set(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, INFO_DATATYPE_UINT32, b, *s);
}

GC_ERROR StreamRegImpl::GetStreamFrameGeneratorAccumTime_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, b, s);
}

// Writing a time by hand implies the Custom preset, so this setter changes two settings. The
// preset has to be switched first, because that switch writes an accumulation time of its own and
// would overwrite the one given here.
GC_ERROR StreamRegImpl::SetStreamFrameGeneratorAccumTime_Reg(const void* b, size_t* s) {
    // The preset setter called below makes the same check, but with its own text; checking here
    // first makes the log name the register that was actually written.
    if (const GC_ERROR rc = NotGrabbing("StreamRegImpl::SetStreamFrameGeneratorAccumTime_Reg failed, unable to modify "
                                        "CD Frame accumulation time while streaming"))
        return rc;
    uint32_t custom = kAccumTimePresetCustom;
    size_t customSize = sizeof custom;
    // Example: with a fixed preset of 10000 in force and 2500 written, this call stores Custom and
    // a time of 10000, and the final write then sets the time to 2500. If the switch fails, the
    // requested time is not written.
    if (const GC_ERROR rc = SetStreamFrameGeneratorAccumTimePreset_Reg(&custom, &customSize)) {
        LogWithCode("StreamRegImpl::SetStreamFrameGeneratorAccumTime_Reg failed to set preset value to custom", rc);
        return rc;
    }
    return Set(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, INFO_DATATYPE_UINT32, b, *s);
}

GC_ERROR StreamRegImpl::GetStreamFrameGeneratorFPS_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_FRAME_GENERATOR_FPS, b, s);
}

// Stores the generator rate and, under the Auto preset, first brings the accumulation time into
// line with it. Under any other preset the time is left alone, because it was chosen independently
// of the rate.
GC_ERROR StreamRegImpl::SetStreamFrameGeneratorFPS_Reg(const void* b, size_t* s) {
    if (const GC_ERROR rc = NotGrabbing("StreamRegImpl::SetStreamFrameGeneratorFPS_Reg failed, unable to modify CD "
                                        "Frame frame rate while streaming"))
        return rc;
    uint32_t preset = 0;
    size_t presetSize = sizeof preset;
    // The preset decides whether the time must follow, so a failed read ends the call before
    // either setting is written.
    if (const GC_ERROR rc = GetStreamFrameGeneratorAccumTimePreset_Reg(&preset, &presetSize)) {
        LogWithCode("StreamRegImpl::SetStreamFrameGeneratorFPS_Reg failed to get preset value", rc);
        return rc;
    }
    // Under Auto the accumulation time follows the rate (a short buffer carries no
    // rate; the setting below refuses it).
    if (preset == kAccumTimePresetAuto && *s >= sizeof(double)) {
        double rate = 0;
        // Copied rather than read through a cast pointer, because b need not be aligned for a
        // double. The condition above has made sure that eight bytes are there.
        std::memcpy(&rate, b, sizeof rate);
        uint32_t accumTime = 0;
        // A rate of 25 gives 40000 microseconds. For a rate that gives no time, such as 0 or NaN,
        // this step is skipped and the stream's SetInfo decides whether to take the rate.
        if (AccumTimeForRate(rate, &accumTime)) {
            // The time is written before the rate, so if it is refused the old rate stays in
            // force.
            if (const GC_ERROR rc =
                    Set(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, INFO_DATATYPE_UINT32, &accumTime, sizeof accumTime)) {
                LogWithCode("StreamRegImpl::SetStreamFrameGeneratorAccumTime_Reg failed to set custom field", rc);
                return rc;
            }
        }
    }
    // The caller's original bytes and size are passed on, not the local copy, so a buffer of the
    // wrong width reaches the stream unchanged.
    return Set(STREAM_INFO_FRAME_GENERATOR_FPS, INFO_DATATYPE_FLOAT64, b, *s);
}

GC_ERROR StreamRegImpl::GetStreamEvsEventRate_Reg(void* b, size_t* s) { return Ask(STREAM_INFO_EVS_EVENT_RATE, b, s); }
GC_ERROR StreamRegImpl::GetStreamEvsGvspFrameRate_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_EVS_GVSP_FRAME_RATE, b, s);
}
GC_ERROR StreamRegImpl::GetStreamEvsLinkThroughput_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_EVS_LINK_THROUGHPUT, b, s);
}

// ---- multipart ----

GC_ERROR StreamRegImpl::GetMultipartFeatures_Implemented_Reg(void* b, size_t* s) {
    // Same test as for the event features, with another interface: the answer follows from the
    // stream's class and stays the same for the life of the object.
    const bool multipart = dynamic_cast<IStripedImageStream*>(&m_stream) != nullptr;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    return m_info.SetInfo(int32_t{multipart ? 1 : 0}, &type, b, s);
}
GC_ERROR StreamRegImpl::GetStreamMultipartNumParts_Reg(void* b, size_t* s) {
    return Ask(STREAM_INFO_MULTIPART_NUM_PARTS, b, s);
}
// The number of parts is a count and goes as UINT64; like the other guarded settings it can be
// changed only between acquisitions.
GC_ERROR StreamRegImpl::SetStreamMultipartNumParts_Reg(const void* b, size_t* s) {
    return Guarded(
        "StreamRegImpl::SetStreamMultipartNumParts_Reg failed, unable to modify number of parts while streaming",
        STREAM_INFO_MULTIPART_NUM_PARTS, INFO_DATATYPE_UINT64, b, s);
}

// ---- document ----

GC_ERROR StreamRegImpl::GetXml_Reg(void* b, size_t* s) { return CopyDocumentTo(kStreamDocument, b, s); }

// ---- inter-packet expiry ----

GC_ERROR StreamRegImpl::GetStreamInterPacketExpiry_Reg(void* b, size_t* s) { return Ask(kInterPacketExpiry, b, s); }
// Takes a 32-bit value, and the caller's size is passed on as given rather than forced to four
// bytes.
GC_ERROR StreamRegImpl::SetStreamInterPacketExpiry_Reg(const void* b, size_t* s) {
    return Guarded(
        "StreamRegImpl::SetStreamInterPacketExpiry_Reg failed, unable to modify inter-packet expiry time "
        "while streaming",
        kInterPacketExpiry, INFO_DATATYPE_UINT32, b, s);
}

}  // namespace GenTL
