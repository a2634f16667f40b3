#pragma once
// Pellix::FeatureStream: saves the features of a node map (usually a camera's)
// to a text file in GenApi persistence text and restores them from it.
//
// By default Write saves every streamable feature of the node map; once a
// feature is selected (Select or operator<<), only the selected features are
// saved, with the values they had when they were selected.
//
// Ownership: the node map is borrowed and must outlive the stream. Copies
// share one body (bag, node map and stream-all flag); it lives until the last
// copy is gone. Not thread-safe: use one stream from one thread at a time.

#include <Pellix/PellixExport.h>

#include <GCBase/GCString.h>
#include <GenApi/INodeMap.h>

#include <memory>

namespace Pellix {

class FeatureStream_t;

class PELLIX_API FeatureStream {
public:
    // Stream over nodeMap, saving every streamable feature until one is selected.
    explicit FeatureStream(GenApi::INodeMap* nodeMap);
    FeatureStream(const FeatureStream& other);
    FeatureStream& operator=(const FeatureStream& other);
    virtual ~FeatureStream();

    // Writes the bag to fileName (truncating it); a file that cannot be written
    // is silently left alone. Exceptions of storing the features pass unchanged.
    virtual void Write(GenICam::gcstring fileName);
    // Replaces the bag with fileName's entries and writes them into the node map.
    // Throws GenICam::RuntimeException for a file that cannot be opened or that
    // is no persistence text; nothing is restored then.
    virtual void Read(GenICam::gcstring fileName);
    // Records the feature with its current value. Throws InvalidArgumentException
    // for an unknown name or a node that is no value, LogicalErrorException for a
    // feature that is not streamable.
    virtual void Select(GenICam::gcstring featureName);
    // Select through the virtual operation, for chaining.
    virtual FeatureStream& operator<<(GenICam::gcstring featureName);

protected:
    // A stream without node map and with the stream-all flag clear, for derived classes.
    FeatureStream();

private:
    std::shared_ptr<FeatureStream_t> body_;
};

}  // namespace Pellix
