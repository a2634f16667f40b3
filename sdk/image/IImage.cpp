#include <Pellix/IImage.h>

namespace Pellix {

IImage::~IImage() {}

}  // namespace Pellix
