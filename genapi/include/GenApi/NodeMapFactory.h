#pragma once
// CNodeMapFactory: holds one camera description (plain or zipped GenICam XML)
// and builds node maps from it. Node maps outlive the factory; release them
// through IDestroy.

#include <GenApi/INodeMap.h>

#include <memory>

namespace GenApi_3_3_TAVRIC {

namespace detail {
class Description;
}

class GENAPI_API CNodeMapFactory {
public:
    CNodeMapFactory();
    // The content type is a hint: zipped and plain descriptions are told apart
    // by their bytes.
    CNodeMapFactory(EContentType_t contentType, const void* data, size_t size,
                    ECacheUsage_t cacheUsage = CacheUsage_Automatic, bool suppressStringsOnLoad = false);
    CNodeMapFactory(EContentType_t contentType, const gcstring& fileName,
                    ECacheUsage_t cacheUsage = CacheUsage_Automatic, bool suppressStringsOnLoad = false);
    CNodeMapFactory(const CNodeMapFactory&);
    CNodeMapFactory& operator=(const CNodeMapFactory&);
    ~CNodeMapFactory();

    bool IsEmpty() const;
    bool IsPreprocessed() const;
    // Parses and checks the description; throws on a malformed one.
    void Preprocess();
    // Builds a node map. The caller owns it and releases it through IDestroy.
    INodeMap* CreateNodeMap(const gcstring& deviceName = "Device", bool doReleaseCameraDescriptionFile = true);
    // A factory of the subtree below node rootName (every node it reaches).
    // Throws GenericException when there is no such node.
    CNodeMapFactory ExtractSubtree(const gcstring& rootName, bool releaseSource = true);
    void ReleaseCameraDescriptionFileData();
    gcstring ToXml() const;

private:
    std::shared_ptr<const detail::Description> Parsed();
    std::shared_ptr<std::string> raw_;  // the bytes as given, until parsed or released
    std::shared_ptr<const detail::Description> parsed_;
    bool suppressStrings_ = false;
};

}  // namespace GenApi_3_3_TAVRIC
