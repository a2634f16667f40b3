// The camera system holder over a fake SDK system: discovery, creating and
// destroying a camera's device (also while it streams and when the SDK
// throws), the holder's destruction, and its use from several threads.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <QSignalSpy>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/camera/camera_system.h"
#include "tests/app/camera/camera_test_support.h"
#include "tests/app/camera/fake_camera_system.h"
#include "tests/support/qt_log_capture.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::testing::FakeCameraSystem;
using tavric::testing::QtLogCapture;
using Calls = std::vector<std::string>;

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderTsan = true;
#else
constexpr bool kUnderTsan = false;
#endif

// A holder over a fake system that counts its closes.
struct Holder {
    Holder() : holder(&system, [this](Pellix::ISystem*) { ++closes; }) {}
    // Declared before holder and so destroyed after it: the holder's destructor still needs the
    // system for the devices it lists, and its closer writes to closes.
    FakeCameraSystem system;
    int closes = 0;
    CameraSystem holder;
};

// One row of the table test. arrange sets up a failure or a running stream, act is the operation
// under test, and the remaining fields are what must be seen afterwards. listedAfter is the
// expected result of a second DestroyDevice, which tells whether the holder still keeps the
// camera.
struct Case {
    const char* name;
    bool streams;                                         // needs the camera's thread
    std::function<void(Holder&, TavricCamera&)> arrange;  // after the first connection, if any
    bool connectFirst;                                    // CreateDevice before arrange
    std::function<bool(Holder&, std::shared_ptr<TavricCamera>)> act;
    bool result;
    QStringList criticals;
    Calls calls;  // the SDK calls of act
    bool connectedAfter;
    bool listedAfter;
};

bool Destroy(Holder& h, std::shared_ptr<TavricCamera> camera) { return h.holder.DestroyDevice(camera); }

// Runs each row on a holder and camera of its own, so no listed device or injected exception
// carries over to the next. Exceptions from the SDK must end as a false or empty result and a
// critical log line, not reach the caller.
TEST(CameraSystemHolder, EachOperationDoesWhatItShouldAndFailsSoftly) {
    const std::vector<Case> cases = {
        {"throwing discovery",
         false,
         [](Holder& h, TavricCamera&) {
             // UpdateDevices is the only call expected in this row: the exception leaves discovery
             // before GetDevices is asked, and the caller gets an empty list.
             h.system.discoveryThrows = [] { throw GenICam::RuntimeException("no interfaces", __FILE__, __LINE__); };
         },
         false,
         [](Holder& h, std::shared_ptr<TavricCamera>) { return !h.holder.GetDevices().empty(); },
         false,
         {"\nGenICam exception thrown: no interfaces"},
         {"UpdateDevices(100)"},
         false,
         false},
        {"failed CreateDevice",
         false,
         [](Holder& h, TavricCamera&) { h.system.createThrows = [] { throw std::runtime_error("busy"); }; },
         false,
         [](Holder& h, std::shared_ptr<TavricCamera> c) { return h.holder.CreateDevice(c, Pellix::DeviceInfo()); },
         false,
         {"\nStandard exception thrown: busy"},
         {"CreateDevice"},
         false,
         false},
        {"never-connected camera", false, [](Holder&, TavricCamera&) {}, false, Destroy, false, {}, {}, false, false},
        {"while streaming",
         true,
         [](Holder& h, TavricCamera& c) { ASSERT_TRUE(tavric::testing::StartStreaming(c, *h.system.Made()[0])); },
         true,
         Destroy,
         true,
         {},
         {"DestroyDevice"},
         false,
         false},
        {"GenICam failure of the SDK's destroy",
         false,
         [](Holder& h, TavricCamera&) {
             // The two destroy failures end differently. After a GenICam exception the device
             // counts as gone: the result is true, the camera is disconnected and no longer
             // listed. After a standard exception the result is false and the camera stays
             // connected and listed, so the destroy can be tried again.
             h.system.destroyThrows = [] { throw GenICam::AccessException("already gone", __FILE__, __LINE__); };
         },
         true,
         Destroy,
         true,
         {"\nGenICam exception thrown: already gone"},
         {"DestroyDevice"},
         false,
         false},
        {"standard failure of the SDK's destroy",
         false,
         [](Holder& h, TavricCamera&) { h.system.destroyThrows = [] { throw std::runtime_error("stuck"); }; },
         true,
         Destroy,
         false,
         {"\nStandard exception thrown: stuck"},
         {"DestroyDevice"},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.streams && kUnderTsan) continue;  // QThread's hand-overs are invisible to TSan
        Holder h;
        auto camera = std::make_shared<TavricCamera>();
        if (c.connectFirst) {
            ASSERT_TRUE(h.holder.CreateDevice(camera, Pellix::DeviceInfo()));
        }
        // Comes after the first connection so that an injected exception can't hit CreateDevice
        // there. An ASSERT that fails inside arrange leaves only the lambda, not this loop.
        c.arrange(h, *camera);
        // Taken after arrange so that only the calls of act are compared. For a connected camera
        // the CreateDevice is already counted, and a destroy leaves just {"DestroyDevice"}. The
        // spy below likewise starts too late to see the connection's own signal.
        const size_t before = h.system.Calls().size();
        QSignalSpy connected(camera.get(), &TavricCamera::connectedChanged);
        QtLogCapture log;

        EXPECT_EQ(c.act(h, camera), c.result);

        // Only lines with this text are compared; other critical messages don't fail a row.
        EXPECT_EQ(log.Critical().filter("exception thrown"), c.criticals);
        const Calls all = h.system.Calls();
        EXPECT_EQ(Calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.calls);
        EXPECT_EQ(camera->connected, c.connectedAfter);
        EXPECT_FALSE(camera->isRunning());
        // A camera that was connected and lost its device must say so exactly once, with false.
        if (c.connectFirst && !c.connectedAfter) {
            ASSERT_EQ(connected.count(), 1);
            EXPECT_FALSE(connected[0][0].toBool());
        }
        // Still listed: a second destroy reaches the SDK again.
        h.system.destroyThrows = nullptr;
        EXPECT_EQ(h.holder.DestroyDevice(camera), c.listedAfter);
        if (c.streams) {
            // The fake device can still be asked after its destruction. Its last stream call shows
            // that the stream was stopped and not just abandoned with the device.
            EXPECT_EQ(h.system.Made()[0]->StreamCalls().back(), "StopStream");
        }
    }
}

