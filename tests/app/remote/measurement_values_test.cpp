// Get and Set of the measurement service, over the camera on the fake device
// (its feature writes recorded), the real profiler, a BackendAccess of the
// test's own and an image view that notes the thread of every write; calls
// from C++ clients on threads of their own while this (GUI) thread serves its
// events.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/camera/tavric_camera.h"
#include "app/remote/external_stream_manager.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/grpc_server.h"
#include "app/remote/halometer_impl.h"
#include "tests/app/camera/fake_camera_device.h"
#include "tests/app/remote/remote_test_support.h"

namespace tavric::testing {
namespace {

namespace v4 = mirstad::v4;
using namespace std::chrono_literals;

// These helpers each set one member of the value's oneof, so a row picks the type as well as the
// number: Int(50) for device.exposure lies within 10 to 100000 and is still refused, because the
// member is not the float.
v4::Value Bool(bool b) {
    v4::Value v;
    v.set_bool_value(b);
    return v;
}
v4::Value Int(int i) {
    v4::Value v;
    v.set_int_value(i);
    return v;
}
v4::Value Float(float f) {
    v4::Value v;
    v.set_float_value(f);
    return v;
}

// Runs a client call on a thread of its own while this thread serves the
// GUI's events.
template <class F>
auto OffGui(F f) {
    // std::launch::async forces a new thread. A deferred call would run inside get() on the GUI
    // thread, and wait_for would report it as deferred, so the pump would never see it ready.
    auto result = std::async(std::launch::async, f);
    // The pump's own result is ignored: if 20 s pass, get() blocks without serving events. Get and
    // Set below carry a 10 s deadline, so their calls end well within the pump.
    PumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 20s);
    return result.get();
}

// Fixture with one service, one in-process server and one stub for each test. Members are
// destroyed in reverse order of declaration, so the stub and the server go before impl, which the
// server was built with by address, and device goes last of all.
class MeasurementValues : public ::testing::Test {
protected:
    void SetUp() override {
        TAVRIC_REQUIRE_OWN_NETNS();
        // The limits set here are the ones the tables below expect: 10 to 100000 for exposure, 0
        // to 24 for gain, 1 to 60 for the frame rate. The values 5000 and 30 come back in the "it
        // holds" messages. Change them together.
        device.SetRange("ExposureTime", 10, 100000);
        device.SetFloat("ExposureTime", 5000);
        device.SetRange("Gain", 0, 24);
        device.SetRange("AcquisitionFrameRate", 1, 60);
        device.SetFloat("AcquisitionFrameRate", 30);
        camera->SetDevice(&device);
        backend.qml_root = &window;
        impl.Init(&backend, camera, profiler);
        server = std::make_unique<TestServer>(std::vector<grpc::Service*>{&impl});
        stub = v4::Halometer::NewStub(server->Channel());
        // Cleared last, so that whatever the setup wrote is not in the record;
        // AppliedValuesReachTheirTargets counts the writes exactly.
        device.ClearRecord();
    }
    void TearDown() override {
        // The server goes first, while the camera still has its device. The camera was given a
        // bare pointer to the device member, so it lets go of it before the members are destroyed.
        server.reset();
        camera->ReleaseDevice();
    }

    // Returns the status and leaves the answer in response. The lambda may capture by reference
    // because OffGui returns only after the call has ended. The deadline turns a handler that is
    // stuck waiting for the GUI thread into a failed status instead of a hanging test.
    grpc::Status Get(const std::string& key, v4::GetResponse* response) {
        return OffGui([&] {
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + 10s);
            v4::GetRequest request;
            request.set_key(key);
            return stub->Get(&context, request, response);
        });
    }
    // Works as Get does. With std::nullopt the value field is left out of the request altogether,
    // which differs from a value that is present but holds no member; BadInputChangesNothing
    // builds the latter from raw bytes.
    grpc::Status Set(const std::string& key, std::optional<v4::Value> value) {
        return OffGui([&] {
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + 10s);
            v4::SetRequest request;
            request.set_key(key);
            if (value) *request.mutable_value() = *value;
            google::protobuf::Empty empty;
            return stub->Set(&context, request, &empty);
        });
    }
    // Everything a refused request might have touched.
    std::string Snapshot() {
        // Joined into one string so that a single comparison covers all of it. The backend's call
        // list is part of it, so even a request to the backend that changed no value shows. Writes
        // to the camera are not, and the tests check those through device.Writes().
        return std::to_string(profiler->clipLevel()) + " " + std::to_string(profiler->averageCount()) + " " +
               std::to_string(profiler->medianFilterKernelSize()) + " " +
               std::to_string(profiler->backgroundRemovalFactor()) + " " +
               std::to_string(profiler->thresholdGaussianSigma()) + " " + std::to_string(profiler->ipX()) + " " +
               std::to_string(item->colormapIndex) + " " + backend.Calls().join(",").toStdString();
    }

    FakeCameraDevice device;
    std::shared_ptr<mirstad_sdk::TavricCamera> camera = std::make_shared<mirstad_sdk::TavricCamera>();
    std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler = std::make_shared<mirstad_sdk::BeamImageProfiler>();
    FakeBackend backend;
    QObject window;
    // window has to be declared before this member: the initialiser passes &window as a parent,
    // and that QObject must already be constructed. The object in between puts the item two levels
    // down, so a search of the root's direct children alone would not find it.
    FakeImagingItem* item = new FakeImagingItem(new QObject(&window));  // below the root, as in the window
    HalometerImpl impl;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<v4::Halometer::Stub> stub;
};

