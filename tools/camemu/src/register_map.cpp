/*
 * Turns an address from a GVCP access into a status code plus a value read or a state change. Word
 * and block reads ask the extension first, then choose by address range between stored bootstrap
 * bytes, features held by the device model, the event-sensor registers and the description files.
 * Block writes are split into word writes, so both obey the same rules, while word reads of a
 * description go through the block read. Consequences outside the map, such as a test packet or a
 * clock reset, are only flagged in RegisterEffects for the caller to carry out.
 */
#include "register_map.h"

#include <algorithm>
#include <cstring>

#include "bootstrap_registers.h"
#include "event_sensor_mode.h"
#include "gvcp_protocol.h"
#include "wire.h"

namespace tavric::camemu {
namespace {

// Copies the bytes because reading a double through an integer pointer would break the aliasing
// rules. Float registers travel as these 64 bits in two words: 1.5 is 0x3FF80000 then 0x00000000.
uint64_t DoubleBits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}
double BitsDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace

// The model is kept as a plain pointer and must outlive the map. The bootstrap block starts as
// zeros, so registers with other start values have to be filled through SetRaw or SetString.
RegisterMap::RegisterMap(DeviceModel* model, std::vector<uint8_t> xml, std::vector<uint8_t> zip,
                         std::function<uint64_t()> clock_ticks)
    : model_(model),
      bootstrap_(bootstrap::kBlockSize, 0),
      xml_(std::move(xml)),
      zip_(std::move(zip)),
      clock_ticks_(std::move(clock_ticks)),
      float_high_(size_t(FeatureId::Count), 0) {}

uint32_t RegisterMap::Raw(uint32_t address) const {
    return wire::Reader(bootstrap_.data(), bootstrap_.size()).U32(address);  // 0 outside the block
}

// A word that would reach past the end of the block is dropped without a report, since this path
// has no status to return.
void RegisterMap::SetRaw(uint32_t address, uint32_t value) {
    if (address + 4 <= bootstrap_.size()) wire::Put32(bootstrap_.data() + address, value);
}

// The field is cleared first so that a shorter text leaves nothing of the previous one behind. A
// text of size bytes or more is cut and fills the field with no terminator.
void RegisterMap::SetString(uint32_t address, uint32_t size, const std::string& text) {
    if (address + size > bootstrap_.size()) return;
    std::memset(bootstrap_.data() + address, 0, size);
    std::memcpy(bootstrap_.data() + address, text.data(), std::min<size_t>(text.size(), size));
}

std::string RegisterMap::String(uint32_t address, uint32_t size) const {
    if (address + size > bootstrap_.size()) return {};
    const char* p = reinterpret_cast<const char*>(bootstrap_.data() + address);
    // The length is bounded by the field because a full field has no terminating zero.
    return std::string(p, strnlen(p, size));
}

// The address is resolved to a feature and an offset in its slot. Only floats have a second word;
// for other kinds a non-zero offset is an invalid address.
uint16_t RegisterMap::ReadFeatureWord(uint32_t address, uint32_t* value) const {
    FeatureId id = FeatureAt(address);
    if (id == FeatureId::None) return gvcp::kInvalidAddress;
    const FeatureSpec& s = Spec(id);
    uint32_t offset = address - FeatureAddress(id);
    // The upper half sits at offset 0. Each word read asks the model afresh, so the two halves
    // belong together only if the value does not change between the reads.
    if (s.kind == FeatureKind::Float) {
        uint64_t bits = DoubleBits(model_->Float(id));
        *value = offset == 0 ? uint32_t(bits >> 32) : uint32_t(bits);
        return gvcp::kSuccess;
    }
    if (offset != 0) return gvcp::kInvalidAddress;
    // Commands are exempt from the write-only refusal, so a host can read a command register back.
    if (s.access == FeatureAccess::WO && s.kind != FeatureKind::Command) return gvcp::kAccessDenied;
    // An override wins over the model's value, but only after the access check above.
    if (event_sensor_ && event_sensor_->Overrides(id, value)) return gvcp::kSuccess;
    *value = uint32_t(model_->Int(id));
    return gvcp::kSuccess;
}

// A float needs two writes, upper word first: the upper is only staged, and the lower joins it and
// commits. For 1.5, writing 0x3FF80000 at offset 0 leaves the model alone, and writing 0 after it
// passes 1.5 to the model. Other kinds commit with their single word.
uint16_t RegisterMap::WriteFeatureWord(uint32_t address, uint32_t value, RegisterEffects* effects) {
    FeatureId id = FeatureAt(address);
    if (id == FeatureId::None) return gvcp::kInvalidAddress;
    const FeatureSpec& s = Spec(id);
    uint32_t offset = address - FeatureAddress(id);
    if (s.kind == FeatureKind::Float) {
        if (s.access == FeatureAccess::RO) return gvcp::kWriteProtect;
        if (offset == 0) {
            float_high_[size_t(id)] = value;
            return gvcp::kSuccess;
        }
        uint64_t bits = uint64_t(float_high_[size_t(id)]) << 32 | value;
        uint16_t status = model_->WriteFloat(id, BitsDouble(bits), effects);
        // The staged half is reloaded from the model whether or not the write was accepted, so a
        // later write of the lower word alone combines with the value in effect and not with a
        // refused one.
        float_high_[size_t(id)] = uint32_t(DoubleBits(model_->Float(id)) >> 32);
        return status;
    }
    if (offset != 0) return gvcp::kInvalidAddress;
    // Features the event-sensor mode fixes are refused here, before the model can change them.
    if (event_sensor_ && EventSensorRegisters::ReadOnly(id)) return gvcp::kWriteProtect;
    // Registers are 32-bit; the action keys use all 32 bits unsigned.
    return model_->WriteInt(id, int64_t(value), effects);
}

// On failure *value is left alone. The extension comes before the map's own ranges and can
// therefore take over an address the map also knows; nullopt lets the search go on.
uint16_t RegisterMap::ReadWord(uint32_t address, uint32_t* value) const {
    if (address % 4 != 0) return gvcp::kBadAlignment;
    if (extension_) {
        uint8_t bytes[4];
        if (auto status = extension_->Read(*this, address, sizeof bytes, bytes)) {
            if (*status == gvcp::kSuccess) *value = wire::Reader(bytes, sizeof bytes).U32(0);
            return *status;
        }
    }
    if (address < bootstrap::kBlockSize) {
        const bootstrap::Register* r = bootstrap::Find(address);
        if (!r) return gvcp::kInvalidAddress;
        if (r->access == bootstrap::Access::WO) return gvcp::kAccessDenied;
        *value = Raw(address);
        return gvcp::kSuccess;
    }
    if (address >= kFeatureBase && address < kFeatureBase + kFeatureSlot * uint32_t(FeatureId::Count))
        return ReadFeatureWord(address, value);
    // This must be answered before the ReadBlock fallback below, because ReadBlock calls back here
    // for this address. A payload too large for 32 bits reads as UINT32_MAX.
    if (address == kPayloadSizeAddress) {
        if (event_sensor_ && event_sensor_->Overrides(FeatureId::PayloadSize, value)) return gvcp::kSuccess;
        *value = uint32_t(std::min<uint64_t>(model_->PayloadSize(), UINT32_MAX));
        return gvcp::kSuccess;
    }
    if (event_sensor_ && event_sensor_->Contains(address))
        return event_sensor_->Read(*model_, address, value) ? gvcp::kSuccess : gvcp::kInvalidAddress;
    // What remains is mainly the description files, whose bounds and padding rules are kept in
    // ReadBlock alone.
    uint8_t bytes[4];
    uint16_t status = ReadBlock(address, 4, bytes);
    if (status == gvcp::kSuccess) *value = wire::Reader(bytes, sizeof bytes).U32(0);
    return status;
}

// The default case stores the value as written; the listed registers mask it, limit it or trigger
// an action instead.
uint16_t RegisterMap::WriteBootstrapWord(uint32_t address, uint32_t value, RegisterEffects* effects) {
    using namespace bootstrap;
    const Register* r = Find(address);
    if (!r) return gvcp::kInvalidAddress;
    if (r->access == Access::RO) return gvcp::kWriteProtect;
    switch (address) {
        // This register acts and stores nothing. One clock reading fills both halves, so they
        // always match. When both bits are set, the latch takes the time before the reset, which
        // is only flagged here.
        case kTimestampControl:
            if (value & kTimestampLatch) {
                uint64_t t = clock_ticks_();
                SetRaw(kTimestampValueHigh, uint32_t(t >> 32));
                SetRaw(kTimestampValueLow, uint32_t(t));
            }
            if (value & kTimestampReset) effects->timestamp_reset = true;  // applied by the clock's owner
            return gvcp::kSuccess;
        case kScps0: {
            if (value & kScpsFireTestPacket) effects->fire_test_packet = true;
            uint32_t size = value & kScpsSizeMask;
            if (size < kMinPacketSize || size > kMaxPacketSize) return gvcp::kInvalidParameter;
            // Packet sizes are kept as multiples of 4, so 1503 is stored as 1500. Both limits are
            // multiples of 4 themselves, so rounding down cannot leave the allowed range.
            size &= ~3u;
            // Only the do-not-fragment bit and the size are stored; a test-packet request does not
            // read back.
            SetRaw(address, (value & kScpsDoNotFragment) | size);
            return gvcp::kSuccess;
        }
        case kHeartbeatTimeout:
            SetRaw(address, std::max<uint32_t>(value, 500));  // the smallest time-out allowed
            return gvcp::kSuccess;
        case kCcp:
            // The flag tells the caller that the control privilege register was written, even when
            // the value is unchanged.
            effects->privilege_written = true;
            SetRaw(address, value);
            return gvcp::kSuccess;
        case kGvcpConfiguration:
            SetRaw(address, value & kGvcpConfigWritable);
            return gvcp::kSuccess;
        case kGvspConfiguration:
            SetRaw(address, value & kGvspConfigExtendedIds);
            return gvcp::kSuccess;
        case kScp0:
            SetRaw(address, value & 0x0000FFFF);  // transmitter, interface 0
            return gvcp::kSuccess;
        case kMcp:
            SetRaw(address, value & 0x0000FFFF);
            return gvcp::kSuccess;
        default:
            SetRaw(address, value);
            return gvcp::kSuccess;
    }
}

uint16_t RegisterMap::WriteWord(uint32_t address, uint32_t value, RegisterEffects* effects) {
    if (address % 4 != 0) return gvcp::kBadAlignment;
    if (extension_)
        if (auto status = extension_->Write(*this, address, value)) return *status;
    if (address < bootstrap::kBlockSize) return WriteBootstrapWord(address, value, effects);
    if (address >= kFeatureBase && address < kFeatureBase + kFeatureSlot * uint32_t(FeatureId::Count))
        return WriteFeatureWord(address, value, effects);
    // These addresses exist but cannot be written, which earns a different status from an unknown
    // address. The unrounded file size is enough here: with 5 bytes, the aligned words at 0 and 4
    // both start below 5.
    if ((address >= kXmlAddress && address < kXmlAddress + xml_.size()) ||
        (address >= kZipAddress && address < kZipAddress + zip_.size()) || address == kPayloadSizeAddress ||
        (event_sensor_ && event_sensor_->Contains(address)))
        return gvcp::kWriteProtect;
    return gvcp::kInvalidAddress;
}

// The extension gets the whole range in one call, not word by word. On failure the contents of out
// are not to be used, as some branches fill it before meeting a bad word.
uint16_t RegisterMap::ReadBlock(uint32_t address, size_t length, uint8_t* out) const {
    if (extension_)
        if (auto status = extension_->Read(*this, address, length, out)) return *status;
    // The descriptions: a file occupies its size rounded up to a multiple of 4,
    // the bytes after its end reading as zero; reads reaching further are refused.
    auto from = [&](const std::vector<uint8_t>& blob, uint32_t base) -> int {
        // -1 means the address is outside this file's 1 MiB window and the search goes on; any
        // other result is a final GVCP status.
        if (address < base || address >= base + 0x100000) return -1;
        // A 5-byte file occupies 8 bytes: a read of 8 from its base returns the 5 and three zeros,
        // and a read at base + 8 is refused. An empty file refuses its whole window.
        const size_t padded = (blob.size() + 3) & ~size_t(3);
        if (address - base >= padded || length > padded - (address - base)) return gvcp::kInvalidAddress;
        for (size_t i = 0; i < length; ++i) {
            size_t at = address - base + i;
            out[i] = at < blob.size() ? blob[at] : 0;
        }
        return gvcp::kSuccess;
    };
    if (int s = from(xml_, kXmlAddress); s >= 0) return uint16_t(s);
    if (int s = from(zip_, kZipAddress); s >= 0) return uint16_t(s);
    // Checked only after the descriptions, which may be read at any byte address and length.
    if (address % 4 != 0 || length % 4 != 0) return gvcp::kBadAlignment;
    if (event_sensor_ && event_sensor_->Contains(address)) {
        for (size_t i = 0; i < length; i += 4) {
            uint32_t word = 0;
            if (!event_sensor_->Read(*model_, address + uint32_t(i), &word)) return gvcp::kInvalidAddress;
            wire::Put32(out + i, word);
        }
        return gvcp::kSuccess;
    }
    if (address == kPayloadSizeAddress && length == 4) {
        uint32_t word = 0;
        ReadWord(address, &word);
        wire::Put32(out, word);
        return gvcp::kSuccess;
    }
    if (address < bootstrap::kBlockSize) {
        // Every word is checked before anything is copied, so one unlisted or write-only register
        // refuses the whole block.
        for (size_t i = 0; i < length; i += 4) {
            const bootstrap::Register* r = bootstrap::Find(address + uint32_t(i));
            if (!r) return gvcp::kInvalidAddress;
            if (r->access == bootstrap::Access::WO) return gvcp::kAccessDenied;
        }
        if (address + length > bootstrap_.size()) return gvcp::kInvalidAddress;
        std::memcpy(out, bootstrap_.data() + address, length);
        return gvcp::kSuccess;
    }
    // The end is computed in 64 bits so that the range test does not depend on 32-bit wrap-around.
    const uint64_t feature_end = kFeatureBase + uint64_t(kFeatureSlot) * uint32_t(FeatureId::Count);
    if (address < kFeatureBase || address + length > feature_end) return gvcp::kInvalidAddress;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        uint16_t status = ReadFeatureWord(address + uint32_t(i), &word);
        if (status != gvcp::kSuccess) return status;
        wire::Put32(out + i, word);
    }
    return gvcp::kSuccess;
}

// Words are written in order up to the first refusal, and those already written stay in force. If
// the third word fails, *written is 8 and that word's status is returned.
uint16_t RegisterMap::WriteBlock(uint32_t address, const uint8_t* data, size_t length, size_t* written,
                                 RegisterEffects* effects) {
    *written = 0;
    if (address % 4 != 0 || length % 4 != 0) return gvcp::kBadAlignment;
    const wire::Reader words(data, length);
    for (size_t i = 0; i < length; i += 4) {
        uint16_t status = WriteWord(address + uint32_t(i), words.U32(i), effects);
        if (status != gvcp::kSuccess) return status;
        *written = i + 4;
    }
    return gvcp::kSuccess;
}

}  // namespace tavric::camemu
