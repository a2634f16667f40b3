#pragma once
// IImageCallback: implemented by SDK users to receive a device's images instead of
// asking for each one. Registered on the device (IDevice::RegisterImageCallback);
// the SDK keeps the pointer, never owns or deletes the object.
//
// Threads: OnImage runs on the device's image-callback thread, one image at a
// time, with the device's callback lock held. Inside it the device refuses its
// registry operations, GetImage, GetCompressedImage, StartStream and StopStream
// (LogicalErrorException "Not allowed inside an image callback"); GetBuffer and
// RequeueBuffer of other buffers stay allowed.
// Ownership: the image is valid until OnImage returns; the device hands it back
// to its stream right after the last callback. A callback that needs the pixels
// later copies them. An exception escaping OnImage is dropped, the callbacks after
// it miss that image, and the image still goes back.

#include <Pellix/IImage.h>
#include <Pellix/PellixExport.h>

class PELLIX_API IImageCallback {
public:
    virtual ~IImageCallback() = default;
    virtual void OnImage(Pellix::IImage* image) = 0;
};
