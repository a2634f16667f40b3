// The system service over a BackendAccess of the test's own, the real video
// pipes and the camera over the fake device: application, configurations and
// cameras, the log stream, and the image stream servers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/camera/tavric_camera.h"
#include "app/remote/external_stream_manager.h"
#include "app/remote/system_impl.h"
#include "support/qt_log_capture.h"
#include "tests/app/camera/fake_camera_device.h"
#include "tests/app/remote/remote_test_support.h"

namespace tavric::testing {
namespace {

namespace v4 = mirstad::v4;
using namespace std::chrono_literals;
using Empty = google::protobuf::Empty;

// Calls the gRPC system service as a client would, over a server built anew for each test, and
// checks the answers along with what reached the fake backend, the pipes and the log readers. The
// fixture prepares pipes and backend, passes them to the service with Init, and then starts the
// server and makes the stub. Unary requests go through Call, malformed ones through CallRaw as
// plain bytes. Log streams are collected by LogReader on its own thread, and WaitSubscribed has to
// succeed before a test can count on a message arriving.
QVariant Camera(const char* alias, const char* serial) {
    return QVariant::fromValue(TestCameraInfo{alias, "TVC-1", serial});
}

// Holds everything the service points to, so one test's settings, pipes and log messages never
// meet another's. SetUp and TearDown depend on their order: the service is initialised before it
// is served, and the server is gone before the pipes and the camera are shut down.
class SystemService : public ::testing::Test {
protected:
    void SetUp() override {
        TAVRIC_REQUIRE_OWN_NETNS();
        QCoreApplication::setApplicationVersion(QStringLiteral("4.4.1"));
        for (const char* name : {"Raw", "Profiled"}) {
            // Assigning a fresh Pipe drops earlier settings, so values not set below, such as the
            // MTU of 1316 and downscale level 0 read back later for "Profiled", are a new pipe's
            // own defaults.
            pipes.GetPipe(name) = ExternalStreamManager::Pipe();
            pipes.SetNetworkIpAddress(name, QStringLiteral("127.0.0.1"));
            pipes.SetSourceSize(name, QSize(64, 48));
            pipes.SetSourceFrameRate(name, 21);
        }
        // The two ports differ so that an answer about the wrong pipe shows in its port number.
        pipes.SetNetworkPort(QStringLiteral("Raw"), 24576);
        pipes.SetNetworkPort(QStringLiteral("Profiled"), 24578);
        backend.Locked([&] {
            backend.stored = QStringList{"a", "B"};
            backend.loaded = "a";
        });
        camera->SetDevice(&device);
        impl.Init(&backend, camera, &pipes, &log);
        server = std::make_unique<TestServer>(std::vector<grpc::Service*>{&impl});
        stub = v4::System::NewStub(server->Channel());
    }
    void TearDown() override {
        // The open streams are ended while the server still runs. The server then goes before the
        // pipes and the camera, so no request can reach them while they are being stopped and
        // released.
        impl.EndStreams();
        server.reset();
        pipes.StopAll();
        camera->ReleaseDevice();
    }

    // Takes a pointer to any unary stub method, so request and response types are deduced from the
    // method passed. A ClientContext serves one call only, which is why each call makes its own;
    // the deadline turns a service that never answers into a failed status after 10 seconds.
    template <class Request, class Response>
    grpc::Status Call(grpc::Status (v4::System::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                      const Request& request, Response* response) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        return (stub.get()->*method)(&context, request, response);
    }
    // Wraps Call for the methods that take a settings name and answer Empty. The name is a C
    // string, so it would end at an embedded zero byte.
    grpc::Status Setting(grpc::Status (v4::System::Stub::*method)(grpc::ClientContext*, const v4::SettingRequest&,
                                                                  Empty*),
                         const char* name) {
        v4::SettingRequest request;
        request.set_name(name);
        Empty empty;
        return Call(method, request, &empty);
    }

