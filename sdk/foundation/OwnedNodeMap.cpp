/*
 * Releases a node map through its IDestroy interface; a null map fails the cast and is ignored.
 */
#include "sdk/foundation/OwnedNodeMap.h"

namespace Pellix {

void NodeMapDestroyer::operator()(GenApi::INodeMap* map) const {
    if (auto* destroy = dynamic_cast<GenApi::IDestroy*>(map)) destroy->Destroy();
}

}  // namespace Pellix
