/*
 * Holds a camera description and makes node maps from it. The raw bytes are kept until released
 * and are parsed on first need; the parsed form is then cached and serves later maps, subtrees and
 * XML output. Both are shared pointers, so copies of a factory share the data, yet releasing it in
 * one leaves the others intact.
 */
#include <GenApi/NodeMapFactory.h>

#include "builder/NodeBuilder.h"
#include "description/Description.h"
#include "engine/NodeMapImpl.h"

#include <fstream>
#include <iterator>

namespace GenApi_3_3_TAVRIC {

CNodeMapFactory::CNodeMapFactory() = default;

CNodeMapFactory::CNodeMapFactory(EContentType_t, const void* data, size_t size, ECacheUsage_t,
                                 bool suppressStringsOnLoad)
    : suppressStrings_(suppressStringsOnLoad) {
    if (!data && size) GCTHROW(InvalidArgumentException, "Camera description data is null");
    // Copies the bytes, so the caller may free its buffer afterwards. Whether they are zipped is
    // decided from the content when parsing.
    raw_ = std::make_shared<std::string>(static_cast<const char*>(data), size);
}

CNodeMapFactory::CNodeMapFactory(EContentType_t, const gcstring& fileName, ECacheUsage_t, bool suppressStringsOnLoad)
    : suppressStrings_(suppressStringsOnLoad) {
    // Binary mode keeps a zipped description byte for byte.
    std::ifstream in(fileName.c_str(), std::ios::binary);
    if (!in) GCTHROW(RuntimeException, "Camera description file '%s' cannot be opened", fileName.c_str());
    raw_ = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CNodeMapFactory::CNodeMapFactory(const CNodeMapFactory&) = default;
CNodeMapFactory& CNodeMapFactory::operator=(const CNodeMapFactory&) = default;
CNodeMapFactory::~CNodeMapFactory() = default;

bool CNodeMapFactory::IsEmpty() const { return !raw_ && !parsed_; }

bool CNodeMapFactory::IsPreprocessed() const { return parsed_ != nullptr; }

void CNodeMapFactory::Preprocess() { Parsed(); }

// A parse that throws leaves parsed_ null, so the next call tries again.
std::shared_ptr<const detail::Description> CNodeMapFactory::Parsed() {
    if (!parsed_) {
        if (!raw_) GCTHROW(LogicalErrorException, "Node map factory holds no camera description");
        parsed_ = detail::Description::Parse(*raw_, suppressStrings_);
    }
    return parsed_;
}

INodeMap* CNodeMapFactory::CreateNodeMap(const gcstring& deviceName, bool doReleaseCameraDescriptionFile) {
    auto description = Parsed();
    auto map = std::make_unique<detail::NodeMapImpl>(deviceName.str());
    // If building throws, the unique_ptr deletes the half-built map; on success the caller
    // receives ownership through release().
    BuildNodeMap(*map, *description);
    // The parsed description stays, so further maps can still be created.
    if (doReleaseCameraDescriptionFile) raw_.reset();
    return map.release();
}

CNodeMapFactory CNodeMapFactory::ExtractSubtree(const gcstring& rootName, bool releaseSource) {
    auto description = Parsed();
    CNodeMapFactory sub;
    // The new factory has no raw bytes, just the parsed subtree, and so counts as preprocessed.
    sub.parsed_ = description->Subtree(rootName.str());
    if (releaseSource) raw_.reset();
    return sub;
}

// Before any parse this empties the factory, and a later CreateNodeMap throws; call Preprocess
// first to keep it usable.
void CNodeMapFactory::ReleaseCameraDescriptionFileData() { raw_.reset(); }

gcstring CNodeMapFactory::ToXml() const {
    if (parsed_) return gcstring(parsed_->ToXml());
    // Being const, this parses into a temporary and caches nothing, so each such call parses
    // again.
    if (raw_) return gcstring(detail::Description::Parse(*raw_, suppressStrings_)->ToXml());
    GCTHROW(LogicalErrorException, "Node map factory holds no camera description");
}

}  // namespace GenApi_3_3_TAVRIC
