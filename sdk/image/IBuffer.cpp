#include <Pellix/IBuffer.h>

namespace Pellix {

IBuffer::~IBuffer() {}

}  // namespace Pellix
