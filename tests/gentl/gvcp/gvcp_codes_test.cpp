// GVCP code tables: the GEV status map, the command names, the constant names, and
// the request-id rule.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/request_id.h"

namespace GenTL {
namespace {

// Checks the GVCP lookup functions and helpers against literal values: status and constant names,
// the translation of statuses to GenTL error codes, command names, hex text, rounding and request
// ids. The table tests feed their rows in a loop through the function under test, so a changed
// entry fails as a row of its own. Names of statuses and of protocol constants come from one
// function, while the error translation knows the statuses only. The request-id tests pass an
// atomic counter to NextRequestId, first in sequence and then from several threads at once.
struct StatusCase {
    uint16_t status;
    const char* name;
    GC_ERROR error;
};

// 0x800F lies between two named statuses and yet must come back as unrecognised with -1001, so a
// lookup may not assume the range has no gaps. Several statuses share one error, for example
// 0x8003 and 0x8005 both give -1015, so an error cannot be turned back into its status.
constexpr StatusCase kStatuses[] = {
    {0x0000, "GEV_STATUS_SUCCESS", 0},
    {0x0100, "GEV_STATUS_PACKET_RESEND", -10000},
    {0x8001, "GEV_STATUS_NOT_IMPLEMENTED", -1003},
    {0x8002, "GEV_STATUS_INVALID_PARAMETER", -1009},
    {0x8003, "GEV_STATUS_INVALID_ADDRESS", -1015},
    {0x8004, "GEV_STATUS_WRITE_PROTECT", -1005},
    {0x8005, "GEV_STATUS_BAD_ALIGNMENT", -1015},
    {0x8006, "GEV_STATUS_ACCESS_DENIED", -1005},
    {0x8007, "GEV_STATUS_BUSY", -1022},
    {0x8008, "GEV_STATUS_LOCAL_PROBLEM", -10000},
    {0x8009, "GEV_STATUS_MSG_MISMATCH", -10000},
    {0x800A, "GEV_STATUS_INVALID_PROTOCOL", -10000},
    {0x800B, "GEV_STATUS_NO_MSG", -1008},
    {0x800C, "GEV_STATUS_PACKET_UNAVAILABLE", -1014},
    {0x800D, "GEV_STATUS_DATA_OVERRUN", -10000},
    {0x800E, "GEV_STATUS_INVALID_HEADER", -1009},
    {0x800F, "NOT RECOGNIZED", -1001},
    {0x8010, "GEV_STATUS_PACKET_NOT_YET_AVAILABLE", -1014},
    {0x8011, "GEV_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY", -1021},
    {0x8012, "GEV_STATUS_PACKET_REMOVED_FROM_MEMORY", -1021},
    {0x8013, "GEV_STATUS_NO_REF_TIME", -10000},
    {0x8014, "GEV_STATUS_PACKET_TEMPORARILY_UNAVAILABLE", -1014},
    {0x8015, "GEV_STATUS_OVERFLOW", -1016},
    {0x8016, "GEV_STATUS_ACTION_LATE", -1011},
    {0x8FFF, "GEV_STATUS_ERROR", -1001},
    // Statuses the table does not know.
    {0x8017, "NOT RECOGNIZED", -1001},
    {0x0001, "NOT RECOGNIZED", -1001},
    {0xFFFF, "NOT RECOGNIZED", -1001},
};

TEST(GevStatus, NamesAndTranslationFollowTheTable) {
    for (const auto& c : kStatuses) {
        // The trace prints the status in hexadecimal, the way the table writes it, so a failure
        // can be matched to its row.
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        EXPECT_EQ(GetGvcpStatusName(c.status), c.name);
        EXPECT_EQ(GevStatusToGcError(c.status), c.error);
    }
}

TEST(GevStatus, ConstantsShareTheNameTable) {
    // Where constants share a value, one text joins their names, as for 8. The key is 32 bits wide
    // on purpose: 0x10000 cut to 16 bits would become 0 and be named GEV_STATUS_SUCCESS.
    const std::pair<uint32_t, const char*> cases[] = {
        {8, "UDP_HaEADER_SIZE | GVCP_HEADER_SIZE"},
        {20, "IP_HEADER_SIZE"},
        {135, "GVCP_MAX_CONCAT_REG"},
        {536, "GVCP_MAX_[READ|WRITE]MEM_LEN | GVCP_MAX_MEM_PAYLOAD"},
        {540, "GVCP_MAX_PAYLOAD"},
        {548, "GVCP_MAX_PACKET_SIZE"},
        {576, "GVCP_MAX_SIZE"},
        {598, "GVCP_ACK_LEN"},
        {3956, "GVCP_PORT"},
        {3957, "NOT RECOGNIZED"},
        {0x10000, "NOT RECOGNIZED"},  // a status value beyond 16 bits is no status
    };
    for (const auto& [value, name] : cases) EXPECT_EQ(GetGvcpStatusName(value), name) << value;
    // Constants are names only: they are not statuses.
    EXPECT_EQ(GevStatusToGcError(3956), GC_ERR_ERROR);
}

TEST(GvcpCommand, NamesFollowTheTable) {
    // An acknowledge code is its command code plus one, as 0x0080 and 0x0081. PENDING_ACK at
    // 0x0089 has no command below it, so 0x0088 must stay unrecognised.
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0000, "UNDEFINED_ACK"},  {0x0002, "DISCOVERY_CMD"},  {0x0003, "DISCOVERY_ACK"},
        {0x0004, "FORCEIP_CMD"},    {0x0005, "FORCEIP_ACK"},    {0x0040, "PACKETRESEND_CMD"},
        {0x0042, "GVCP_KEY"},       {0x0080, "READREG_CMD"},    {0x0081, "READREG_ACK"},
        {0x0082, "WRITEREG_CMD"},   {0x0083, "WRITEREG_ACK"},   {0x0084, "READMEM_CMD"},
        {0x0085, "READMEM_ACK"},    {0x0086, "WRITEMEM_CMD"},   {0x0087, "WRITEMEM_ACK"},
        {0x0089, "PENDING_ACK"},    {0x00C0, "EVENT_CMD"},      {0x00C1, "EVENT_ACK"},
        {0x00C2, "EVENTDATA_CMD"},  {0x00C3, "EVENTDATA_ACK"},  {0x0100, "ACTION_CMD"},
        {0x0101, "ACTION_ACK"},     {0x0001, "NOT RECOGNIZED"}, {0x0088, "NOT RECOGNIZED"},
        {0xFFFF, "NOT RECOGNIZED"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(GetGvcpCommandName(code), name) << code;
}

TEST(GvcpHelpers, HexTextAndWordRounding) {
    EXPECT_EQ(ToHexString(255), "FF");
    EXPECT_EQ(ToHexString(0), "0");
    // A negative value prints as its 32-bit two's complement pattern, without a sign.
    EXPECT_EQ(ToHexString(-1), "FFFFFFFF");
    EXPECT_EQ(ToHexString(0x12AB), "12AB");
    // Multiples of 4 stay as they are. 535 gives 536, the largest memory payload in the constant
    // table, so rounding a length within that limit cannot push it over.
    const std::pair<uint64_t, uint64_t> rounding[] = {{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {535, 536}, {536, 536}};
    for (const auto& [in, out] : rounding) EXPECT_EQ(RoundUpToMultipleOf4(in), out) << in;
}

TEST(RequestId, StartsAtTwoAndSkipsZeroOnWrap) {
    // The counter holds the last id handed out, so the first result is the one after it.
    const struct {
        uint16_t counter;
        std::vector<uint16_t> next;
    } cases[] = {
        {1, {2, 3, 4}},          // a fresh handle sends 2 first
        {65534, {65535, 1, 2}},  // 65535 is followed by 1, never 0
        {65535, {1, 2}},
        {0, {1, 2}},
    };
    for (const auto& c : cases) {
        std::atomic<uint16_t> counter{c.counter};
        // The counter lives across the inner loop, so each expected value continues from the one
        // before.
        for (uint16_t expected : c.next) EXPECT_EQ(NextRequestId(counter), expected) << "from " << c.counter;
    }
}

TEST(RequestId, ConcurrentSendersNeverShareAnId) {
    std::atomic<uint16_t> counter{65000};  // the run crosses the wrap
    // 2000 ids starting after 65000 are 65001 to 65535 (535 ids) and then 1 to 1465, so the run
    // wraps without reaching an id it has already used.
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<uint16_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread appends only to its own vector, and the outer vector got its size before
            // the threads started, so no lock is needed.
            for (int i = 0; i < kEach; ++i) got[t].push_back(NextRequestId(counter));
        });
    for (auto& t : threads) t.join();
    std::set<uint16_t> all;
    for (auto& v : got)
        for (uint16_t id : v) {
            EXPECT_NE(id, 0);
            all.insert(id);
        }
    // The set drops duplicates, so a single id given to two threads would leave fewer than 2000
    // entries.
    EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace GenTL
