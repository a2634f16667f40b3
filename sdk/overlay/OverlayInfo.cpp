/*
 * Loads the calibration of a colour and a 3-D camera through their node maps into a heap body and
 * serves it from there. Construction from devices, SetInfo and copying a source that has devices
 * end in SetDevicesAndLoad, which stores the pair and runs LoadCalibration; the getters read what
 * the last load left. Several values share one node behind a selector, so a load writes to the
 * devices as well as reading them, and the order of selector and value matters.
 */
#include <Pellix/GenApiCustom.h>
#include <Pellix/OverlayInfo.h>

#include <memory>
#include <utility>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/overlay/OverlayInfoBody.h"

namespace Pellix {

// The caller passes its own name so that the exception points to the function the user called. The
// colour device is tested first, so it is the one reported when both are null.
void CheckOverlayDevices(IDevice* colour, IDevice* depth, const char* function) {
    if (!colour)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Ostrel device is null when creating overlay info",
                      kImageFactoryFile, function, __LINE__);
    if (!depth)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Velmar device is null when creating overlay info",
                      kImageFactoryFile, function, __LINE__);
}

// As the first virtual function not defined inline, it makes GCC emit the class's vtable in this
// unit only.
OverlayInfo_t::~OverlayInfo_t() = default;

double OverlayInfo_t::ReadSelectedValue(GenApi::INodeMap* map, const char* selector, const char* entry,
                                        const char* value) {
    // The selector must be written first, or the value read would belong to whichever entry was
    // selected before. It is not set back afterwards.
    SetNodeValue<GenICam::gcstring>(map, selector, entry);
    return GetNodeValue<double>(map, value);
}

void OverlayInfo_t::LoadCalibration() {
    // Held for the whole load, because another load of this body could otherwise move a selector
    // between its write and the value read.
    std::lock_guard<std::mutex> hold(lock);
    // Neither pointer is tested here; SetDevicesAndLoad has refused null before it stores them.
    GenApi::INodeMap* colour = colourDevice->GetNodeMap();
    GenApi::INodeMap* depth = depthDevice->GetNodeMap();
    // Fields are written one by one, so a read that throws leaves the earlier ones new and the
    // later ones at their previous values.
    focalLengthX = GetNodeValue<double>(colour, "CalibFocalLengthX");
    focalLengthY = GetNodeValue<double>(colour, "CalibFocalLengthY");
    opticalCenterX = GetNodeValue<double>(colour, "CalibOpticalCenterX");
    opticalCenterY = GetNodeValue<double>(colour, "CalibOpticalCenterY");
    distortionModel = GetNodeValue<GenICam::gcstring>(colour, "CalibLensDistortionModel").c_str();
    static const char* const kValues[] = {"Value0", "Value1", "Value2", "Value3",
                                          "Value4", "Value5", "Value6", "Value7"};
    // The loop runs to the array's size, so kValues needs an entry for each element; the two must
    // grow together.
    for (size_t i = 0; i < distortion.size(); ++i)
        distortion[i] =
            ReadSelectedValue(colour, "CalibLensDistortionValueSelector", kValues[i], "CalibLensDistortionValue");
    static const char* const kRotation[] = {"RotationAxisAngleVector0", "RotationAxisAngleVector1",
                                            "RotationAxisAngleVector2"};
    static const char* const kTranslation[] = {"TranslationX", "TranslationY", "TranslationZ"};
    // Rotation and translation come from the same selector and value node of the 3-D camera; only
    // the entry name tells them apart.
    for (size_t i = 0; i < 3; ++i)
        rotation[i] = ReadSelectedValue(depth, "DeviceGroupMemberTransformValueSelector", kRotation[i],
                                        "DeviceGroupMemberTransformValue");
    for (size_t i = 0; i < 3; ++i)
        translation[i] = ReadSelectedValue(depth, "DeviceGroupMemberTransformValueSelector", kTranslation[i],
                                           "DeviceGroupMemberTransformValue");
    // Binning is a snapshot like the rest: if the camera's setting changes later, the projection
    // needs a new load to match its images.
    binningHorizontal = uint32_t(GetNodeValue<int64_t>(colour, "BinningHorizontal"));
    binningVertical = uint32_t(GetNodeValue<int64_t>(colour, "BinningVertical"));
    scale = GetNodeValue<double>(depth, "Scan3dCoordinateScale");
    // The scale is one value for the three axes, while the offsets are selected per axis.
    offsetA = ReadSelectedValue(depth, "Scan3dCoordinateSelector", "CoordinateA", "Scan3dCoordinateOffset");
    offsetB = ReadSelectedValue(depth, "Scan3dCoordinateSelector", "CoordinateB", "Scan3dCoordinateOffset");
    offsetC = ReadSelectedValue(depth, "Scan3dCoordinateSelector", "CoordinateC", "Scan3dCoordinateOffset");
}

