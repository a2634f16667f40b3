// The remote API's messages on the wire (against python3-protobuf's encoding
// of the same schema) and the binding of its two services: paths, the answer
// of a method nobody implements, requests that do not parse, and a method that
// throws.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "app/remote/proto/halometer.grpc.pb.h"
#include "tests/app/remote/remote_test_support.h"

namespace tavric::testing {
namespace {

namespace v4 = mirstad::v4;

// Iterates as unsigned char so that a byte from 0x80 up stays positive; a negative char would
// index before the start of digits. 0x1a gives digits[1] and digits[10], hence "1a".
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Serializes small messages, mostly in pairs of a field set to its default value and the same
// field left unset, since that difference is where encoders can disagree. The keys are the names
// under which the Python client prints its own encodings, so a key changed here must change there
// and in the expected table too.
std::map<std::string, std::string> OurEncodings() {
    std::map<std::string, std::string> out;
    v4::Value int_zero;
    int_zero.set_int_value(0);
    out["value_int_zero"] = int_zero.SerializeAsString();
    out["value_none"] = v4::Value().SerializeAsString();
    v4::GetResponse unit_empty;
    unit_empty.set_unit("");
    out["get_response_unit_empty"] = unit_empty.SerializeAsString();
    out["get_response_unit_unset"] = v4::GetResponse().SerializeAsString();
    v4::ImageStreamServerRequest stop;
    stop.set_running(false);
    out["stream_request_running_false"] = stop.SerializeAsString();
    out["stream_request_unset"] = v4::ImageStreamServerRequest().SerializeAsString();
    v4::SystemLogStream info;
    info.set_level(v4::SYSTEMLOGTYPE_INFO);
    info.set_message("m");
    out["log_info"] = info.SerializeAsString();
    v4::BeamProfile profile;
    profile.set_index(0);
    // Negative zero has its sign bit set, so the encoder does not take it for the default value
    // and drop it as it drops the index 0 above.
    profile.set_value(-0.0);
    out["profile_index_zero"] = profile.SerializeAsString();
    out["device_list_empty"] = v4::DeviceInfoList().SerializeAsString();
    out["setting_list_empty"] = v4::SettingListResponse().SerializeAsString();
    return out;
}

TEST(RemoteMessages, EncodeAsPythonsProtobufDoes) {
    // Each value is tag, then payload, in hex. "1000" is tag 0x10 (field 2, varint) and the value
    // 0; "1a016d" is tag 0x1a (field 3, length-delimited), length 1 and the letter m; "11"
    // followed by eight bytes is field 2 as a little-endian double, whose last byte 80 carries the
    // sign.
    const std::map<std::string, std::string> expected = {
        {"value_int_zero", "1000"},
        {"value_none", ""},
        {"get_response_unit_empty", "1a00"},
        {"get_response_unit_unset", ""},
        {"stream_request_running_false", "0800"},
        {"stream_request_unset", ""},
        {"log_info", "1a016d"},                        // no field 2 for SYSTEMLOGTYPE_INFO
        {"profile_index_zero", "110000000000000080"},  // no field 1; -0.0 is written
        {"device_list_empty", ""},
        {"setting_list_empty", ""},
    };
    int status = 0;
    std::istringstream python(RunPythonClient({QStringLiteral("encode")}, &status));
    ASSERT_EQ(status, 0);
    std::map<std::string, std::string> theirs;
    std::string line;
    while (std::getline(python, line)) {
        // A line is a name, a blank and the hex: "value_int_zero 1000" splits at 14. An empty
        // message may come with or without the trailing blank; both give an empty string.
        const auto blank = line.find(' ');
        theirs[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    const std::map<std::string, std::string> ours = OurEncodings();
    // With equal sizes, and at() throwing for an expected name that is absent, the two maps must
    // hold exactly the same names.
    ASSERT_EQ(ours.size(), expected.size());
    for (const auto& [name, hex] : expected) {
        EXPECT_EQ(Hex(ours.at(name)), hex) << name;
        EXPECT_EQ(theirs[name], hex) << name;
    }
}

// Reads the encodings back: a field explicitly set to 0, false or "" must still count as present,
// which a comparison of values alone would not show.
TEST(RemoteMessages, PresenceSurvivesTheRoundTrip) {
    v4::Value value;
    ASSERT_TRUE(value.ParseFromString(OurEncodings()["value_int_zero"]));
    EXPECT_EQ(value.kind_case(), v4::Value::kIntValue);
    v4::GetResponse response;
    ASSERT_TRUE(response.ParseFromString(OurEncodings()["get_response_unit_empty"]));
    EXPECT_TRUE(response.has_unit());
    // ParseFromString clears the message first, so the unit read just before does not linger.
    ASSERT_TRUE(response.ParseFromString(""));
    EXPECT_FALSE(response.has_unit());
    v4::ImageStreamServerRequest request;
    ASSERT_TRUE(request.ParseFromString(OurEncodings()["stream_request_running_false"]));
    EXPECT_TRUE(request.has_running());
    EXPECT_FALSE(request.running());
    EXPECT_EQ(v4::GetResponse().GetTypeName(), "mirstad.v4.GetResponse");
}

// Overrides nothing: every method must answer UNIMPLEMENTED.
class PlainSystem : public v4::System::Service {};

// Counts the calls that reach it; one of them throws.
class CountingSystem : public v4::System::Service {
public:
    grpc::Status LoadSetting(grpc::ServerContext*, const v4::SettingRequest*, google::protobuf::Empty*) override {
        ++calls;
        return grpc::Status::OK;
    }
    grpc::Status GetAppInfo(grpc::ServerContext*, const google::protobuf::Empty*, v4::AppInfoResponse*) override {
        // Counted before the throw, so the test can tell a method that ran and threw from one that
        // was not reached.
        ++calls;
        throw std::runtime_error("boom");
    }
    // Atomic because the server's threads increment it while the test's thread reads it.
    std::atomic<int> calls{0};
};

// Appended to "/mirstad.v4.System/" to form the call paths. The list is kept by hand, so a method
// added to the schema is covered only once its name is added here.
const char* const kSystemMethods[] = {
    "GetAppInfo",
    "GetSettingList",
    "GetCurrentSetting",
    "LoadSetting",
    "SaveSetting",
    "AddSetting",
    "RemoveSetting",
    "GetDeviceList",
    "ConnectLastDevice",
    "ConnectDevice",
    "DisconnectDevice",
    "GetRawImageStreamServerInfo",
    "GetProfiledImageStreamServerInfo",
    "SetRawImageStreamServer",
    "SetProfiledImageStreamServer",
    "MonitorSystemLog",
};

TEST(RemoteBinding, AServiceWithoutOverridesAnswersUnimplementedOnEveryPath) {
    // The skip returns from the test body, so it has to stand before the server opens its socket.
    TAVRIC_REQUIRE_OWN_NETNS();
    // The services are declared before the server, which holds plain pointers to them; destruction
    // in reverse order stops the server first.
    PlainSystem plain;
    v4::Halometer::Service halometer;
    TestServer server({&halometer, &plain});
    auto channel = server.Channel();
    for (const char* method : kSystemMethods) {
        const std::string path = std::string("/mirstad.v4.System/") + method;
        // A ClientContext serves a single call, so each pass makes a new one. The deadline turns a
        // call that hangs into a failed expectation.
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        RawReply reply;
        // This method streams its answer, whereas CallRaw makes unary calls, so it goes through
        // the typed stub. Read returns false as no item arrives, and Finish then yields the
        // status.
        if (std::string(method) == "MonitorSystemLog") {
            auto stub = v4::System::NewStub(channel);
            auto reader = stub->MonitorSystemLog(&context, google::protobuf::Empty());
            v4::SystemLogStream item;
            EXPECT_FALSE(reader->Read(&item));
            reply.status = reader->Finish();
        } else {
            reply = CallRaw(*channel, path, "");
        }
        EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << path;
        EXPECT_EQ(reply.status.error_message(), "") << path;
        EXPECT_EQ(reply.bytes, "") << path;
    }
    // Paths match exactly, letter case included.
    EXPECT_EQ(CallRaw(*channel, "/mirstad.v4.halometer/MonitorBeamProfile", "").status.error_code(),
              grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(CallRaw(*channel, "/mirstad.v4.Halometer/Get", "").status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// The counter runs on through the three calls, 0, 1, then 2, so the expectations depend on their
// order.
TEST(RemoteBinding, UnparsableRequestsAndThrowingMethodsNeverReachTheClientAsResults) {
    TAVRIC_REQUIRE_OWN_NETNS();
    CountingSystem system;
    TestServer server({&system});
    auto channel = server.Channel();
    // Field 1 (name) holding 0xFF: not UTF-8, so the request does not parse.
    const RawReply bad = CallRaw(*channel, "/mirstad.v4.System/LoadSetting", std::string("\x0a\x01\xff", 3));
    // The request is parsed before the method is invoked, so the failure leaves the counter at 0.
    EXPECT_EQ(bad.status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(system.calls, 0);
    // An unknown field is skipped.
    const RawReply unknown = CallRaw(*channel, "/mirstad.v4.System/LoadSetting", std::string("\x78\x05", 2));
    // 0x78 is the tag of field 15 as a varint (15 * 8 + 0), with the value 5. The method runs as
    // if the request were empty.
    EXPECT_TRUE(unknown.status.ok()) << unknown.status.error_message();
    EXPECT_EQ(system.calls, 1);
    const RawReply thrown = CallRaw(*channel, "/mirstad.v4.System/GetAppInfo", "");
    EXPECT_EQ(thrown.status.error_code(), grpc::StatusCode::UNKNOWN);
    // gRPC catches the exception and answers with a fixed text, so "boom" does not reach the
    // client.
    EXPECT_EQ(thrown.status.error_message(), "Unexpected error in RPC handling");
    EXPECT_EQ(system.calls, 2);
}

}  // namespace
}  // namespace tavric::testing