enum class Kind { Bool, Int, Float, String };
// What a Get of one key must answer. min and max are either both given or both empty, since the
// test reads max after checking min alone. bounds_are_float has no effect on a row without bounds.
struct GetRow {
    const char* key;
    Kind member;
    std::optional<double> min, max;
    bool bounds_are_float;
    const char* unit;  // null: absent
};

// The bounds have a type of their own: device.triggerActivation has an int value but float bounds,
// while profile.averageCount has int for both. The device limits come from SetUp, not from the
// service.
const GetRow kGetRows[] = {
    {"device.alias", Kind::String, {}, {}, false, nullptr},
    {"device.streaming", Kind::Bool, {}, {}, false, nullptr},
    {"device.exposure", Kind::Float, 10, 100000, true, "0.1"},
    {"device.gain", Kind::Float, 0, 24, true, "0.1"},
    {"device.autoExposureProcess", Kind::Bool, {}, {}, false, nullptr},
    {"device.autoGainProcess", Kind::Bool, {}, {}, false, nullptr},
    {"device.triggerMode", Kind::Bool, {}, {}, false, nullptr},
    {"device.triggerActivation", Kind::Int, 0, 2, true, nullptr},
    {"device.fps", Kind::Float, 1, 60, true, "0.1"},
    {"device.strobeOutputEnabled", Kind::Bool, {}, {}, false, nullptr},
    {"device.vccOutputEnabled", Kind::Bool, {}, {}, false, nullptr},
    {"profile.clipLevel", Kind::Float, 0, 1, true, "0.001"},
    {"profile.targetPointX", Kind::Float, {}, {}, false, "0.1 (pxl)"},
    {"profile.targetPointY", Kind::Float, {}, {}, false, "0.1 (pxl)"},
    {"profile.averageCount", Kind::Int, 1, 10, false, "1"},
    {"profile.lowpassFilterEnabled", Kind::Bool, {}, {}, false, nullptr},
    {"profile.backgroundRemovalEnabled", Kind::Bool, {}, {}, false, nullptr},
    {"profile.medianFilterEnabled", Kind::Bool, {}, {}, false, nullptr},
    {"profile.thresholdEnabled", Kind::Bool, {}, {}, false, nullptr},
    {"profile.backgroundRemovalOffset", Kind::Float, 0.001, 1, true, "0.001"},
    {"profile.medianFilterKernelSize", Kind::Int, 3, 21, false, "2 (odd value)"},
    {"profile.thresholdGaussianSigma", Kind::Float, 0, 3, true, "0.1"},
    {"profile.thresholdFactor", Kind::Float, 0, 1, true, "0.001"},
    {"profile.dataAnalysisPeriod", Kind::Int, 0, 6, false, nullptr},
    {"profile.pixelToMetric", Kind::Bool, {}, {}, false, nullptr},
    {"profile.pixelToMetricScale", Kind::Float, 0, 100, true, "0.000001"},
    {"profile.ellipseMetricToDegree", Kind::Bool, {}, {}, false, nullptr},
    {"image.drawCentroid", Kind::Bool, {}, {}, false, nullptr},
    {"image.drawTargetPoint", Kind::Bool, {}, {}, false, nullptr},
    {"image.drawDiameter", Kind::Bool, {}, {}, false, nullptr},
    {"image.diameterType", Kind::Int, 0, 2, false, nullptr},
    {"image.drawIntensity", Kind::Bool, {}, {}, false, nullptr},
    {"image.drawUnit", Kind::Bool, {}, {}, false, nullptr},
    {"image.highlightIntensityLimits", Kind::Bool, {}, {}, false, nullptr},
    {"image.colormap", Kind::Int, 0, 7, false, nullptr},
};

v4::Value::KindCase CaseOf(Kind k) {
    switch (k) {
        case Kind::Bool:
            return v4::Value::kBoolValue;
        case Kind::Int:
            return v4::Value::kIntValue;
        case Kind::Float:
            return v4::Value::kFloatValue;
        case Kind::String:
            return v4::Value::kStringValue;
    }
    // Reached only for a number outside the enumeration. The switch has no default, so a compiler
    // can warn when a new Kind is not handled.
    return v4::Value::KIND_NOT_SET;
}

// Reads either numeric member as a double. float_value() gives 0 when another member is set, so a
// wrong type could pass for a bound of 0; the callers check kind_case() as well.
double Number(const v4::Value& v) { return v.has_int_value() ? v.int_value() : v.float_value(); }

