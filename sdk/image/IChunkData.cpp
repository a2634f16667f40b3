#include <Pellix/IChunkData.h>

namespace Pellix {

IChunkData::~IChunkData() {}

}  // namespace Pellix
