#pragma once
// RegisterBase: what every register node shares: its address (Address,
// pAddress and pIndex terms, summed), its length, its port, its access mode
// and its cache of the register's bytes (Cachable: NoCache, WriteThrough,
// WriteAround). The cache is dropped when anything the register depends on changes.

#include "engine/NodeBase.h"

#include <vector>

namespace GenApi_3_3_TAVRIC::detail {

class RegisterBase : public NodeBase {
public:
    RegisterBase(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) {}

    void Resolve() override;
    void OnInvalidate() override { cacheValid_ = false; }

    int64_t Address() const;
    int64_t Length() const;
    bool LengthIsConstant() const { return !pLength_.Given(); }

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override;

    // The register's bytes; from the cache when allowed and valid.
    std::vector<uint8_t> ReadBytes(bool verify, bool ignoreCache) const;
    // The bytes for a read-modify-write: read when readable, else the cache, else zeros.
    std::vector<uint8_t> CurrentBytes() const;
    void WriteBytes(const std::vector<uint8_t>& bytes, bool verify);
    bool CacheValid() const { return cacheValid_; }

    // Unsigned value of up to 8 bytes in the register's byte order.
    uint64_t BytesToRaw(const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> RawToBytes(uint64_t raw, size_t length) const;

    EEndianess endianess_ = LittleEndian;
    // Largest register length a description may declare.
    static constexpr int64_t kMaxLength = 16 << 20;

private:
    struct IndexTerm {
        Link index;
        int64_t offset = 1;
        Link pOffset;
    };
    int64_t constAddress_ = 0;
    std::vector<Link> addressLinks_;
    std::vector<IndexTerm> indexTerms_;
    int64_t length_ = -1;
    Link pLength_;
    Link port_;
    EAccessMode access_ = RO;

    mutable std::vector<uint8_t> cache_;
    mutable bool cacheValid_ = false;
};

}  // namespace GenApi_3_3_TAVRIC::detail
