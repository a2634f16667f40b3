// Fuzz target: arbitrary bytes as a camera description. Loading must end in a
// node map or a GenICam exception; reading every node of a map that loaded
// must not crash or hang either.

#include <GenApi/GenApi.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void ReadEverything(GenApi::INodeMap* map) {
    GenApi::NodeList_t nodes;
    map->GetNodes(nodes);
    for (GenApi::INode* node : nodes) {
        try {
            node->GetAccessMode();
            if (GenApi::CValuePtr v = node) v->ToString();
            if (GenApi::CIntegerPtr i = node) {
                i->GetMin();
                i->GetMax();
                i->GetInc();
            }
            if (GenApi::CFloatPtr f = node) {
                f->GetMin();
                f->GetMax();
            }
        } catch (const GenICam::GenericException&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, data, size);
        GenApi::INodeMap* map = factory.CreateNodeMap();
        ReadEverything(map);
        dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
    } catch (const GenICam::GenericException&) {
    }
    return 0;
}