void OverlayInfo_t::SetDevicesAndLoad(IDevice* colour, IDevice* depth) {
    CheckOverlayDevices(colour, depth, "Pellix::OverlayInfo_t::SetDevicesAndLoad");
    // The devices are stored before the load and stay stored if it throws, so a later copy of the
    // object loads from this new pair.
    colourDevice = colour;
    depthDevice = depth;
    LoadCalibration();
}

OverlayInfo::OverlayInfo() : body_(new OverlayInfo_t) {}

OverlayInfo::OverlayInfo(IDevice* colourDevice, IDevice* depthDevice) {
    // A constructor that throws does not run ~OverlayInfo, so the unique_ptr frees the body when
    // the load fails; release hands it over only after success.
    auto body = std::make_unique<OverlayInfo_t>();
    body->SetDevicesAndLoad(colourDevice, depthDevice);
    body_ = body.release();
}

OverlayInfo::OverlayInfo(const OverlayInfo& other) {
    auto body = std::make_unique<OverlayInfo_t>();
    const OverlayInfo_t& from = *other.body_;
    // Reading the devices again means that the copy can differ from its source if a node has
    // changed, and that copying can throw.
    if (from.colourDevice && from.depthDevice) {
        body->SetDevicesAndLoad(from.colourDevice, from.depthDevice);
    } else {
        // Nothing to load from: the values as they stand.
        body->focalLengthX = from.focalLengthX;
        // The mutex makes OverlayInfo_t non-copyable, so the values are copied field by field; a
        // new field needs its own line here.
        body->focalLengthY = from.focalLengthY;
        body->opticalCenterX = from.opticalCenterX;
        body->opticalCenterY = from.opticalCenterY;
        body->distortionModel = from.distortionModel;
        body->distortion = from.distortion;
        body->rotation = from.rotation;
        body->translation = from.translation;
        body->binningHorizontal = from.binningHorizontal;
        body->binningVertical = from.binningVertical;
        body->scale = from.scale;
        body->offsetA = from.offsetA;
        body->offsetB = from.offsetB;
        body->offsetC = from.offsetC;
    }
    body_ = body.release();
}

OverlayInfo::~OverlayInfo() { delete body_; }

// The argument is built, with any load, before the body runs, so a failing copy leaves this object
// unchanged. After the swap, the argument's destructor frees the old body.
OverlayInfo& OverlayInfo::operator=(OverlayInfo other) {
    std::swap(body_, other.body_);
    return *this;
}

void OverlayInfo::SetInfo(IDevice* colourDevice, IDevice* depthDevice) {
    // Refusing null here names SetInfo in the exception and leaves the stored devices and values
    // untouched.
    CheckOverlayDevices(colourDevice, depthDevice, "Pellix::OverlayInfo::SetInfo");
    body_->SetDevicesAndLoad(colourDevice, depthDevice);
}

double OverlayInfo::GetFocalLengthX() const { return body_->focalLengthX; }
double OverlayInfo::GetFocalLengthY() const { return body_->focalLengthY; }
double OverlayInfo::GetOpticalCenterX() const { return body_->opticalCenterX; }
double OverlayInfo::GetOpticalCenterY() const { return body_->opticalCenterY; }
std::string OverlayInfo::GetDistortionModel() const { return body_->distortionModel; }
// A fresh vector, in the order Value0 to Value7, that later loads do not alter.
std::vector<double> OverlayInfo::GetLensDistortionValues() const {
    return {body_->distortion.begin(), body_->distortion.end()};
}
std::vector<double> OverlayInfo::GetRotationValues() const { return {body_->rotation.begin(), body_->rotation.end()}; }
std::vector<double> OverlayInfo::GetTranslationValues() const {
    return {body_->translation.begin(), body_->translation.end()};
}
uint64_t OverlayInfo::GetBinningHorizointal() const { return body_->binningHorizontal; }
uint64_t OverlayInfo::GetBinningVertical() const { return body_->binningVertical; }
double OverlayInfo::GetScale() const { return body_->scale; }
// A coordinate is raw value x scale + offset: with the defaults, raw 32768 gives 32768 x 0.25 -
// 8192 = 0 for A and B, and 8192 for C.
double OverlayInfo::GetCoordinateOffsetA() const { return body_->offsetA; }
double OverlayInfo::GetCoordinateOffsetB() const { return body_->offsetB; }
double OverlayInfo::GetCoordinateOffsetC() const { return body_->offsetC; }

}  // namespace Pellix