TEST_F(MeasurementValues, GetGivesEveryKeyWithItsTypeBoundsAndStep) {
    for (const GetRow& r : kGetRows) {
        v4::GetResponse response;
        const grpc::Status status = Get(r.key, &response);
        // Asserted rather than expected, because the fields of the response mean nothing after a
        // failed call.
        ASSERT_TRUE(status.ok()) << r.key << ": " << status.error_message();
        EXPECT_EQ(response.key(), r.key);
        EXPECT_EQ(response.value().kind_case(), CaseOf(r.member)) << r.key;
        // These two stop the test on a mismatch, since the block below reads both bounds.
        ASSERT_EQ(response.has_min(), r.min.has_value()) << r.key;
        ASSERT_EQ(response.has_max(), r.max.has_value()) << r.key;
        if (r.min) {
            const auto bound_case = r.bounds_are_float ? v4::Value::kFloatValue : v4::Value::kIntValue;
            EXPECT_EQ(response.min().kind_case(), bound_case) << r.key;
            // Compared as floats within a few units in the last place: a bound such as 0.001 in
            // the table is a double and differs slightly from the float that travelled in the
            // message.
            EXPECT_FLOAT_EQ(Number(response.min()), *r.min) << r.key;
            EXPECT_FLOAT_EQ(Number(response.max()), *r.max) << r.key;
        }
        EXPECT_EQ(response.has_unit(), r.unit != nullptr) << r.key;
        if (r.unit) {
            EXPECT_EQ(response.unit(), r.unit) << r.key;
        }
    }
    v4::GetResponse response;
    ASSERT_TRUE(Get("device.exposure", &response).ok());
    EXPECT_FLOAT_EQ(response.value().float_value(), 5000);
    // The camera's limits are read on every call.
    device.SetRange("ExposureTime", 20, 50000);
    ASSERT_TRUE(Get("device.exposure", &response).ok());
    EXPECT_FLOAT_EQ(response.min().float_value(), 20);
    EXPECT_FLOAT_EQ(response.max().float_value(), 50000);
    ASSERT_TRUE(Get("image.colormap", &response).ok());
    // No colormap has been set in this test, so 2 is the index the item starts with.
    EXPECT_EQ(response.value().int_value(), 2);
    ASSERT_TRUE(Get("profile.averageCount", &response).ok());
    EXPECT_EQ(response.value().int_value(), profiler->averageCount());
}

// connected and window describe the state put in place before the call, and code and message what
// the Get must then answer.
struct Refusal {
    const char* key;
    bool connected;
    bool window;
    grpc::StatusCode code;
    const char* message;
};

// The rows fix the order of the checks. The number of parts comes first ("invalid key"), then the
// group's target, then the name: device.nope without a camera answers that the device is not
// connected, not that the key is unknown. "." splits into two empty parts, so it passes the first
// check and fails on the name. The last row shows that profile keys need neither camera nor
// window.
TEST_F(MeasurementValues, GetRefusesMalformedKeysAndMissingTargets) {
    const Refusal rows[] = {
        {"device.exposure.x", true, true, grpc::StatusCode::NOT_FOUND, "invalid key"},
        {"device", true, true, grpc::StatusCode::NOT_FOUND, "invalid key"},
        {".", true, true, grpc::StatusCode::NOT_FOUND, "key . is not valid"},
        {"Device.exposure", true, true, grpc::StatusCode::NOT_FOUND, "key Device.exposure is not valid"},
        {"profile.nope", true, true, grpc::StatusCode::NOT_FOUND, "key profile.nope is not valid"},
        {"device.exposure", false, true, grpc::StatusCode::FAILED_PRECONDITION, "device is not connected"},
        {"device.nope", false, true, grpc::StatusCode::FAILED_PRECONDITION, "device is not connected"},
        {"image.colormap", true, false, grpc::StatusCode::INTERNAL, "unable to find qml engine"},
        {"image.nope", true, false, grpc::StatusCode::INTERNAL, "unable to find qml engine"},
        {"profile.clipLevel", false, false, grpc::StatusCode::OK, ""},
    };
    for (const Refusal& r : rows) {
        // Changed between calls only: Get returns after its call has ended, so no request of this
        // test is running when the state switches.
        camera->connected = r.connected;
        backend.qml_root = r.window ? &window : nullptr;
        v4::GetResponse response;
        const grpc::Status status = Get(r.key, &response);
        EXPECT_EQ(status.error_code(), r.code) << r.key;
        EXPECT_EQ(status.error_message(), r.message) << r.key;
    }
    // Put back so that TearDown releases the device from a connected camera, as in the other
    // tests.
    camera->connected = true;
}

