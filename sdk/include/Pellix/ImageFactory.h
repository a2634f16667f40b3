#pragma once
// Pellix::ImageFactory: images that no camera stream delivered. It makes images
// from or over the caller's memory, copies any image (a delivered one included)
// into one the caller owns, decompresses a compressed frame, converts pixel formats, selects 8 bits of
// every sample, splits interleaved channels into planes, and destroys what it made.
//
// Ownership: every image returned here belongs to the caller and is released with
// Destroy (DestroyCompressedImage for compressed images). Destroy frees the pixel
// bytes too, except for images made over the caller's memory (Shallow and the
// other *Shallow functions), whose memory must outlive the image. Delivered
// images never come here: they go back with IDevice::RequeueBuffer.
// Sizes are bytes and pixels; a pixel format is the 32-bit code carried in 64 bits
// (all 64 compared). The expected length of an image is width x bits per pixel x
// height / 8, no row padding.
//
// Failures: GenICam exceptions "<type>: <text> (ImageFactory, <function>)";
// RuntimeException from every function but SelectBitsAndScale and
// ProcessSoftwareLUT while no system is open (OpenSystem to CloseSystem), InvalidArgumentException for null, zero or mismatched arguments.
// A refused call allocates nothing and frees nothing.
// Threads: no lock; calls on different images may run on any threads, one image is
// used by one thread at a time (reading its values fills its cells).

#include <Pellix/BayerAlgorithm.h>
#include <Pellix/ICompressedImage.h>
#include <Pellix/IImage.h>
#include <Pellix/PellixExport.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pellix {

class IDevice;
class OverlayInfo;

class PELLIX_API ImageFactory {
public:
    ImageFactory& operator=(const ImageFactory& other);
    ImageFactory& operator=(ImageFactory&& other);

    // A new image owning a copy of the caller's bytes.
    static IImage* Create(const uint8_t* data, size_t dataLength, size_t width, size_t height, uint64_t pixelFormat);
    // A new image owning zeroed bytes.
    static IImage* CreateEmpty(size_t dataLength, size_t width, size_t height, uint64_t pixelFormat);
    // A new image over the caller's bytes (no copy); later writes show through it.
    static IImage* Shallow(const uint8_t* data, size_t dataLength, size_t width, size_t height, uint64_t pixelFormat);
    // A compressed image owning a copy of the caller's bytes, which are not looked at;
    // the format must be one of the nine compressed codes (QOI_Mono8 ...).
    static ICompressedImage* CreateCompressedImage(const uint8_t* data, size_t dataLength, uint64_t pixelFormat);
    // A deep copy (payload type 1 or 0x4001 kept) owning its bytes.
    static IImage* Copy(IImage* image);
    static ICompressedImage* CopyCompressedImage(ICompressedImage* image);
    static void Destroy(IImage* image);
    static void DestroyCompressedImage(ICompressedImage* image);

    // The decoded frame of a QOI_* compressed image, in the matching plain format,
    // with the source's time stamp and frame id.
    static IImage* DecompressImage(ICompressedImage* image);

    // The image in another pixel format, same width and height; a Bayer source is
    // demosaiced by `algorithm`. Up to 16 bits a sample carry between the 10- to
    // 16-bit mono, 16-bit colour and Bayer formats; other pairs pass through 8 bits a
    // channel. Keeps the source's frame id and time stamp.
    static IImage* Convert(IImage* image, uint64_t pixelFormat, _EBayerAlgorithm algorithm);
    // The same into the caller's memory, at least ConvertLen long; one buffer may
    // serve every frame.
    static IImage* ConvertShallow(uint8_t* destination, size_t destinationLength, IImage* image, uint64_t pixelFormat,
                                  _EBayerAlgorithm algorithm);
    // Width x height x bits per pixel of the target / 8, whether or not the pair converts.
    static size_t ConvertLen(IImage* image, uint64_t pixelFormat);

    // 8 bits of every sample, the window `offset` bits below the most significant
    // ones; only a bit count of 8 exists. The result keeps the arrangement (a Bayer
    // image stays Bayer of the same order, RGB stays RGB).
    static IImage* SelectBits(IImage* image, uint64_t bits, int offset);
    // The same into the caller's memory, which must be exactly SelectBitsLen long.
    static IImage* SelectBitsShallow(uint8_t* destination, size_t destinationLength, IImage* image, uint64_t bits,
                                     int offset);
    static size_t SelectBitsLen(IImage* image, uint64_t bits, int offset);

    // A dual-tap, quad-tap or multi-value polarisation image as one single-channel
    // image whose channels lie one after another as planes of whole rows (DualMono8
    // W x H gives Mono8 W/2 x 2H); as many bytes as the source.
    static IImage* DeinterleaveChannels(IImage* image);
    // The same into the caller's memory, at least DeinterleaveChannelsLen long.
    static IImage* DeinterleaveChannelsShallow(uint8_t* destination, size_t destinationLength, IImage* image);
    static size_t DeinterleaveChannelsLen(IImage* image);
    // One image per channel of a dual-tap, quad-tap or multi-value polarisation
    // image, first channel first, each owning a copy of its plane (DualMono8 W x H
    // gives two Mono8 W/2 x H). Fails as DeinterleaveChannels for other formats.
    static std::vector<IImage*> SplitChannels(IImage* image);

    // The overlay information of a colour and a 3-D camera, read from their node
    // maps (DestroyOverlayInfo releases it).
    static OverlayInfo* CreateOverlayInfo(IDevice* colourDevice, IDevice* depthDevice);
    static void DestroyOverlayInfo(OverlayInfo* info);
    // An RGB8 image of the 3-D image's size: each 3-D point (16-bit A, B, C values a
    // pixel, scaled and offset) projected into the colour image takes the colour
    // found there; points that land outside it stay black.
    static IImage* Overlay(IImage* depthImage, IImage* colourImage, OverlayInfo* info);

    // One byte per sample with a power-of-two gain: scale 0 keeps the top eight
    // bits, each +1 moves the window one bit down, overflow saturates at 255. Only
    // a bit count of 8 exists. Needs no open system.
    static IImage* SelectBitsAndScale(IImage* image, uint64_t bits, double scale);
    // Every sample mapped through the caller's table (one per channel or one for
    // all), same format and size. Needs no open system.
    static IImage* ProcessSoftwareLUT(IImage* image, uint8_t* lut, size_t lutLength);
};

}  // namespace Pellix
