/*
 * Lets node maps be built from XML text and run against plain bytes instead of a device. Traffic
 * from a node map goes through Read and Write, which check the range, count the access and then
 * copy. Put and At go straight to the bytes, so a test can prepare or inspect registers without
 * moving the counters.
 */
#pragma once
// An in-memory register space for node-map tests: bytes by address, with
// counters of the reads and writes that reach it.

#include <GenApi/GenApi.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavric::testing {

class MemoryPort : public GenApi::IPort {
public:
    explicit MemoryPort(size_t size = 4096) : bytes(size, 0) {}

    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        Check(address, length);
        ++reads;
        std::memcpy(buffer, bytes.data() + address, static_cast<size_t>(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        Check(address, length);
        ++writes;
        std::memcpy(bytes.data() + address, buffer, static_cast<size_t>(length));
    }

    // Has no range check of its own: address plus the number of values must stay within bytes.
    void Put(int64_t address, std::initializer_list<uint8_t> values) {
        std::copy(values.begin(), values.end(), bytes.begin() + address);
    }
    std::vector<uint8_t> At(int64_t address, size_t n) const {
        return {bytes.begin() + address, bytes.begin() + address + static_cast<int64_t>(n)};
    }

    std::vector<uint8_t> bytes;
    int reads = 0;
    int writes = 0;

private:
    // Runs before the counters go up, so a refused access is not counted. An access may end
    // exactly at the last byte: with 4096 bytes, 4 bytes at 4092 pass and 4 at 4093 throw.
    void Check(int64_t address, int64_t length) const {
        if (address < 0 || length < 0 || static_cast<size_t>(address + length) > bytes.size())
            throw GenICam::OutOfRangeException("MemoryPort: access outside memory", __FILE__, __LINE__);
    }
};

// Gives an empty string when the file cannot be opened.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string DataPath(const std::string& name) { return std::string(GENAPI_TEST_DATA) + "/" + name; }

// Owns a node map made from XML text and releases it through IDestroy.
struct NodeMapHolder {
    explicit NodeMapHolder(const std::string& xml) {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, xml.data(), xml.size());
        map = factory.CreateNodeMap("Device", true);
    }
    ~NodeMapHolder() {
        if (map) dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
    }
    // A copy would hold the same map pointer and destroy it a second time.
    NodeMapHolder(const NodeMapHolder&) = delete;
    NodeMapHolder& operator=(const NodeMapHolder&) = delete;
    GenApi::INodeMap* operator->() const { return map; }
    GenApi::INodeMap* map = nullptr;
};

}  // namespace tavric::testing
