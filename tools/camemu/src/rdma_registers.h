#pragma once
// The registers the RDMA stream channel adds in GenDC mode:
//
//   0x092C bit 0x04000000 (GVRSP) and SCC0 0x0D20 bit 0x00000080 (GenDC): set by
//          CameraCore::InitRegisters
//   0x0D00 SCP0           unreadable (a camera streaming GenDC has no GVSP port)
//   0x0D3C SCEBA0         the stream channel's extended bootstrap address B
//   B + 0x00              the GenDC descriptor's address (read-only)
//   B + 0x04              the descriptor's size, 176 (read-only)
//   B + 0x4C              SCRCKEY, the connection key the host will present (read/write)
//   0x0960                also takes bits 0x04000000 (GVRSP) and 0x08000000 (GVSP)
//
// and the descriptor itself, readable as memory: the current frame settings, the
// last block id sent, PayloadSize as the image data size. In the other modes it
// answers nothing and the map stays as it is.
//
// Not thread-safe: called under CameraCore::mutex, like the map.

#include <atomic>
#include <cstdint>
#include <optional>

#include "camemu/rdma_stream.h"
#include "device_model.h"
#include "register_map.h"

namespace tavric::camemu {

constexpr uint32_t kGvspCapabilityGvrsp = 0x04000000;
constexpr uint32_t kScc0GenDc = 0x00000080;
constexpr uint32_t kGvspConfigGvrsp = 0x04000000;
constexpr uint32_t kGvspConfigGvsp = 0x08000000;
constexpr uint32_t kSceba0 = 0x0D3C;
constexpr uint32_t kExtendedBootstrap = 0x00400000;
constexpr uint32_t kExtendedBootstrapSize = 0x100;
constexpr uint32_t kScrckey = kExtendedBootstrap + 0x4C;
constexpr uint32_t kDescriptorAddress = kExtendedBootstrap + kExtendedBootstrapSize;

class RdmaRegisters : public RegisterExtension {
public:
    RdmaRegisters(RdmaMode mode, const DeviceModel* model, const std::atomic<uint64_t>* last_block_id)
        : mode_(mode), model_(model), last_block_id_(last_block_id) {}

    std::optional<uint16_t> Read(const RegisterMap& map, uint32_t address, size_t length, uint8_t* out) const override;
    std::optional<uint16_t> Write(RegisterMap& map, uint32_t address, uint32_t value) override;

    uint32_t ConnectionKey() const { return key_; }

private:
    const RdmaMode mode_;
    const DeviceModel* const model_;
    const std::atomic<uint64_t>* const last_block_id_;
    uint32_t key_ = 0;
};

}  // namespace tavric::camemu
