// The README's Python example against a recording measurement service: its
// beam-profile stream carries no deadline, so a count that takes longer than
// any fixed one still comes whole, and it exits 1 when the stream ends short.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <string>

#include "app/remote/proto/halometer.grpc.pb.h"
#include "tests/app/remote/remote_test_support.h"

namespace tavric::testing {
namespace {

namespace v4 = mirstad::v4;
using namespace std::chrono_literals;

// Answers the exposure, and streams `items` profiles, then ends the stream;
// notes the deadline each stream came with.
class RecordingHalometer : public v4::Halometer::Service {
public:
    explicit RecordingHalometer(int items) : items_(items) {}
    grpc::Status Get(grpc::ServerContext*, const v4::GetRequest*, v4::GetResponse* response) override {
        response->mutable_value()->set_float_value(5000);
        return grpc::Status::OK;
    }
    grpc::Status MonitorBeamProfile(grpc::ServerContext* context, const google::protobuf::Empty*,
                                    grpc::ServerWriter<v4::BeamProfileStream>* writer) override {
        deadline = context->deadline();
        for (int i = 0; i < items_ && !context->IsCancelled(); ++i) {
            v4::BeamProfileStream item;
            item.mutable_timestamp()->set_seconds(1800000000 + i);
            for (int p = 0; p < 32; ++p) item.add_profiles()->set_index(p);
            writer->Write(item);
        }
        return grpc::Status::OK;
    }
    std::chrono::system_clock::time_point deadline;

private:
    const int items_;
};

TEST(PythonExample, TheProfileStreamHasNoDeadlineAndAShortOneFails) {
    TAVRIC_REQUIRE_OWN_NETNS();
    const QString script = QStringLiteral(HALOMETER_PYTHON_EXAMPLE_SOURCE);
    {
        RecordingHalometer service(5);
        TestServer server({&service});
        int status = -1;
        const std::string out = RunPythonScript(
            script, {QString::fromStdString(server.Address()), QStringLiteral("--count"), QStringLiteral("5")},
            &status);
        EXPECT_EQ(status, 0) << out;
        // No deadline at all, or at least one beyond any count an hour holds.
        EXPECT_GT(service.deadline, std::chrono::system_clock::now() + 24h);
    }
    {
        RecordingHalometer service(2);
        TestServer server({&service});
        int status = -1;
        ::testing::TestPartResultArray failures;  // the helper reports a non-zero exit as a failure
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            RunPythonScript(script,
                            {QString::fromStdString(server.Address()), QStringLiteral("--count"), QStringLiteral("5")},
                            &status);
        }
        EXPECT_EQ(status, 1);
        ASSERT_EQ(failures.size(), 1);
        EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("the stream ended after 2 of 5 items"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace tavric::testing