// A key far longer than the client takes in a trailer is echoed cut to 256
// characters, the last "…"; the answer arrives and the channel goes on (a
// whole echo gave RESOURCE_EXHAUSTED, and the next call on it failed alike).
TEST_F(MeasurementValues, LongKeysAreEchoedCutAndTheChannelGoesOn) {
    struct Row {
        std::string tail;  // of "profile.<tail>"
        std::string echoed;
    };
    const std::string e = "\xC3\xA9";  // é, two bytes
    std::string e9000, e247;
    for (int i = 0; i < 9000; ++i) e9000 += e;
    for (int i = 0; i < 247; ++i) e247 += e;
    const Row rows[] = {
        {std::string(9000, 'k'), "profile." + std::string(247, 'k') + "\xE2\x80\xA6"},
        {e9000, "profile." + e247 + "\xE2\x80\xA6"},                  // cut between characters
        {std::string(248, 'k'), "profile." + std::string(248, 'k')},  // 256 exactly: whole
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tail.size());
        v4::GetResponse response;
        const grpc::Status got = Get("profile." + r.tail, &response);
        EXPECT_EQ(got.error_code(), grpc::StatusCode::NOT_FOUND);
        EXPECT_EQ(got.error_message(), "key " + r.echoed + " is not valid");
        // Sent without a value on purpose: the answer is still about the key, so Set looks the key
        // up before it looks at the value's type.
        const grpc::Status set = Set("profile." + r.tail, std::nullopt);
        EXPECT_EQ(set.error_code(), grpc::StatusCode::NOT_FOUND);
        EXPECT_EQ(set.error_message(), "key " + r.echoed + " is not valid");
        EXPECT_TRUE(Get("profile.clipLevel", &response).ok()) << "the next call on the channel";
    }
}

// One Set and its expected answer. An empty value sends the request without the field; message is
// compared as a whole in the refusal rows.
struct SetRow {
    const char* key;
    std::optional<v4::Value> value;
    grpc::StatusCode code;
    std::string message;
};

TEST_F(MeasurementValues, SetChecksTypeThenRangeAndRefusalsChangeNothing) {
    // Every ordered comparison with NaN is false, so a check written as "below min or above max"
    // would let it through. The rows below ask for a refusal both for a key with bounds and for
    // the target point, which has none.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const grpc::StatusCode kArg = grpc::StatusCode::INVALID_ARGUMENT;
    // The type is checked before the range, and a missing value counts as a wrong type
    // (device.alias). For the kernel size the range comes before the odd rule: 2 breaks both and
    // gets the range message, while 4 is within 3 to 21 and gets the odd one. Int bounds are
    // printed plainly, float bounds with six decimals.
    const SetRow rows[] = {
        {"device.exposure", Int(50), kArg, "the type of device.exposure should be float"},
        {"device.streaming", Int(1), kArg, "the type of device.streaming should be bool"},
        {"device.autoGainProcess", Float(1), kArg, "the type of device.autoGainProcess should be bool"},
        {"device.alias", std::nullopt, kArg, "the type of device.alias should be string"},
        {"profile.averageCount", Int(0), kArg, "the value should be within 1 to 10"},
        {"profile.averageCount", Int(11), kArg, "the value should be within 1 to 10"},
        {"profile.averageCount", Int(-1), kArg, "the value should be within 1 to 10"},
        {"profile.medianFilterKernelSize", Int(2), kArg, "the value should be within 3 to 21"},
        {"profile.medianFilterKernelSize", Int(4), kArg, "the kernel size should be odd value"},
        {"profile.backgroundRemovalOffset", Float(0.0005f), kArg, "the value should be within 0.001000 to 1.000000"},
        {"profile.thresholdGaussianSigma", Float(2.0f), kArg, "the value should be within 0.000000 to 1.000000"},
        {"device.exposure", Float(200000), kArg, "the value should be within 10.000000 to 100000.000000"},
        {"image.colormap", Int(8), kArg, "the value should be within 0 to 7"},
        {"profile.clipLevel", Float(nan), kArg, "the value should be within 0.000000 to 1.000000"},
        {"profile.targetPointX", Float(nan), kArg, "the value should be a finite number"},
        {"profile.targetPointY", Float(std::numeric_limits<float>::infinity()), kArg,
         "the value should be a finite number"},
        {"profile.nope", Int(1), grpc::StatusCode::NOT_FOUND, "key profile.nope is not valid"},
        {"device", Int(1), grpc::StatusCode::NOT_FOUND, "invalid key"},
    };
    for (const SetRow& r : rows) {
        // Taken anew for each row, so a failure names the row that changed something and not a
        // later one.
        const std::string before = Snapshot();
        device.ClearRecord();
        const grpc::Status status = Set(r.key, r.value);
        EXPECT_EQ(status.error_code(), r.code) << r.key;
        EXPECT_EQ(status.error_message(), r.message) << r.key;
        EXPECT_TRUE(device.Writes().empty()) << r.key;
        EXPECT_EQ(Snapshot(), before) << r.key;
    }
    // Counts writes instead of comparing values, so it also catches a refused request that wrote
    // the colormap the item already had.
    EXPECT_EQ(item->writes, 0);
    // The ends of a range belong to it: 1 and 10, 21 and 0.001 are all taken. The last row shows
    // that Set ignores a third part of the key, whereas Get refuses device.exposure.x.
    const SetRow accepted[] = {
        {"profile.averageCount", Int(1), grpc::StatusCode::OK, ""},
        {"profile.averageCount", Int(10), grpc::StatusCode::OK, ""},
        {"profile.medianFilterKernelSize", Int(21), grpc::StatusCode::OK, ""},
        {"profile.backgroundRemovalOffset", Float(0.001f), grpc::StatusCode::OK, ""},
        {"device.exposure.extra", Float(20000), grpc::StatusCode::OK, ""},
    };
    for (const SetRow& r : accepted) {
        const grpc::Status status = Set(r.key, r.value);
        EXPECT_TRUE(status.ok()) << r.key << ": " << status.error_message();
    }
    // The accepted rows run in order, so the later averageCount of 10 replaces the 1.
    EXPECT_EQ(profiler->averageCount(), 10);
    EXPECT_EQ(profiler->medianFilterKernelSize(), 21);
    // Exactly one write: the record was last cleared before the final refused row, which wrote
    // nothing.
    EXPECT_EQ(device.WritesTo("ExposureTime"), std::vector<std::string>{"20000"});
}

