/*
 * Attaches a buffer's bytes to its chunk node map when a chunk is first asked for, then answers
 * lookups from that map. ReadChunkCRC goes through GetChunk and is the shared first half of
 * VerifyCRC in the two classes that join a payload with chunks. Adapter and node map are tied
 * together, so they must be taken down in a fixed order.
 */
#include "sdk/image/ChunkData.h"

#include <GenApi/Pointer.h>

#include <cstring>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ChunkAdapterMaker.h"
#include "sdk/image/CompressedImage.h"
#include "sdk/image/Image.h"

namespace Pellix {

using namespace GenTL;

namespace {

constexpr const char* kLayoutError = "Invalid layout of buffer attached to chunk parser!";

}  // namespace

ChunkData::ChunkData(TLDataStream* stream, BUFFER_HANDLE handle, OwnedNodeMap chunkNodeMap)
    : Buffer(stream, handle), nodeMap_(std::move(chunkNodeMap)) {}

ChunkData::ChunkData() : Buffer() {}

ChunkData::~ChunkData() {
    // Members are destroyed in reverse order of declaration, which would delete nodeMap_ while
    // adapter_ still refers to it; hence the explicit order here.
    if (adapter_) {
        adapter_->DetachNodeMap();
        adapter_.reset();
    }
    nodeMap_.reset();  // after the adapter let go of it
}

// Null unless the complete object also has an image part: an ImageExtendedChunk gets a pointer, a
// plain ChunkData does not.
IImage* ChunkData::ToImage() { return dynamic_cast<Image*>(this); }
IChunkData* ChunkData::ToChunkData() { return this; }
ICompressedImage* ChunkData::ToCompressedImage() { return dynamic_cast<CompressedImage*>(this); }

bool ChunkData::VerifyCRC() {
    ThrowOwnCheck(ExceptionClass::LogicalError, "Validating CRC for ChunkData is not supported", "ChunkData",
                  "Pellix::ChunkData::VerifyCRC", __LINE__);
}

GenApi::INode* ChunkData::GetChunk(GenICam::gcstring name) {
    if (!nodeMap_) return nullptr;
    if (!adapter_) {
        adapter_.reset(MakeChunkAdapter(nodeMap_.get()));
        try {
            const uint64_t filled = GetSizeFilled();
            const uint8_t* data = GetData();
            // The parser only reads the bytes; its interface is not const.
            adapter_->AttachBuffer(const_cast<uint8_t*>(data), static_cast<int64_t>(filled), nullptr);
        } catch (const GenICam::RuntimeException& e) {
            // A layout the parser rejects, or any other failure: no adapter stays,
            // so no later call answers from a buffer that was never attached.
            adapter_.reset();
            // strstr accepts the parser's text anywhere in the description, and just this failure
            // becomes a null answer.
            if (std::strstr(e.GetDescription(), kLayoutError)) return nullptr;
            throw;
        } catch (...) {
            adapter_.reset();
            throw;
        }
    }
    return nodeMap_->GetNode(name);
}

int64_t ChunkData::ReadChunkCRC(const char* source, const char* function) {
    if (IsIncomplete())
        ThrowOwnCheck(ExceptionClass::LogicalError, "Data received is incomplete", source, function, __LINE__);
    GenApi::INode* node = GetChunk("ChunkCRC");
    // A null node counts as NI, so a missing node map, a rejected layout and an unknown name end
    // in the same refusal.
    const GenApi::EAccessMode mode = node ? node->GetAccessMode() : GenApi::NI;
    if (mode != GenApi::RO && mode != GenApi::RW)
        ThrowOwnCheck(ExceptionClass::LogicalError, "Cannot read 'ChunkCRC'", source, function, __LINE__);
    GenApi::CIntegerPtr crc(node);
    return crc->GetValue(false, false);
}

}  // namespace Pellix
