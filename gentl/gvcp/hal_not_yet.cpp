// Operations of the control-protocol layer that are not built yet.
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_gev.h"

namespace GenTL {

namespace {
// __LINE__ expands here, inside the helper, so all the stubs report the same line number; only the
// function argument tells which operation was called.
GC_ERROR NotYet(const char* function) { return RaiseError(GC_ERR_NOT_IMPLEMENTED, function, __LINE__, "not implemented"); }
}  // namespace

// The stubs look at none of their arguments: a null handle also gets GC_ERR_NOT_IMPLEMENTED, and
// output pointers are left unwritten.
GC_ERROR HALGev::ReadReg(DeviceHandle*, uint32_t, uint32_t*) { return NotYet("GenTL::HALGev::ReadReg"); }
GC_ERROR HALGev::WriteReg(DeviceHandle*, uint32_t, uint32_t) { return NotYet("GenTL::HALGev::WriteReg"); }
GC_ERROR HALGev::ReadRegBlock(DeviceHandle*, uint32_t, uint32_t*, uint64_t) { return NotYet("GenTL::HALGev::ReadRegBlock"); }
GC_ERROR HALGev::WriteRegBlock(DeviceHandle*, uint32_t, const uint32_t*, uint64_t) { return NotYet("GenTL::HALGev::WriteRegBlock"); }
GC_ERROR HALGev::ReadMem(DeviceHandle*, uint32_t, void*, uint64_t) { return NotYet("GenTL::HALGev::ReadMem"); }
GC_ERROR HALGev::WriteMem(DeviceHandle*, uint32_t, const void*, uint64_t) { return NotYet("GenTL::HALGev::WriteMem"); }
GC_ERROR HALGev::ForceIP(AdapterHandle*, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t) { return NotYet("GenTL::HALGev::ForceIP"); }
GC_ERROR HALGev::SendPacketResend(DeviceHandle*, uint64_t, uint32_t, uint32_t, bool) { return NotYet("GenTL::HALGev::SendPacketResend"); }
GC_ERROR HALGev::SendActionCommand(DeviceHandle*, uint32_t, uint32_t, uint32_t, uint64_t) { return NotYet("GenTL::HALGev::SendActionCommand"); }
// These three queries return a plain bool and have no way to report an error, so they answer false
// without raising one. The caller sees a feature that is absent, not a failed call.
bool HALGev::IsRdmaEnabledOnInterface(AdapterHandle*) { return false; }
bool HALGev::IsGvrspAvailableOnDevice(DeviceHandle*) { return false; }
bool HALGev::IsLwfActiveOnInterface(uint64_t) { return false; }

}  // namespace GenTL
