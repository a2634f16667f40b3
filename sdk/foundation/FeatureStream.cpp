/*
 * Saves node map features to a text file and loads them back, with a GenApi feature bag in
 * between. A stream built on a node map starts out storing all features on Write; the first
 * successful Select switches it to the chosen ones only. Copies share one body, so a Select or
 * Read through one copy also changes what the others write.
 */
#include <Pellix/FeatureStream.h>

#include <GCBase/GCException.h>
#include <GenApi/Persistence.h>
#include <GenApi/Pointer.h>

#include <fstream>
#include <string>

namespace Pellix {

// The hidden body: the bag (owned), the node map (borrowed) and the stream-all flag.
class FeatureStream_t {
public:
    virtual ~FeatureStream_t() = default;

    GenApi::CFeatureBag bag;
    GenApi::INodeMap* nodeMap = nullptr;
    bool streamAll = false;
};

namespace {

constexpr const char* kSourceFile = "FeatureStream";
constexpr const char* kSelectFunction = "Pellix::FeatureStream::Select";

// The SDK's own-check message: "<class>: <text> (FeatureStream, <function>)".
template <class Exception>
[[noreturn]] void ThrowOwnCheck(const char* className, const std::string& text, const char* function, int line) {
    std::string message = std::string(className) + ": " + text + " (" + kSourceFile + ", " + function + ")";
    throw Exception(message.c_str(), kSourceFile, line);
}

}  // namespace

FeatureStream::FeatureStream(GenApi::INodeMap* nodeMap) : body_(std::make_shared<FeatureStream_t>()) {
    body_->nodeMap = nodeMap;
    body_->streamAll = true;
}

// Without a node map Select throws for every name, Read only fills the bag, and Write puts out the
// bag as it stands.
FeatureStream::FeatureStream() : body_(std::make_shared<FeatureStream_t>()) {}

FeatureStream::FeatureStream(const FeatureStream& other) = default;

FeatureStream& FeatureStream::operator=(const FeatureStream& other) = default;

FeatureStream::~FeatureStream() = default;

// The bag is filled before the file is opened, so an exception from the node map leaves an
// existing file untouched. After a Select the values are those stored at that time; they are not
// fetched again here.
void FeatureStream::Write(GenICam::gcstring fileName) {
    if (body_->streamAll && body_->nodeMap) body_->bag.StoreToBag(body_->nodeMap, -1, nullptr);
    std::ofstream out(fileName.c_str(), std::ios::out | std::ios::trunc);
    if (!out) return;
    out << body_->bag;
}

void FeatureStream::Read(GenICam::gcstring fileName) {
    std::ifstream in(fileName.c_str());
    in >> body_->bag;  // empties the bag first; throws for a missing file or identifier
    if (!body_->nodeMap) return;
    GenICam::gcstring_vector errors;
    body_->bag.LoadFromBag(body_->nodeMap, true, &errors);
}

void FeatureStream::Select(GenICam::gcstring featureName) {
    // A null node map, an unknown name and a node without a value interface all end in the same
    // "not found" error.
    GenApi::CValuePtr value = body_->nodeMap ? body_->nodeMap->GetNode(featureName) : nullptr;
    if (!value.IsValid())
        ThrowOwnCheck<GenICam::InvalidArgumentException>("InvalidArgumentException",
                                                         "Selected feature " + featureName.str() + " not found",
                                                         kSelectFunction, __LINE__);
    if (!value->GetNode()->IsStreamable())
        ThrowOwnCheck<GenICam::LogicalErrorException>("LogicalErrorException",
                                                      "Selected feature " + featureName.str() + " not streamable",
                                                      kSelectFunction, __LINE__);
    body_->bag.Store(value);
    // Reached only after a successful store, so a failed Select leaves the stream-all mode as it
    // was.
    body_->streamAll = false;
}

// Returns the stream so that names can be chained; if one throws, those before it stay selected.
FeatureStream& FeatureStream::operator<<(GenICam::gcstring featureName) {
    Select(GenICam::gcstring(featureName));
    return *this;
}

}  // namespace Pellix