    // Members are destroyed in reverse order: stub and server first, then the service, and only
    // then the emitter, backend, pipes, camera and device it works on. Moving the service above
    // them would let it outlive what it points to.
    FakeCameraDevice device;
    std::shared_ptr<mirstad_sdk::TavricCamera> camera = std::make_shared<mirstad_sdk::TavricCamera>();
    ExternalStreamManager pipes;
    FakeBackend backend;
    FakeLogEmitter log;
    SystemImpl impl;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<v4::System::Stub> stub;
};

// Compares the message text exactly as well as the code, since clients see both. The received
// message is printed when the code differs, and `what` names the table row that failed.
void ExpectStatus(const grpc::Status& status, grpc::StatusCode code, const std::string& message,
                  const std::string& what) {
    EXPECT_EQ(status.error_code(), code) << what << ": " << status.error_message();
    EXPECT_EQ(status.error_message(), message) << what;
}

TEST_F(SystemService, ApplicationAndConfigurations) {
    v4::AppInfoResponse info;
    ASSERT_TRUE(Call(&v4::System::Stub::GetAppInfo, Empty(), &info).ok());
    EXPECT_EQ(info.version(), "4.4.1");
    // With a product type set, the answered version gains a dash and that type: "4.4.1" becomes
    // "4.4.1-beta". It is changed while the server runs, so the second answer shows that the
    // service reads it per request.
    backend.Locked([&] { backend.product_type = "beta"; });
    ASSERT_TRUE(Call(&v4::System::Stub::GetAppInfo, Empty(), &info).ok());
    EXPECT_EQ(info.version(), "4.4.1-beta");

    v4::SettingListResponse list;
    ASSERT_TRUE(Call(&v4::System::Stub::GetSettingList, Empty(), &list).ok());
    ASSERT_EQ(list.name_list_size(), 2);
    EXPECT_EQ(list.name_list(0), "a");
    EXPECT_EQ(list.name_list(1), "B");
    v4::SettingResponse current;
    ASSERT_TRUE(Call(&v4::System::Stub::GetCurrentSetting, Empty(), &current).ok());
    EXPECT_EQ(current.name(), "a");

    using S = v4::System::Stub;
    const grpc::StatusCode kOk = grpc::StatusCode::OK;
    const grpc::StatusCode kPre = grpc::StatusCode::FAILED_PRECONDITION;
    const grpc::StatusCode kArg = grpc::StatusCode::INVALID_ARGUMENT;
    const std::string kNotStored = "the settings name is not exist in registered settings list";
    // One settings request with its expected outcome. `load_result` is what the backend is told to
    // answer to a load; it matters only to the LoadSetting rows.
    struct Row {
        grpc::Status (S::*method)(grpc::ClientContext*, const v4::SettingRequest&, Empty*);
        const char* name;
        bool load_result;
        grpc::StatusCode code;
        std::string message;
        QStringList calls;  // what reached the application
    };
    // A name is stored in "conf.ini" and listed in the window: at most 256
    // characters (of any size), refused before anything is stored.
    const std::string longName(257, 'n'), hugeName(1 << 20, 'n');
    // The letter takes two bytes in UTF-8, so this name is 512 bytes but 256 characters long. Its
    // acceptance below shows that the limit counts characters, not bytes.
    std::string wideName;
    for (int i = 0; i < 256; ++i) wideName += "\xC3\xA9";
    // The rows run in order against one backend. "b" is refused although "B" is stored, so names
    // are compared with case. Loading "B" does not change the fake's loaded name: "a" is still
    // refused as loaded afterwards, and "B" can be removed. The megabyte name is answered by the
    // service's own length check, as its message shows.
    const Row rows[] = {
        {&S::LoadSetting, "b", true, kPre, kNotStored, {}},
        {&S::AddSetting,
         longName.c_str(),
         true,
         kArg,
         "the settings name is 257 characters long; at most 256 are taken",
         {}},
        {&S::AddSetting,
         hugeName.c_str(),
         true,
         kArg,
         "the settings name is 1048576 characters long; at most 256 are taken",
         {}},
        {&S::AddSetting, wideName.c_str(), true, kOk, "", {"save as " + QString::fromStdString(wideName)}},
        {&S::RemoveSetting, wideName.c_str(), true, kOk, "", {"remove " + QString::fromStdString(wideName)}},
        {&S::LoadSetting, "B", true, kOk, "", {"load B +server"}},
        {&S::LoadSetting, "B", false, kOk, "", {"load B +server"}},  // a refused load still answers OK
        {&S::RemoveSetting, "a", true, kPre, "target setting is loaded", {}},
        {&S::RemoveSetting, "zz", true, kPre, kNotStored, {}},
        {&S::RemoveSetting, "B", true, kOk, "", {"remove B"}},
        {&S::AddSetting, "", true, kOk, "", {"save as "}},
        {&S::AddSetting, "x/y", true, kArg, "the settings name is not valid", {}},
        {&S::AddSetting, "x\\y", true, kArg, "the settings name is not valid", {}},
        {&S::AddSetting, "x\ny", true, kArg, "the settings name is not valid", {}},
        {&S::AddSetting, "new one", true, kOk, "", {"save as new one"}},
    };
    for (const Row& r : rows) {
        // The record of calls is cleared for each row, so the comparison below sees this request
        // alone. An empty expected list proves that a refused request never got as far as the
        // application.
        backend.Locked([&] { backend.calls.clear(); });
        backend.load_result = r.load_result;
        ExpectStatus(Setting(r.method, r.name), r.code, r.message, r.name);
        EXPECT_EQ(backend.Calls(), r.calls) << r.name;
    }
    // The fake only records a removal, so "B" and the wide name are still listed after their
    // RemoveSetting rows. The two accepted new names are added at the end, while the empty name
    // saved above adds no entry.
    EXPECT_EQ(backend.GetAvailableSettingsNameList(),
              QStringList({"a", "B", QString::fromStdString(wideName), "new one"}));
    // With nothing loaded, the empty name is "the loaded one".
    backend.Locked([&] { backend.loaded = ""; });
    ExpectStatus(Setting(&S::RemoveSetting, ""), kPre, "target setting is loaded", "empty");
    Empty empty;
    backend.Locked([&] { backend.calls.clear(); });
    ASSERT_TRUE(Call(&S::SaveSetting, Empty(), &empty).ok());
    EXPECT_EQ(backend.Calls(), QStringList{"save"});
}

TEST_F(SystemService, Cameras) {
    // The third entry holds a plain number instead of a camera record. It still takes a place in
    // the answer, with empty fields, so the positions of the list match those of the backend.
    backend.Locked([&] { backend.cameras = {Camera("left", "222"), Camera("right", "1000"), QVariant(42)}; });
    v4::DeviceInfoList devices;
    ASSERT_TRUE(Call(&v4::System::Stub::GetDeviceList, Empty(), &devices).ok());
    ASSERT_EQ(devices.devices_size(), 3);
    EXPECT_EQ(devices.devices(0).alias(), "left");
    EXPECT_EQ(devices.devices(0).serial_number(), "222");
    EXPECT_EQ(devices.devices(1).serial_number(), "1000");
    EXPECT_EQ(devices.devices(2).alias(), "");  // not a camera record
    EXPECT_EQ(devices.devices(2).serial_number(), "");

    Empty empty;
    // The same failed connection is answered differently by the two methods: ConnectLastDevice
    // reports it as FAILED_PRECONDITION, while ConnectDevice, further down, answers OK once the
    // serial number was found in the list.
    backend.connect_result = false;
    ExpectStatus(Call(&v4::System::Stub::ConnectLastDevice, Empty(), &empty), grpc::StatusCode::FAILED_PRECONDITION,
                 "failed to connect camera (probably not able to find camera)", "last");
    backend.connect_result = true;
    EXPECT_TRUE(Call(&v4::System::Stub::ConnectLastDevice, Empty(), &empty).ok());
    v4::ConnectDeviceRequest request;
    request.set_serial_number("x");
    ExpectStatus(Call(&v4::System::Stub::ConnectDevice, request, &empty), grpc::StatusCode::FAILED_PRECONDITION,
                 "camera which of serial number is x is not found", "x");
    // Cleared here so that the final comparison holds just the connect to "1000" and the
    // disconnect, without the attempts made above.
    backend.Locked([&] { backend.calls.clear(); });
    backend.connect_result = false;  // present but cannot be opened: still OK
    request.set_serial_number("1000");
    EXPECT_TRUE(Call(&v4::System::Stub::ConnectDevice, request, &empty).ok());
    EXPECT_TRUE(Call(&v4::System::Stub::DisconnectDevice, Empty(), &empty).ok());
    EXPECT_EQ(backend.Calls(), QStringList({"connect 1000 1 1", "disconnect"}));
}

// A serial number far longer than the client takes in a trailer is echoed cut
// to 256 characters, the last "…", and the channel's next call works.
TEST_F(SystemService, ALongSerialIsEchoedCutAndTheChannelGoesOn) {
    backend.Locked([&] { backend.cameras = {Camera("left", "222")}; });
    v4::ConnectDeviceRequest request;
    request.set_serial_number(std::string(9000, 's'));
    Empty empty;
    // A serial number may be remembered in "conf.ini": one beyond the bound
    // is refused before any search.
    ExpectStatus(Call(&v4::System::Stub::ConnectDevice, request, &empty), grpc::StatusCode::INVALID_ARGUMENT,
                 "the serial number is 9000 characters long; at most 256 are taken", "long");
    // Exactly 256 characters pass the length check, so the camera list is searched and the refusal
    // repeats the whole serial number. One beyond the bound is answered with its length alone,
    // which keeps the message short however long the input was.
    request.set_serial_number(std::string(256, 's'));
    ExpectStatus(Call(&v4::System::Stub::ConnectDevice, request, &empty), grpc::StatusCode::FAILED_PRECONDITION,
                 "camera which of serial number is " + std::string(256, 's') + " is not found", "at the bound");
    v4::DeviceInfoList devices;
    // A status message travels in the call's trailers, where an oversized one can break the call.
    // Another successful call shows that the refusals left the channel usable.
    EXPECT_TRUE(Call(&v4::System::Stub::GetDeviceList, Empty(), &devices).ok()) << "the next call on the channel";
    EXPECT_EQ(devices.devices_size(), 1);
}

TEST_F(SystemService, BadRequestsChangeNothing) {
    auto channel = server->Channel();
    // CallRaw sends bytes as given, so requests can be made that the generated stub would not
    // build. This one is well formed but 5 MiB long, above gRPC's default receive limit of 4 MiB,
    // and ends with RESOURCE_EXHAUSTED, unlike the 1 MiB name that the service itself refuses.
    const RawReply big = CallRaw(*channel, "/mirstad.v4.System/AddSetting", [] {
        v4::SettingRequest r;
        r.set_name(std::string(5 << 20, 'n'));
        return r.SerializeAsString();
    }());
    EXPECT_EQ(big.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    // The bytes are a valid field 1 of length 2, but 0xC3 opens a two-byte UTF-8 sequence and 0x28
    // cannot continue one. The message framing is right and only the text is wrong, so the answer
    // names the field.
    const RawReply utf8 = CallRaw(*channel, "/mirstad.v4.System/AddSetting", std::string("\x0a\x02\xc3\x28", 4));
    EXPECT_EQ(utf8.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(utf8.status.error_message(), "the request's name (field 1) is not UTF-8 text");
    // A single 0x80 is a UTF-8 continuation byte with nothing before it, which makes the one-byte
    // serial number invalid text.
    const RawReply serial = CallRaw(*channel, "/mirstad.v4.System/ConnectDevice", std::string("\x0a\x01\x80", 3));
    EXPECT_EQ(serial.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(serial.status.error_message(), "the request's serial_number (field 1) is not UTF-8 text");
    // Unknown fields would be accepted in an Empty, so the request has to fail as a message: 0x0B
    // opens a group for field 1 that is never closed.
    const RawReply broken = CallRaw(*channel, "/mirstad.v4.System/GetAppInfo", std::string("\x0b", 1));
    EXPECT_EQ(broken.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(broken.status.error_message(),
              "the request is not a google.protobuf.Empty: its bytes are not a protocol buffer message");
    // None of the four requests may leave a trace, neither a recorded call nor a new name in the
    // stored list.
    EXPECT_TRUE(backend.Calls().isEmpty());
    EXPECT_EQ(backend.GetAvailableSettingsNameList(), QStringList({"a", "B"}));
}

// Reads one log stream on a thread of its own.
class LogReader {
public:
    // Opens the stream and starts reading at once. The thread is started in the constructor's
    // body, when the mutex and the list declared after it already exist. It runs until Read
    // returns false, which happens when the stream ends or is cancelled.
    explicit LogReader(v4::System::Stub& stub) {
        reader_ = stub.MonitorSystemLog(&context_, Empty());
        thread_ = std::thread([this] {
            v4::SystemLogStream item;
            while (reader_->Read(&item)) {
                std::lock_guard<std::mutex> lock(mutex_);
                items_.push_back(item);
            }
            // Finish may be called once Read has returned false. Its status is dropped because a
            // cancelled call is a normal end here.
            reader_->Finish();
            ended_ = true;
        });
    }
    // Cancelling makes a blocked Read return, without which the join would wait for as long as the
    // server keeps the stream open. The join must come before the members the thread uses are
    // destroyed.
    ~LogReader() {
        context_.TryCancel();
        thread_.join();
    }
    // Returns a copy made under the lock, so a caller can go through it while the thread goes on
    // appending.
    std::vector<v4::SystemLogStream> Items() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }
    // Waits for at least n items in total, counted from the start of the stream, not n new ones.
    // Callers therefore add their own starting count, and get false when the deadline passes
    // first.
    bool WaitFor(std::size_t n, std::chrono::milliseconds deadline = 5s) const {
        return PumpUntil([&] { return Items().size() >= n; }, deadline);
    }
    void Cancel() { context_.TryCancel(); }
    // True only after Finish has returned, so the call is completely over and not merely asked to
    // stop.
    bool Ended() const { return ended_; }
    // Declared before the reader so that it is destroyed after it; gRPC needs the context to live
    // as long as the call.
    grpc::ClientContext context_;

private:
    std::unique_ptr<grpc::ClientReader<v4::SystemLogStream>> reader_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<v4::SystemLogStream> items_;
    std::atomic<bool> ended_{false};
};

// Logs probes until a message reaches every reader (the calls have no
// moment of their own at which they are subscribed, and nothing earlier is
// replayed), then a mark behind the probes still on their way.
bool WaitSubscribed(FakeLogEmitter& log, std::initializer_list<const LogReader*> readers) {
    // Applies the test to a copy of each reader's items and stops at the first reader that fails
    // it.
    auto all = [&](auto&& test) {
        for (const LogReader* r : readers) {
            if (!test(r->Items())) return false;
        }
        return true;
    };
    // Each round sends another probe until every reader has received something. A reader that
    // subscribed early collects more probes than a late one, so their counts can differ
    // afterwards.
    const bool reached = PumpUntil([&] {
        emit log.changed(QDateTime::currentDateTime(), "INFO", "probe");
        return all([](const auto& items) { return !items.empty(); });
    });
    emit log.changed(QDateTime::currentDateTime(), "INFO", "mark");
    // Once the mark is the last item of every reader, no probe is still on its way and the item
    // counts hold still until the test logs something. If the probes never arrived, the second
    // wait is skipped.
    return reached && PumpUntil([&] {
               return all([](const auto& items) { return !items.empty() && items.back().message() == "mark"; });
           });
}

TEST_F(SystemService, TheLogStreamCarriesEveryMessageWithItsLevelAndTime) {
    LogReader a(*stub);
    LogReader b(*stub);
    ASSERT_TRUE(WaitSubscribed(log, {&a, &b}));
    // The starting count is taken for each reader on its own, since the two may have received
    // different numbers of probes.
    const std::size_t base_a = a.Items().size();
    const std::size_t base_b = b.Items().size();
    // Milliseconds since the epoch are split into seconds and nanoseconds: 1765962305123 gives
    // 1765962305 seconds and a rest of 123 ms, that is 123000000 ns. The second value has no rest,
    // so its nanos must be 0.
    const std::int64_t at_123 = 1765962305123;  // :05.123
    const std::int64_t whole = 1765962306000;
    emit log.changed(QDateTime::fromMSecsSinceEpoch(at_123), "ERROR", "critical one");
    emit log.changed(QDateTime::fromMSecsSinceEpoch(whole), "INFO", "info one");
    // Emitted from a thread that is not the test's, as messages of worker threads are. The thread
    // starts after the two emissions above, so its message is expected third. Its type "FATAL" has
    // to arrive as the ERROR level.
    std::thread other([&] { emit log.changed(QDateTime::fromMSecsSinceEpoch(whole), "FATAL", "from a worker"); });
    other.join();
    ASSERT_TRUE(a.WaitFor(base_a + 3));
    ASSERT_TRUE(b.WaitFor(base_b + 3));
    for (const LogReader* r : {&a, &b}) {
        const std::vector<v4::SystemLogStream> items = r->Items();
        const std::size_t base = r == &a ? base_a : base_b;
        EXPECT_EQ(items[base].level(), v4::SYSTEMLOGTYPE_ERROR);
        EXPECT_EQ(items[base].timestamp().seconds(), at_123 / 1000);
        EXPECT_EQ(items[base].timestamp().nanos(), 123000000);
        EXPECT_EQ(items[base].message(), "critical one");
        EXPECT_EQ(items[base + 1].level(), v4::SYSTEMLOGTYPE_INFO);
        EXPECT_EQ(items[base + 1].timestamp().nanos(), 0);
        EXPECT_EQ(items[base + 2].message(), "from a worker");
        EXPECT_EQ(items[base + 2].level(), v4::SYSTEMLOGTYPE_ERROR);
    }
    // One client leaving must end its own call within the 1100 ms and leave the other stream
    // running, so `b` still gets a fourth message. That message also shows that "WARNING" arrives
    // as the INFO level.
    a.Cancel();
    EXPECT_TRUE(PumpUntil([&] { return a.Ended(); }, 1100ms));
    emit log.changed(QDateTime::currentDateTime(), "WARNING", "after the cancel");
    ASSERT_TRUE(b.WaitFor(base_b + 4));
    EXPECT_EQ(b.Items().back().level(), v4::SYSTEMLOGTYPE_INFO);
}

TEST_F(SystemService, ALogClientThatStopsReadingDoesNotHoldUpTheGuiThread) {
    // Bandwidth probing is switched off so that the receive window does not grow, and the window
    // is kept at 1024 bytes. A client that does not read then blocks the server's writes almost at
    // once.
    grpc::ChannelArguments tiny;
    tiny.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    tiny.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 1024);
    auto stalled_stub = v4::System::NewStub(server->Channel(tiny));
    grpc::ClientContext stalled_context;
    // This stream is opened and never read. The 300 messages below, each of over 2000 characters,
    // come to about 600 KB, far more than its window takes.
    auto stalled = stalled_stub->MonitorSystemLog(&stalled_context, Empty());
    // WaitSubscribed is given only this reader, as the stalled stream has nobody to report what it
    // received.
    LogReader reader(*stub);
    ASSERT_TRUE(WaitSubscribed(log, {&reader}));
    const std::string long_text(2000, 'x');
    for (int n = 0; n < 300; ++n) {
        // Each message must reach the reading client before the next is logged. If the emission
        // waited for the stalled client, the loop would come to a stop here instead of finishing
        // its rounds.
        const std::size_t before = reader.Items().size();
        emit log.changed(QDateTime::currentDateTime(), "INFO", QString::fromStdString(long_text + std::to_string(n)));
        ASSERT_TRUE(reader.WaitFor(before + 1)) << n;
        EXPECT_EQ(reader.Items().back().message(), long_text + std::to_string(n));
    }
    // The server keeps the stream open, so Finish could wait without end unless the call is
    // cancelled first.
    stalled_context.TryCancel();
    stalled->Finish();
}

// The image stream servers: one request per row against a pipe in a given
// state; what the answer is and what the pipe and the flag are afterwards.
struct StreamRow {
    const char* what;
    bool pipe_running;
    bool camera_streaming;
    // An empty optional leaves the field out of the request, which means "do not change" and is
    // not the same as sending false or 0.
    std::optional<bool> running;
    std::optional<int> mtu;
    std::optional<int> downscale;
    std::optional<bool> auto_run;
    grpc::StatusCode code;
    const char* message;
    // The state expected after the call. Before it, each row starts from MTU 1316 and downscale
    // level 1, so these values show a setting that was left alone.
    bool running_after;
    int mtu_after;
    int downscale_after;
};

// The rows fix the order of the steps. "stop and mtu 1000" succeeds on a running pipe because the
// stop comes before the setting, and "start at level 2" starts with the new level because the
// start comes last. A running pipe refuses a different value, yet accepts the one it already has.
const StreamRow kStreamRows[] = {
    {"mtu 1500 stopped", false, true, {}, 1500, {}, {}, grpc::StatusCode::OK, "", false, 1500, 1},
    {"mtu 1501",
     false,
     true,
     {},
     1501,
     {},
     {},
     grpc::StatusCode::INVALID_ARGUMENT,
     "mtu should be in range of 512 and 1500",
     false,
     1316,
     1},
    {"mtu 511",
     false,
     true,
     {},
     511,
     {},
     {},
     grpc::StatusCode::INVALID_ARGUMENT,
     "mtu should be in range of 512 and 1500",
     false,
     1316,
     1},
    {"equal mtu while running", true, true, {}, 1316, {}, {}, grpc::StatusCode::OK, "", true, 1316, 1},
    {"stop and mtu 1000", true, true, false, 1000, {}, {}, grpc::StatusCode::OK, "", false, 1000, 1},
    {"start at level 2", false, true, true, {}, 2, {}, grpc::StatusCode::OK, "", true, 1316, 2},
    {"start, camera not streaming",
     false,
     false,
     true,
     {},
     {},
     true,
     grpc::StatusCode::FAILED_PRECONDITION,
     "failed to start stream since the camera is not streaming",
     false,
     1316,
     1},
    {"start a running pipe", true, true, true, {}, {}, {}, grpc::StatusCode::OK, "", true, 1316, 1},
    {"stop a stopped pipe", false, true, false, {}, {}, {}, grpc::StatusCode::OK, "", false, 1316, 1},
    {"downscale 5",
     false,
     true,
     {},
     {},
     5,
     {},
     grpc::StatusCode::INVALID_ARGUMENT,
     "downscale should be in range of 0 and 4",
     false,
     1316,
     1},
    {"downscale -1",
     false,
     true,
     {},
     {},
     -1,
     {},
     grpc::StatusCode::INVALID_ARGUMENT,
     "downscale should be in range of 0 and 4",
     false,
     1316,
     1},
    {"other mtu while running",
     true,
     true,
     {},
     1000,
     {},
     {},
     grpc::StatusCode::FAILED_PRECONDITION,
     "unable to change mtu while the stream server is running",
     true,
     1316,
     1},
    {"other downscale while running",
     true,
     true,
     {},
     {},
     3,
     {},
     grpc::StatusCode::FAILED_PRECONDITION,
     "unable to change downscale while the stream server is running",
     true,
     1316,
     1},
};

TEST_F(SystemService, ImageStreamServersTakeTheirStepsInOrder) {
    const QString raw = QStringLiteral("Raw");
    for (const StreamRow& r : kStreamRows) {
        // The pipe is stopped before its settings are put back, so that a row never inherits the
        // running state or the values of the one before.
        pipes.Stop(raw);
        pipes.SetNetworkMtu(raw, 1316);
        pipes.SetSourceDownscaleLevel(raw, 1);
        backend.raw_auto_run = false;
        if (r.pipe_running) {
            ASSERT_TRUE(pipes.Start(raw)) << r.what;
        }
        camera->streaming = r.camera_streaming;
        v4::ImageStreamServerRequest request;
        // These conditions test whether a value is present, not what it is: a row holding false
        // still sets the field to false.
        if (r.running) request.set_running(*r.running);
        if (r.mtu) request.set_mtu(*r.mtu);
        if (r.downscale) request.set_downscale(*r.downscale);
        if (r.auto_run) request.set_auto_run(*r.auto_run);
        // Created after the pipe was brought into its starting state, so the count covers only
        // what the request itself causes.
        QSignalSpy stopped(&pipes, &ExternalStreamManager::stopped);
        QtLogCapture log_lines;
        Empty empty;
        ExpectStatus(Call(&v4::System::Stub::SetRawImageStreamServer, request, &empty), r.code, r.message, r.what);
        EXPECT_EQ(pipes.IsRunning(raw), r.running_after) << r.what;
        EXPECT_EQ(pipes.GetNetworkMtu(raw), r.mtu_after) << r.what;
        EXPECT_EQ(pipes.GetSourceDownscaleLevel(raw), r.downscale_after) << r.what;
        // The flag is expected to follow the request even when the call fails: the row whose
        // camera is not streaming asks for auto run, is refused the start, and still ends with the
        // flag set.
        EXPECT_EQ(backend.raw_auto_run.load(), r.auto_run.value_or(false)) << r.what;
        // True only for rows that hold false; an empty optional does not compare equal to false. A
        // pipe that was already stopped must also give one signal and the log line.
        if (r.running == false) {
            EXPECT_EQ(stopped.count(), 1) << r.what;
            EXPECT_TRUE(log_lines.Contains("Stream pipeline closed: ")) << r.what;
        }
        // Level 2 divides each side by 4, so the 64 by 48 source set in SetUp becomes 16 by 12 in
        // the pipeline.
        if (r.downscale == 2 && r.code == grpc::StatusCode::OK) {
            EXPECT_NE(pipes.GetPipe(raw).PipelineDescription().find("width=16,height=12"), std::string::npos);
        }
    }
    camera->streaming = false;
}

TEST_F(SystemService, AStreamServerThatCannotOpenAndTheInformationOfEachPipe) {
    const QString raw = QStringLiteral("Raw");
    // The camera must count as streaming here, or the request would be refused for that reason
    // before the bad address was tried.
    camera->streaming = true;
    pipes.SetNetworkIpAddress(raw, QStringLiteral("bad address!"));
    v4::ImageStreamServerRequest start;
    start.set_running(true);
    Empty empty;
    ExpectStatus(Call(&v4::System::Stub::SetRawImageStreamServer, start, &empty), grpc::StatusCode::FAILED_PRECONDITION,
                 "failed to start stream for unknown reasons (probably address issue)", "bad address");
    camera->streaming = false;

    // Set for one pipe only, so the two answers below differ in `auto_run` and show that each
    // reads its own flag.
    backend.profiled_auto_run = true;
    v4::ImageStreamServerResponse info;
    ASSERT_TRUE(Call(&v4::System::Stub::GetProfiledImageStreamServerInfo, Empty(), &info).ok());
    EXPECT_EQ(info.ip(), "127.0.0.1");
    EXPECT_EQ(info.port(), 24578);
    EXPECT_EQ(info.mtu(), 1316);
    EXPECT_EQ(info.downscale(), 0);
    EXPECT_FALSE(info.running());
    EXPECT_TRUE(info.auto_run());
    EXPECT_EQ(info.sdp(), pipes.GetSdpString(QStringLiteral("Profiled")).toStdString());
    EXPECT_NE(info.sdp().find("m=video 24578 RTP/AVP 96"), std::string::npos);
    ASSERT_TRUE(Call(&v4::System::Stub::GetRawImageStreamServerInfo, Empty(), &info).ok());
    EXPECT_FALSE(info.auto_run());
    EXPECT_EQ(info.port(), 24576);
}

}  // namespace
}  // namespace tavric::testing