TEST(CameraSystemHolder, DiscoveryListsTheSdksDevices) {
    Holder h;
    h.system.devices.resize(2);
    EXPECT_EQ(h.holder.GetDevices().size(), 2u);
    // The order matters: the update has to run before the list is read, or the list would show an
    // older state.
    EXPECT_EQ(h.system.Calls(), (Calls{"UpdateDevices(100)", "GetDevices"}));
}

// Destroys two listed devices while the SDK throws on both, and checks that neither exception
// keeps the second destroy or the close from happening.
TEST(CameraSystemHolder, DestructionDestroysWhatIsListedThenCloses) {
    auto first = std::make_shared<TavricCamera>();
    auto second = std::make_shared<TavricCamera>();
    FakeCameraSystem system;
    std::vector<std::string> order;
    {
        // The closer copies the calls made so far and then adds its own mark, so a destroy made
        // after the close would be missing from order. The system lives outside this scope and can
        // still be read once the holders are gone.
        CameraSystem holder(&system, [&](Pellix::ISystem*) {
            order = system.Calls();
            order.push_back("close");
        });
        ASSERT_TRUE(holder.CreateDevice(first, Pellix::DeviceInfo()));
        ASSERT_TRUE(holder.CreateDevice(second, Pellix::DeviceInfo()));
        // Set after both creations, so that only the destroys fail. The log capture is declared
        // before owner and thus outlives it, catching what owner's destructor logs.
        system.destroyThrows = [] { throw std::runtime_error("late"); };
        QtLogCapture log;
        // Moved into the application's own holder: only that one closes.
        CameraSystem owner(std::move(holder));
        EXPECT_FALSE(holder.HasSystem());
        EXPECT_TRUE(holder.GetDevices().empty());
    }
    EXPECT_EQ(order, (Calls{"CreateDevice", "CreateDevice", "DestroyDevice", "DestroyDevice", "close"}));
    const std::vector<Pellix::IDevice*> made = {system.Made()[0], system.Made()[1]};
    EXPECT_EQ(system.Destroyed(), made);
}

TEST(CameraSystemHolder, WithoutAnOpenedSystemEveryOperationFailsAtOnce) {
    // The closer fails the test if it is called at all, which also covers the holder's destructor
    // at the end of the test.
    CameraSystem holder(nullptr, [](Pellix::ISystem*) { ADD_FAILURE() << "closed a missing system"; });
    auto camera = std::make_shared<TavricCamera>();
    EXPECT_TRUE(holder.GetDevices().empty());
    EXPECT_FALSE(holder.CreateDevice(camera, Pellix::DeviceInfo()));
    EXPECT_FALSE(holder.DestroyDevice(camera));
    EXPECT_FALSE(holder.HasSystem());
}

// Lists, creates and destroys at once on one holder and one camera. The results of creating and
// destroying aren't checked because they depend on how the threads interleave; the device list is
// fixed before the threads start, so its size must be 1 on each pass.
TEST(CameraSystemHolder, ThreeThreadsShareTheHolder) {
    Holder h;
    h.system.devices.resize(1);
    auto camera = std::make_shared<TavricCamera>();
    const auto repeat = [](std::function<void()> f) {
        return std::thread([f] {
            for (int i = 0; i < 100; ++i) f();
        });
    };
    std::thread lister = repeat([&] { EXPECT_EQ(h.holder.GetDevices().size(), 1u); });
    std::thread creator = repeat([&] { h.holder.CreateDevice(camera, Pellix::DeviceInfo()); });
    std::thread destroyer = repeat([&] { h.holder.DestroyDevice(camera); });
    lister.join();
    creator.join();
    destroyer.join();
    h.holder.DestroyDevice(camera);  // the rest go with the holder
    // Each of the creator's 100 calls must have reached the SDK, including those made while the
    // camera already had a device.
    EXPECT_EQ(h.system.Made().size(), 100u);
}

}  // namespace
