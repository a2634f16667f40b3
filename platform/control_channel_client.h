#pragma once
// The control channel's caller side: a ControlDevice over one connection to the
// driver process (control_channel.h).

#include <memory>
#include <string>

#include "platform/control_device.h"

namespace tavric::platform {

// Null with *error: kSysFileNotFound when no driver serves the name in this network
// namespace (a server running as neither root nor the caller's user is no driver:
// the first such refusal goes to standard error), kSysAccessDenied when the driver
// refuses the caller, kSysDeviceNotConnected when it does not answer the open
// within 5 s.
std::unique_ptr<ControlDevice> OpenChannelDevice(const std::string& name, uint32_t* error);

}  // namespace tavric::platform
