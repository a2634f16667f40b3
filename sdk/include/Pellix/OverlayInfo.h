#pragma once
// Pellix::OverlayInfo: what colouring a 3-D camera's points with a colour camera's
// image needs, read from the two devices' node maps: the colour camera's lens
// calibration (focal lengths, optical centre, distortion model and its eight
// values) and binning, the rotation (axis-angle) and translation from the 3-D
// camera's frame into the colour camera's, and the 3-D camera's coordinate scale
// and offsets. ImageFactory::Overlay uses it.
//
// Loading (construction from devices, copying, SetInfo) reads every value again
// and leaves the devices' selectors at their last entries; the getters never touch
// the devices. The devices are borrowed and must outlive every load.
// Failures: a null device, InvalidArgumentException; a missing or unreadable node,
// the node functions' exception, with the values read before it kept.
// Threads: loads of one object run one after the other; the getters take no lock
// and must not run while another thread loads.

#include <Pellix/IDevice.h>
#include <Pellix/PellixExport.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Pellix {

struct OverlayInfo_t;

class PELLIX_API OverlayInfo {
public:
    // No devices; focal lengths and centres 0, binning 1 x 1, scale 0.25, offsets
    // -8192, -8192, 0.
    OverlayInfo();
    OverlayInfo(IDevice* colourDevice, IDevice* depthDevice);
    // Loads afresh from the source's devices; a source without devices is copied.
    OverlayInfo(const OverlayInfo& other);
    virtual ~OverlayInfo();
    virtual OverlayInfo& operator=(OverlayInfo other);

    virtual void SetInfo(IDevice* colourDevice, IDevice* depthDevice);
    virtual double GetFocalLengthX() const;
    virtual double GetFocalLengthY() const;
    virtual double GetOpticalCenterX() const;
    virtual double GetOpticalCenterY() const;
    virtual std::string GetDistortionModel() const;
    virtual std::vector<double> GetLensDistortionValues() const;
    virtual std::vector<double> GetRotationValues() const;
    virtual std::vector<double> GetTranslationValues() const;
    virtual uint64_t GetBinningHorizointal() const;
    virtual uint64_t GetBinningVertical() const;
    virtual double GetScale() const;
    virtual double GetCoordinateOffsetA() const;
    virtual double GetCoordinateOffsetB() const;
    virtual double GetCoordinateOffsetC() const;

private:
    OverlayInfo_t* body_;
};

}  // namespace Pellix
