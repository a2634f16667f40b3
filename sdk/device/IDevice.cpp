/*
 * Defines the interface's special members; copying transfers nothing between objects.
 */
#include <Pellix/IDevice.h>

namespace Pellix {

IDevice::IDevice() = default;
IDevice::IDevice(const IDevice&) {}
IDevice& IDevice::operator=(const IDevice&) { return *this; }
IDevice::~IDevice() = default;

}  // namespace Pellix
