/*
 * Runs the driver's entry, dispatch and unload routines inside a gtest process and hands their
 * results to the tests. SetUp() resets state that the runtime keeps for the whole process; Load()
 * must come next, because requests go to the control device that the driver puts in its globals.
 * The request helpers build an rt::Request, send it through Dispatch() and get an IoResult back.
 * Dump() takes the same path and then reads the file the driver wrote. TearDown() unloads a driver
 * still loaded and then requires that no pool block or event reference is left.
 */
#pragma once
// The driver loaded in the test process over its runtime: a manual timer clock, a
// fixed wall clock in UTC, the runtime's seams reset, requests made and dispatched
// on the test's thread, and the log read back through a dump.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/filter/driver_entry.h"
#include "driver/filter/driver_globals.h"
#include "driver/filter/identities.h"
#include "driver/runtime/device.h"
#include "driver/runtime/event_tracing.h"
#include "driver/runtime/filter_driver.h"
#include "driver/runtime/pool.h"
#include "driver/runtime/request.h"
#include "driver/runtime/system_info.h"
#include "driver/runtime/timer.h"

namespace lwf::testing {

// An event the test can see being set.
class CountingEvent : public rt::EventObject {
public:
    // The counter is atomic, so a set from another thread is counted too.
    void Set() override { ++sets; }
    std::atomic<int> sets{0};
};

// A request still pending after the dispatch keeps status 0, which equals success; completions,
// then 0 instead of 1, tells the two apart.
struct IoResult {
    NTSTATUS status = 0;
    NTSTATUS returned = 0;  // what the dispatch routine returned
    size_t information = 0;
    std::vector<uint8_t> output;
    int completions = 0;
};

// Puts a zero high byte after each character, which is right for ASCII only: "va" becomes v 0 a 0,
// then 0 0 when terminated.
inline std::vector<uint8_t> Utf16Bytes(const std::string& text, bool terminated = true) {
    std::vector<uint8_t> out;
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    if (terminated) out.insert(out.end(), {0, 0});
    return out;
}

// Copies the number in the machine's own byte order: 0x1000 gives 00 10 and six zeros on a
// little-endian one.
inline std::vector<uint8_t> Bytes64(uint64_t v) {
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &v, 8);
    return out;
}

// A file that does not exist gives no lines, so a refused dump reads as an empty log.
inline std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The text of a log line after its 62-character prefix.
inline std::string TextOf(const std::string& line) { return line.size() >= 62 ? line.substr(62) : "<" + line + ">"; }

// A derived SetUp() calls this one before it loads the driver, and a derived TearDown() calls this
// one last, because it unloads and counts what is left.
class DriverHarness : public ::testing::Test {
protected:
    static constexpr const char16_t* kRegistryPath =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TavricLwf";

    void SetUp() override {
        // Makes local time equal UTC in this process, whatever the machine's zone.
        setenv("TZ", "UTC", 1);
        tzset();
        rt::TimerClock::UseManual();
        // The clock reads now_ through this fixture, so TearDown() must take it away before the
        // fixture is destroyed.
        rt::SetSystemClock([this] { return now_; });
        rt::SetReportedVersion(10, 0);
        // Ends a refusal that an earlier test in the process may have set.
        rt::FailRegistryWrites(STATUS_SUCCESS);
        rt::ClearRegistry();
        rt::PoolLedger::ResetInjections();
        rt::ClearWrittenEvents();
        char tmpl[] = "/tmp/lwf_test.XXXXXX";
        // mkdtemp() writes the folder's real name into tmpl; on failure the name stays empty and
        // the assertion stops the test.
        dir_ = mkdtemp(tmpl) ? tmpl : "";
        ASSERT_FALSE(dir_.empty());
    }

    void TearDown() override {
        // The unload comes before the counts, which would otherwise include a running driver's own
        // blocks. A test that unloaded by itself has already cleared loaded_.
        if (loaded_) Unload();
        EXPECT_EQ(rt::PoolLedger::OutstandingBlocks(), 0u) << "the driver left pool blocks behind";
        EXPECT_EQ(rt::LiveEventReferences(), 0u);
        rt::SetSystemClock(nullptr);
        rt::PoolLedger::ResetInjections();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    NTSTATUS Load() {
        const NTSTATUS s = DriverEntry(&driver_, kRegistryPath);
        loaded_ = NT_SUCCESS(s);
        return s;
    }
    void Unload() {
        // Goes through the pointer the driver stored at load, as the system would.
        driver_.DriverUnload(&driver_);
        loaded_ = false;
    }

    rt::DeviceObject* Device() { return Globals().controlDeviceObject; }

    // Owns the request during the dispatch and copies its results out before it is destroyed.
    // Status, byte count and output are taken only from a completed request.
    IoResult Dispatch(std::unique_ptr<rt::Request> r) {
        auto result = std::make_shared<IoResult>();
        rt::Request* raw = r.get();
        result->returned = rt::DispatchRequest(Device(), raw);
        if (raw->Completed()) {
            result->status = raw->IoStatus.status;
            result->information = raw->IoStatus.information;
            result->output = raw->Output();
            result->completions = 1;
        }
        return *result;
    }

    IoResult Ioctl(uint32_t code, std::vector<uint8_t> in, size_t outLength, rt::FileObject* file) {
        return Dispatch(rt::Request::DeviceControl(file, code, std::move(in), outLength, nullptr));
    }
    IoResult Ioctl(uint32_t code, std::vector<uint8_t> in = {}, size_t outLength = 0) {
        return Ioctl(code, std::move(in), outLength, &file_);
    }
    // An 8-byte input the source marks as naming event.
    IoResult IoctlNamingEvent(uint32_t code, uint64_t handle, std::shared_ptr<rt::EventObject> event,
                              rt::FileObject* file) {
        auto r = rt::Request::DeviceControl(file, code, Bytes64(handle), 0, nullptr);
        // Ties the number in the input to the event object; without this the same eight bytes are
        // plain data.
        r->NameEvent(handle, std::move(event));
        return Dispatch(std::move(r));
    }
    NTSTATUS HandleRequest(uint8_t major, rt::FileObject* file) {
        rt::Request r(file, major, nullptr);
        rt::DispatchRequest(Device(), &r);
        // The status is that of the request itself, not the dispatcher's return value.
        return r.IoStatus.status;
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void ClearLog() { ASSERT_EQ(Ioctl(0x00172000).status, STATUS_SUCCESS); }

    // Dumps the log to a file of the test's folder: the status and its lines.
    std::pair<NTSTATUS, std::vector<std::string>> Dump(const std::string& name = "dump.log") {
        // Sends the path as terminated UTF-16. The lines read back include the entry line of this
        // dump, so a test that counts lines must add one.
        const IoResult r = Ioctl(0x00170258, Utf16Bytes(Path(name)));
        return {r.status, ReadLines(Path(name))};
    }

    void SetWallClock(int year, int month, int day, int hour, int minute, int second, int ms) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        // timegm() reads the fields as UTC; the milliseconds are added afterwards because std::tm
        // has no field for them.
        now_ = std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(ms);
    }

    rt::DriverObject driver_;
    bool loaded_ = false;
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::from_time_t(1700000000);
    // The handle requests use unless told otherwise, with this process's own user, group and
    // process id.
    rt::FileObject file_{{static_cast<uint32_t>(getuid()), static_cast<uint32_t>(getgid()), getpid()}};
    std::string dir_;
};

}  // namespace lwf::testing
