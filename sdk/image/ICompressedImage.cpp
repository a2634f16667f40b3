/*
 * Defines the compressed-image interface's virtual destructor, which has nothing to release.
 */
#include <Pellix/ICompressedImage.h>

namespace Pellix {

ICompressedImage::~ICompressedImage() {}

}  // namespace Pellix
