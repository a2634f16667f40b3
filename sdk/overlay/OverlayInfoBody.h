#pragma once
// The hidden body of Pellix::OverlayInfo: the two borrowed devices and the values
// of the last load, which LoadCalibration reads under the body's lock in a fixed
// order, each field written as soon as it is read.

#include <Pellix/IDevice.h>

#include <GenApi/INodeMap.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace Pellix {

struct OverlayInfo_t {
    virtual ~OverlayInfo_t();
    // Reads every value from the two devices (both must be set).
    virtual void LoadCalibration();
    // Refuses null devices, stores them, then loads.
    virtual void SetDevicesAndLoad(IDevice* colour, IDevice* depth);
    // Sets the selector to the entry, then reads the value node as a double.
    virtual double ReadSelectedValue(GenApi::INodeMap* map, const char* selector, const char* entry, const char* value);

    std::mutex lock;
    IDevice* colourDevice = nullptr;
    IDevice* depthDevice = nullptr;
    double focalLengthX = 0, focalLengthY = 0, opticalCenterX = 0, opticalCenterY = 0;
    std::string distortionModel;
    std::array<double, 8> distortion{};
    std::array<double, 3> rotation{};
    std::array<double, 3> translation{};
    uint64_t binningHorizontal = 1, binningVertical = 1;
    double scale = 0.25;
    double offsetA = -8192.0, offsetB = -8192.0, offsetC = 0.0;
};

// The two null-device checks, under the calling function's name.
void CheckOverlayDevices(IDevice* colour, IDevice* depth, const char* function);

}  // namespace Pellix