v4::Value Text(const std::string& text) {
    v4::Value v;
    v.set_string_value(text);
    return v;
}

// A Set the camera does not take answers so, with what the camera holds: a
// name longer than its register, and writes it ignores (a camera that keeps
// its value or clamps it). A text beyond the stored bound never reaches the
// camera at all.
TEST_F(MeasurementValues, ASetTheCameraDidNotTakeIsNotReportedAsApplied) {
    device.SetText("DeviceUserID", "bench");
    // 100 characters are under the service's own bound of 256, so the name is sent to the camera,
    // whose register refuses it. That is why the code is FAILED_PRECONDITION here and
    // INVALID_ARGUMENT for the texts over 256 below.
    const grpc::Status tooLong = Set("device.alias", Text(std::string(100, 'a')));
    EXPECT_EQ(tooLong.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(tooLong.error_message(),
              "the camera did not take \"" + std::string(100, 'a') + "\" for device.alias; it holds \"bench\"");
    EXPECT_EQ(device.Text("DeviceUserID"), "bench");
    ASSERT_TRUE(Set("device.alias", Text("left bench")).ok());
    EXPECT_EQ(device.Text("DeviceUserID"), "left bench");

    // 257 is the first length over the bound. The second, 1048576, shows that the message gives
    // the length and does not echo the text.
    for (const std::size_t size : {std::size_t{257}, std::size_t{1} << 20}) {
        device.ClearRecord();
        const grpc::Status status = Set("device.alias", Text(std::string(size, 'n')));
        EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << size;
        EXPECT_EQ(status.error_message(),
                  "device.alias is " + std::to_string(size) + " characters long; at most 256 are taken");
        EXPECT_TRUE(device.WritesTo("DeviceUserID").empty()) << size;
    }
    // 256 characters of two bytes each are within the bound (the camera's
    // register is what refuses them here).
    std::string wide;
    // 512 bytes but 256 characters. A bound counted in bytes would answer INVALID_ARGUMENT instead
    // of the camera's refusal.
    for (int i = 0; i < 256; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(Set("device.alias", Text(wide)).error_code(), grpc::StatusCode::FAILED_PRECONDITION);

    // Each row makes the fake drop writes to one feature and then sets the matching key to a valid
    // value. The service has to read the feature back to notice: exposure is asked for 20000 and
    // still holds the 5000 from SetUp.
    const struct {
        const char* key;
        const char* feature;
        v4::Value value;
        const char* message;  // null: only the code is checked
    } ignored[] = {
        {"device.exposure", "ExposureTime", Float(20000),
         "the camera did not take 20000 for device.exposure; it holds 5000"},
        {"device.gain", "Gain", Float(3), "the camera did not take 3 for device.gain; it holds 0"},
        {"device.fps", "AcquisitionFrameRate", Float(12.5f),
         "the camera did not take 12.5 for device.fps; it holds 30"},
        {"device.vccOutputEnabled", "VoltageExternalEnable", Bool(true),
         "the camera did not take true for device.vccOutputEnabled; it holds false"},
        {"device.triggerActivation", "TriggerActivation", Int(1), nullptr},
    };
    for (const auto& r : ignored) {
        // Not undone after the row, so each row uses a feature of its own.
        device.IgnoreWritesTo(r.feature);
        const grpc::Status status = Set(r.key, r.value);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << r.key;
        if (r.message != nullptr) {
            EXPECT_EQ(status.error_message(), r.message) << r.key;
        }
    }
}

TEST_F(MeasurementValues, AppliedValuesReachTheirTargets) {
    ASSERT_TRUE(Set("device.exposure", Float(20000)).ok());
    const std::vector<std::string> writes = device.Writes();
    // Asserted because the next lines index into the list.
    ASSERT_EQ(writes.size(), 2u);
    // The order matters: while automatic exposure is on, the camera chooses the time itself, so it
    // has to be switched off before a time is written.
    EXPECT_EQ(writes[0], "ExposureAuto=Off");
    EXPECT_EQ(writes[1], "ExposureTime=20000");
    ASSERT_TRUE(Set("profile.medianFilterKernelSize", Int(7)).ok());
    EXPECT_EQ(profiler->medianFilterKernelSize(), 7);
    ASSERT_TRUE(Set("image.drawCentroid", Bool(false)).ok());
    EXPECT_FALSE(item->centroidVisible);
    ASSERT_TRUE(Set("image.colormap", Int(3)).ok());
    EXPECT_EQ(item->colormapIndex, 3);
    // One write for the centroid and one for the colormap; the camera and profiler settings above
    // do not touch the item.
    EXPECT_EQ(item->writes, 2);
    EXPECT_EQ(item->foreign_thread_writes, 0);  // on the item's own (GUI) thread
    ASSERT_TRUE(Set("profile.dataAnalysisPeriod", Int(3)).ok());
    ASSERT_TRUE(Set("profile.pixelToMetricScale", Float(2.5f)).ok());
    // The whole list is compared, so it also shows that the exposure, filter and image settings
    // before these two made no recorded backend call.
    EXPECT_EQ(backend.Calls(), QStringList({"timeRange 3", "pixelScale 2.5"}));
    v4::GetResponse response;
    ASSERT_TRUE(Get("image.colormap", &response).ok());
    EXPECT_EQ(response.value().int_value(), 3);
}

TEST_F(MeasurementValues, StateRules) {
    // While the data log is shown, both a start and a stop are refused, hence the loop over both
    // values.
    backend.history_view = true;
    for (bool value : {true, false}) {
        const grpc::Status s = Set("device.streaming", Bool(value));
        EXPECT_EQ(s.error_message(), "application is viewing data log") << value;
    }
    backend.history_view = false;

    // Stop while not streaming: OK at once, nothing asked of the GUI.
    ASSERT_TRUE(Set("device.streaming", Bool(false)).ok());
    EXPECT_TRUE(backend.Calls().isEmpty());

    // Set directly on the camera, so the rule is tested without going through a streaming start.
    camera->streaming = true;
    EXPECT_EQ(Set("device.triggerMode", Bool(true)).error_message(),
              "unable to change trigger mode while camera is streaming");
    camera->streaming = false;

    // Indexed by the backend's result code. Entry 0 only fills the place so that code 1 lands on
    // its own text; the loop starts at 1.
    const char* texts[] = {"", "camera is not connected", "camera is not streaming", "other busy work is in progress",
                           "no beam was found in the image"};
    for (int code = 1; code <= 4; ++code) {
        backend.optimisation_result = code;
        for (const char* key : {"device.autoExposureProcess", "device.autoGainProcess"}) {
            const grpc::Status s = Set(key, Bool(true));
            EXPECT_EQ(s.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << key << code;
            EXPECT_EQ(s.error_message(), texts[code]) << key << code;
        }
    }
    // A code outside 1 to 4 has no text of its own and must end in the general message.
    backend.optimisation_result = 7;
    EXPECT_EQ(Set("device.autoExposureProcess", Bool(true)).error_message(), "internal error");
    // The attempts above left their requests in the list, and the final comparison needs it empty.
    // Locked is used because the server's threads add to the same list.
    backend.Locked([&] { backend.calls.clear(); });
    // Automatic exposure now reads as running and automatic gain does not, so of the two stops
    // below just the first may reach the backend.
    backend.auto_exposure = true;
    EXPECT_TRUE(Set("device.autoExposureProcess", Bool(false)).ok());
    EXPECT_TRUE(Set("device.autoGainProcess", Bool(false)).ok());  // autoGain reads false: nothing to stop
    EXPECT_EQ(backend.Calls(), QStringList{"stop optimisation"});
}

TEST_F(MeasurementValues, StreamingStartsWaitForTheCamera) {
    // The GUI's handler starts the camera; a second request finds it
    // streaming already. A third camera never follows.
    backend.Locked([&] { backend.on_start_streaming = [this] { camera->streaming = true; }; });
    QElapsedTimer timer;
    timer.start();
    auto follows = std::async(std::launch::async, [&] {
        grpc::ClientContext context;
        v4::SetRequest request;
        request.set_key("device.streaming");
        *request.mutable_value() = Bool(true);
        google::protobuf::Empty empty;
        return stub->Set(&context, request, &empty);
    });
    PumpUntil([&] { return follows.wait_for(0s) == std::future_status::ready; }, 10s);
    EXPECT_TRUE(follows.get().ok());
    // The answer takes about three seconds even though the camera streams at once, so the handler
    // waits before it answers; 2900 leaves some room for timer inaccuracy.
    EXPECT_GE(timer.elapsed(), 2900);
    EXPECT_EQ(backend.Calls(), QStringList{"start streaming"});

    // From here on the request is still made but the camera never begins to stream, so the wait
    // runs out and Set has to report that. The 10 s deadline in Set must stay longer than that
    // wait, or the client would see DEADLINE_EXCEEDED instead.
    backend.Locked([&] { backend.on_start_streaming = nullptr; });
    camera->streaming = false;
    const grpc::Status never = Set("device.streaming", Bool(true));
    EXPECT_EQ(never.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(never.error_message(),
              "undefined reason;if PTP is enabled, try again later as internal PTP settings are not complete");
}

TEST_F(MeasurementValues, BadInputChangesNothing) {
    auto channel = server->Channel();
    const std::string before = Snapshot();
    v4::GetRequest big;
    // 5242880 bytes, above gRPC's default limit of 4 MiB for a received message, so the transport
    // refuses it before the handler sees a key.
    big.set_key(std::string(5 << 20, 'k'));
    // Called straight on the GUI thread, unlike the other calls: a request refused this early
    // needs nothing from that thread, so nothing waits for its events.
    EXPECT_EQ(CallRaw(*channel, "/mirstad.v4.Halometer/Get", big.SerializeAsString()).status.error_code(),
              grpc::StatusCode::RESOURCE_EXHAUSTED);
    // Bytes the server cannot read are the client's fault, and the answer
    // says what was wrong with them.
    const struct {
        const char* path;
        // The lengths are given explicitly. Where a literal is split in two, it is because a hex
        // escape takes in all hex digits that follow it: "\x05ab" would be read as one escape, not
        // as a byte and two letters.
        std::string bytes;
        const char* message;
    } unreadable[] = {
        {"/mirstad.v4.Halometer/Set", std::string("\x0a\x02\xc3\x28", 4),
         "the request's key (field 1) is not UTF-8 text"},
        {"/mirstad.v4.Halometer/Get", std::string("\x0a\x01\xff", 3), "the request's key (field 1) is not UTF-8 text"},
        {"/mirstad.v4.Halometer/Set", std::string("\x0a\x01k\x12\x03\x22\x01\xff", 8),
         "the request's value.string_value (field 2.4) is not UTF-8 text"},
        {"/mirstad.v4.Halometer/Get",
         std::string("\x0a\x05"
                     "ab",
                     4),
         "the request is not a mirstad.v4.GetRequest: its bytes are not a protocol buffer message"},
        {"/mirstad.v4.Halometer/ResetData", std::string("\xff\xff", 2),
         "the request is not a google.protobuf.Empty: its bytes are not a protocol buffer message"},
    };
    for (const auto& c : unreadable) {
        const RawReply reply = CallRaw(*channel, c.path, c.bytes);
        EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.message;
        EXPECT_EQ(reply.status.error_message(), c.message);
    }
    // The last row went to ResetData with bytes that cannot be read, and it must not have reset
    // anything.
    EXPECT_EQ(backend.resets, 0);
    // A value holding only an unknown field: no member set.
    v4::SetRequest request;
    request.set_key("profile.clipLevel");
    // Protocol buffer messages can be joined end to end and are then merged when parsed, so the
    // added bytes give a value field to a request that so far has only a key.
    const std::string bytes = request.SerializeAsString() + std::string("\x12\x02\x78\x01", 4);
    const RawReply unknown = OffGui([&] { return CallRaw(*channel, "/mirstad.v4.Halometer/Set", bytes); });
    // A value that is present but has no known member gets the same answer as a wrong type.
    EXPECT_EQ(unknown.status.error_message(), "the type of profile.clipLevel should be float");
    EXPECT_EQ(Snapshot(), before);
}

// Runs `first` on the GUI thread whenever a queued call is about to be
// delivered there, before it is.
class OnPostedCall : public QObject {
public:
    explicit OnPostedCall(std::function<void()> first) : first_(std::move(first)) {
        // A filter on the application object sees the events of objects on the main thread before
        // the objects do, so the receiver need not be known.
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~OnPostedCall() override { Remove(); }
    // May run twice, once by hand and once from the destructor; Qt ignores the removal of a filter
    // that is not installed.
    void Remove() { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        // MetaCall is the event that carries a queued invocation. first_ runs for each one, so a
        // callback meant to act once has to guard itself. Returning false lets the event go on to
        // its receiver.
        if (event->type() == QEvent::MetaCall) first_();
        return false;
    }

private:
    std::function<void()> first_;
};

// Tests for a deadlock: Stop on the GUI thread waits for handlers to end, while a handler waits
// for the GUI thread to do its work. Both halves use a GrpcServer of their own beside the
// fixture's server, and clients without a deadline, so that only the stop can end their calls.
TEST_F(MeasurementValues, AStopNeverWaitsForAHandlerThatWaitsForTheGuiThread) {
    FakeLogEmitter log;
    ExternalStreamManager pipes;
    GrpcServer grpc_server;
    grpc_server.Init(&backend, camera, profiler, &pipes, &log);
    grpc_server.Start(QStringLiteral("127.0.0.1"), 50101);
    ASSERT_TRUE(grpc_server.running());
    auto channel = grpc::CreateChannel("127.0.0.1:50101", grpc::InsecureChannelCredentials());
    auto remote = v4::Halometer::NewStub(channel);
    // A Get of the image view hands its work to this thread, which, when the
    // work comes up, is made busy in Stop first.
    qint64 stop_took = -1;
    OnPostedCall stop_first([&] {
        if (stop_took >= 0) return;
        QElapsedTimer timer;
        timer.start();
        grpc_server.Stop();
        stop_took = timer.elapsed();
    });
    auto get = std::async(std::launch::async, [&] {
        grpc::ClientContext context;
        v4::GetRequest request;
        request.set_key("image.colormap");
        v4::GetResponse response;
        return remote->Get(&context, request, &response);
    });
    ASSERT_TRUE(PumpUntil([&] { return stop_took >= 0; }));
    EXPECT_LT(stop_took, 2500);
    // The call must end with an error and not hang: get() blocks this thread, so from here on
    // nobody serves a hand-over to it.
    EXPECT_FALSE(get.get().ok());
    stop_first.Remove();

    // A streaming start that sleeps ends with the server's stop.
    grpc_server.Start();
    ASSERT_TRUE(grpc_server.running());
    // A new channel, because the old one lost its connection in the stop and may still be in
    // gRPC's reconnect delay.
    remote = v4::Halometer::NewStub(grpc::CreateChannel("127.0.0.1:50101", grpc::InsecureChannelCredentials()));
    auto start = std::async(std::launch::async, [&] {
        grpc::ClientContext context;
        v4::SetRequest request;
        request.set_key("device.streaming");
        *request.mutable_value() = Bool(true);
        google::protobuf::Empty empty;
        return remote->Set(&context, request, &empty);
    });
    // Once the request is in the list, the handler has asked for the start and is waiting for a
    // camera that will not stream, as no hook is set. Stopping earlier might hit the call before
    // it waits.
    ASSERT_TRUE(PumpUntil([&] { return backend.Calls().contains("start streaming"); }));
    QElapsedTimer timer;
    timer.start();
    grpc_server.Stop();
    // StreamingStartsWaitForTheCamera shows that the full wait takes about 3 s, so a stop within
    // 1.1 s means that the wait was cut short.
    EXPECT_LT(timer.elapsed(), 1100);
    EXPECT_FALSE(start.get().ok());
}

// The same mix called straight on eight threads, without the transport (whose
// own hand-overs ThreadSanitizer cannot see): the key table, the targets and
// the GUI-thread hand-over under concurrent use.
TEST_F(MeasurementValues, ConcurrentDirectCallsFromEightThreads) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> callers;
    for (int n = 0; n < 8; ++n) {
        // n is captured by value, since the loop variable changes while the threads run; the
        // counters and the flag are shared by reference and are therefore atomic.
        callers.emplace_back([&, n] {
            for (int i = 0; !stop; ++i) {
                // Every third round uses the colormap, which needs the GUI thread, and the others
                // the clip level, which goes to the profiler.
                const char* key = i % 3 ? "profile.clipLevel" : "image.colormap";
                grpc::Status s;
                // i + n makes neighbouring threads start on opposite operations, so reads and
                // writes of the same key overlap. The written values stay within range, 0 to 0.99
                // for the clip level and 0 to 7 for the colormap, so each call has to succeed.
                if ((i + n) % 2 == 0) {
                    v4::GetRequest request;
                    request.set_key(key);
                    v4::GetResponse response;
                    // Called without a server context, so this test requires that Get and Set do
                    // not depend on having one for these keys.
                    s = impl.Get(nullptr, &request, &response);
                } else {
                    v4::SetRequest request;
                    request.set_key(key);
                    *request.mutable_value() = i % 3 ? Float(float(i % 100) / 100) : Int(i % 8);
                    google::protobuf::Empty empty;
                    s = impl.Set(nullptr, &request, &empty);
                }
                if (!s.ok()) ++failures;
            }
            ++finished;
        });
    }
    // The condition is never true; the pump simply serves the callers' hand-overs for the whole 2
    // s.
    PumpUntil([] { return false; }, 2s);
    stop = true;
    // The threads are joined only after all have counted themselves finished. A join blocks this
    // thread, and a caller still waiting for its hand-over would then never end.
    PumpUntil([&] { return finished == 8; }, 10s);
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(item->foreign_thread_writes, 0);
}

// The same mix of keys, operations and values as above, but through the transport, with a stub for
// each client.
TEST_F(MeasurementValues, ConcurrentGetsAndSetsFromEightClients) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> clients;
    for (int n = 0; n < 8; ++n) {
        clients.emplace_back([&, n] {
            auto own = v4::Halometer::NewStub(server->Channel());
            for (int i = 0; !stop; ++i) {
                grpc::ClientContext context;
                // With a deadline on each call, a hand-over that is not served in time counts as a
                // failure and does not leave a client hanging.
                context.set_deadline(std::chrono::system_clock::now() + 5s);
                grpc::Status s;
                if ((i + n) % 2 == 0) {
                    v4::GetRequest request;
                    request.set_key(i % 3 ? "profile.clipLevel" : "image.colormap");
                    v4::GetResponse response;
                    s = own->Get(&context, request, &response);
                } else {
                    v4::SetRequest request;
                    request.set_key(i % 3 ? "profile.clipLevel" : "image.colormap");
                    *request.mutable_value() = i % 3 ? Float(float(i % 100) / 100) : Int(i % 8);
                    google::protobuf::Empty empty;
                    s = own->Set(&context, request, &empty);
                }
                if (!s.ok()) ++failures;
            }
            ++finished;
        });
    }
    PumpUntil([] { return false; }, 5s);
    stop = true;
    // Calls still in flight need this thread to serve the image view.
    PumpUntil([&] { return finished == 8; }, 10s);
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(item->foreign_thread_writes, 0);
}

}  // namespace
}  // namespace tavric::testing
