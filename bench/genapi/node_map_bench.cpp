// Node-map costs that decide camera start-up and per-frame chunk access:
// building a map from the fixture description, reading a cached register
// value, evaluating a formula, attaching a chunk buffer.

#include <GenApi/GenApi.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>

using namespace GenApi;

namespace {

std::string Fixture() {
    // Binary mode keeps the description byte for byte, and its length is what the factories
    // receive.
    std::ifstream in(std::string(GENAPI_TEST_DATA) + "/every_node_type.xml", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A port over plain memory: register addresses serve directly as offsets into the array, so
// address plus length must stay within 4096.
class Memory : public IPort {
public:
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* b, int64_t a, int64_t n) override { std::memcpy(b, bytes + a, static_cast<size_t>(n)); }
    void Write(const void* b, int64_t a, int64_t n) override { std::memcpy(bytes + a, b, static_cast<size_t>(n)); }
    uint8_t bytes[4096] = {};
};

void BM_CreateNodeMap(benchmark::State& state) {
    std::string xml = Fixture();
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    // Done once before the loop, so the row measures making maps from a prepared factory;
    // BM_ParseAndCreate builds the factory in every iteration instead.
    factory.Preprocess();
    for (auto _ : state) {
        INodeMap* map = factory.CreateNodeMap("Device", false);
        // The map is released through its IDestroy interface, and that cost is part of each
        // iteration.
        dynamic_cast<IDestroy*>(map)->Destroy();
    }
}
BENCHMARK(BM_CreateNodeMap);

void BM_ParseAndCreate(benchmark::State& state) {
    std::string xml = Fixture();
    for (auto _ : state) {
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        INodeMap* map = factory.CreateNodeMap();
        dynamic_cast<IDestroy*>(map)->Destroy();
    }
}
BENCHMARK(BM_ParseAndCreate);

void BM_ReadCachedInteger(benchmark::State& state) {
    std::string xml = Fixture();
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    INodeMap* map = factory.CreateNodeMap();
    Memory port;
    // The port must be connected before the register is read and must outlive the map, which is
    // destroyed explicitly before port leaves scope.
    map->Connect(&port);
    CIntegerPtr reg = map->GetNode("Integer_Selected");
    // Nothing writes to the port or the node inside the loop, so the value stays the same from one
    // read to the next.
    for (auto _ : state) benchmark::DoNotOptimize(reg->GetValue());
    dynamic_cast<IDestroy*>(map)->Destroy();
}
BENCHMARK(BM_ReadCachedInteger);

void BM_EvaluateIntSwissKnife(benchmark::State& state) {
    std::string xml = Fixture();
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    INodeMap* map = factory.CreateNodeMap();
    Memory port;
    map->Connect(&port);
    // The pointer refers to a node of this map, so it must not be used once the map is destroyed
    // below.
    CIntegerPtr knife = map->GetNode("IntSwissKnife_RegPlusConstant");
    for (auto _ : state) benchmark::DoNotOptimize(knife->GetValue());
    dynamic_cast<IDestroy*>(map)->Destroy();
}
BENCHMARK(BM_EvaluateIntSwissKnife);

}  // namespace

BENCHMARK_MAIN();
