/*
 * Answers register reads and writes that belong to the RDMA stream channel in GenDC mode. A status
 * code means that the access was handled here, whether granted or refused; an empty optional means
 * that the address is none of this class's business. The connection key is the one value stored
 * here, while the descriptor is built from the device model and the last block id whenever it is
 * read.
 */
#include "rdma_registers.h"

#include <cstring>
#include <vector>

#include "bootstrap_registers.h"
#include "gendc_descriptor.h"
#include "gvcp_protocol.h"
#include "wire.h"

namespace tavric::camemu {
namespace {

// Both ranges exclude their end, and the sums are 64-bit so that a range near the top of the
// address space does not wrap. Four bytes at 0x0CFE touch 0x0D00; four at 0x0CFC do not.
bool Overlaps(uint32_t address, size_t length, uint32_t first, size_t size) {
    return uint64_t(address) < uint64_t(first) + size && uint64_t(first) < uint64_t(address) + length;
}

}  // namespace

std::optional<uint16_t> RdmaRegisters::Read(const RegisterMap&, uint32_t address, size_t length, uint8_t* out) const {
    if (mode_ != RdmaMode::kGenDc) return std::nullopt;
    if (Overlaps(address, length, bootstrap::kScp0, 4)) return gvcp::kInvalidAddress;
    if (address == kSceba0 && length == 4) {
        wire::Put32(out, kExtendedBootstrap);
        return gvcp::kSuccess;
    }
    if (Overlaps(address, length, kExtendedBootstrap, kExtendedBootstrapSize)) {
        if (address % 4 != 0 || length % 4 != 0 || address < kExtendedBootstrap ||
            address + length > kExtendedBootstrap + kExtendedBootstrapSize)
            return gvcp::kInvalidAddress;
        // One unassigned word refuses the whole read: 8 bytes from the start of the block succeed,
        // 12 fail at offset 8, with the first two words already written to out.
        for (size_t i = 0; i < length; i += 4) {
            const uint32_t at = address + uint32_t(i);
            if (at == kExtendedBootstrap)
                wire::Put32(out + i, kDescriptorAddress);
            else if (at == kExtendedBootstrap + 4)
                wire::Put32(out + i, uint32_t(kGenDcDescriptorSize));
            else if (at == kScrckey)
                wire::Put32(out + i, key_);
            else
                return gvcp::kInvalidAddress;
        }
        return gvcp::kSuccess;
    }
    if (Overlaps(address, length, kDescriptorAddress, kGenDcDescriptorSize)) {
        if (address < kDescriptorAddress || address + length > kDescriptorAddress + kGenDcDescriptorSize)
            return gvcp::kInvalidAddress;
        const FrameSettings s = model_->Settings();
        GenDcImage image;
        image.id = last_block_id_->load();
        image.pixel_format = uint32_t(s.pixel_format);
        image.width = s.width;
        image.height = s.height;
        image.offset_x = s.offset_x;
        image.offset_y = s.offset_y;
        image.data_size = model_->PayloadSize();
        const std::vector<uint8_t> d = GenDcDescriptor(image);
        // Any part may be read at any offset, since the check above keeps it within the
        // descriptor.
        std::memcpy(out, d.data() + (address - kDescriptorAddress), length);
        return gvcp::kSuccess;
    }
    return std::nullopt;
}

std::optional<uint16_t> RdmaRegisters::Write(RegisterMap& map, uint32_t address, uint32_t value) {
    if (mode_ != RdmaMode::kGenDc) return std::nullopt;
    if (address == bootstrap::kGvspConfiguration) {
        // Other bits are dropped without an error, so the host has to read the register back to
        // see what was taken.
        map.SetRaw(address, value & (bootstrap::kGvspConfigExtendedIds | kGvspConfigGvrsp | kGvspConfigGvsp));
        return gvcp::kSuccess;
    }
    if (address == kScrckey) {
        key_ = value;
        return gvcp::kSuccess;
    }
    // The key lies inside this block and must be handled before this test. A write covers four
    // bytes, so one that starts just below a block is refused too.
    if (address == kSceba0 || Overlaps(address, 4, kExtendedBootstrap, kExtendedBootstrapSize) ||
        Overlaps(address, 4, kDescriptorAddress, kGenDcDescriptorSize))
        return gvcp::kWriteProtect;
    return std::nullopt;
}

}  // namespace tavric::camemu
