// The camera's connection state and its QML-facing interface: the meta-object's
// own properties, signals and slots, the announcement of a connection and of a
// disconnection, and the "Initial Camera Info" block.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>

#include "app/camera/tavric_camera.h"
#include "tests/app/camera/camera_test_support.h"
#include "tests/support/qt_log_capture.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::testing::FakeCameraDevice;
using tavric::testing::QtLogCapture;
using tavric::testing::SignalOrder;

// "<type> <name> R|RW <notify signal>", in declaration order.
const QStringList kProperties = {
    "bool connected RW connectedChanged",
    "QString userName RW userNameChanged",
    "QString serialNumber R connectedChanged",
    "QString modelName R connectedChanged",
    "double exposure RW exposureChanged",
    "double gain RW gainChanged",
    "double fps RW fpsChanged",
    "bool triggerMode RW triggerModeChanged",
    "int triggerSource RW triggerSourceChanged",
    "int triggerActivation RW triggerActivationChanged",
    "mirstad_sdk::TavricCamera::PixelFormat pixelFormat RW pixelFormatChanged",
    "double physicalPixelSize R physicalPixelSizeChanged",
    "bool voltageExternalEnabled RW voltageExternalEnabledChanged",
    "bool optoStrobeOutputEnabled RW optoStrobeOutputEnabledChanged",
    "double exposureMin R exposureRangeChanged",
    "double exposureMax R exposureRangeChanged",
    "double gainMin R gainRangeChanged",
    "double gainMax R gainRangeChanged",
    "double fpsMin R fpsRangeChanged",
    "double fpsMax R fpsRangeChanged",
    "int roiOffsetX RW roiOffsetXChanged",
    "int roiOffsetXMin R roiOffsetXRangeChanged",
    "int roiOffsetXMax R roiOffsetXRangeChanged",
    "int roiOffsetXIncrement R roiOffsetXIncrementChanged",
    "int roiOffsetY RW roiOffsetYChanged",
    "int roiOffsetYMin R roiOffsetYRangeChanged",
    "int roiOffsetYMax R roiOffsetYRangeChanged",
    "int roiOffsetYIncrement R roiOffsetYIncrementChanged",
    "int roiWidth RW roiWidthChanged",
    "int roiWidthMin R roiWidthRangeChanged",
    "int roiWidthMax R roiWidthRangeChanged",
    "int roiWidthIncrement R roiWidthIncrementChanged",
    "int roiHeight RW roiHeightChanged",
    "int roiHeightMin R roiHeightRangeChanged",
    "int roiHeightMax R roiHeightRangeChanged",
    "int roiHeightIncrement R roiHeightIncrementChanged",
    "int binning RW binningChanged",
    "int binningMin R binningRangeChanged",
    "int binningMax R binningRangeChanged",
    "int sensorWidth R sensorWidthChanged",
    "int sensorHeight R sensorHeightChanged",
    "mirstad_sdk::TavricCamera::BinningMode binningModeX RW binningModeXChanged",
    "mirstad_sdk::TavricCamera::BinningMode binningModeY RW binningModeYChanged",
    "bool isStreaming R streamingChanged",
};

// "<result> <signature> <argument names>", in declaration order.
const QStringList kSignals = {
    "void exposureChanged(double) exposure",
    "void gainChanged(double) gain",
    "void fpsChanged(double) fps",
    "void exposureRangeChanged(double,double) min,max",
    "void gainRangeChanged(double,double) min,max",
    "void fpsRangeChanged(double,double) min,max",
    "void roiOffsetXChanged(int) value",
    "void roiOffsetXRangeChanged(int,int) min,max",
    "void roiOffsetXIncrementChanged(int) increment",
    "void roiOffsetYChanged(int) value",
    "void roiOffsetYRangeChanged(int,int) min,max",
    "void roiOffsetYIncrementChanged(int) increment",
    "void roiWidthChanged(int) value",
    "void roiWidthRangeChanged(int,int) min,max",
    "void roiWidthIncrementChanged(int) increment",
    "void roiHeightChanged(int) value",
    "void roiHeightRangeChanged(int,int) min,max",
    "void roiHeightIncrementChanged(int) increment",
    "void binningChanged(int) binnding",
    "void binningRangeChanged(int,int) min,max",
    "void streamingChanged(bool) streaming",
    "void triggerModeChanged(bool) mode",
    "void triggerSourceChanged(int) source",
    "void triggerActivationChanged(int) activation",
    "void frameGrabbed(cv::Mat) frame",
    "void streamingFailed() ",
    "void beforeStreamingStarted() ",
    "void beforeStreamingFinished() ",
    "void afterStreamingFinished() ",
    "void deviceLostExceptionThrown(QString) ",
    "void userNameChanged(QString) user_name",
    "void connectedChanged(bool) connected",
    "void pixelFormatChanged(mirstad_sdk::TavricCamera::PixelFormat) format",
    "void physicalPixelSizeChanged(double) pixel_size",
    "void voltageExternalEnabledChanged(bool) enabled",
    "void optoStrobeOutputEnabledChanged(bool) enabled",
    "void sensorWidthChanged(int) width",
    "void sensorHeightChanged(int) height",
    "void binningModeXChanged(mirstad_sdk::TavricCamera::BinningMode) mode",
    "void binningModeYChanged(mirstad_sdk::TavricCamera::BinningMode) mode",
};

// Same form as the signals above. A slot without parameters keeps the space after its signature,
// because the argument names are joined to an empty string; "int GetBinning() " is one. The
// comparison is by position, so a slot added to the class needs its entry at the matching place
// here.
const QStringList kSlots = {
    "Pellix::IDevice* GetDevice() ",
    "QString GetModelName() ",
    "QString GetSerialNumber() ",
    "QString GetMacAddress() ",
    "QString GetUserName() ",
    "double GetMaxExposure() ",
    "double GetMinExposure() ",
    "double GetMaxGain() ",
    "double GetMinGain() ",
    "double GetExposure() ",
    "double GetGain() ",
    "double GetMinFrameRate() ",
    "double GetMaxFrameRate() ",
    "double GetFrameRate() ",
    "int GetRoiWidth() ",
    "int GetMaxRoiWidth() ",
    "int GetMinRoiWidth() ",
    "int GetIncrementRoiWidth() ",
    "int GetRoiHeight() ",
    "int GetMaxRoiHeight() ",
    "int GetMinRoiHeight() ",
    "int GetIncrementRoiHeight() ",
    "int GetRoiOffsetX() ",
    "int GetMaxRoiOffsetX() ",
    "int GetIncrementRoiOffsetX() ",
    "int GetMinRoiOffsetX() ",
    "int GetRoiOffsetY() ",
    "int GetMaxRoiOffsetY() ",
    "int GetIncrementRoiOffsetY() ",
    "int GetMinRoiOffsetY() ",
    "int GetBinning() ",
    "int GetMinBinning() ",
    "int GetMaxBinning() ",
    "int GetSensorWidth() ",
    "int GetSensorHeight() ",
    "bool GetIsStreaming() ",
    "bool GetTriggerMode() ",
    "int GetTriggerSource() ",
    "int GetTriggerActivation() ",
    "bool GetPtpEnable() ",
    "QString GetPtpStatus() ",
    "int GetAcquisitionStartMode() ",
    "int GetStreamChannelPacketDelay() ",
    "int GetStreamChannelFrameTransmissionDelay() ",
    "int GetStreamChannelPacketSize() ",
    "mirstad_sdk::TavricCamera::PixelFormat GetPixelFormat() ",
    "double GetPhysicalPixelSize() ",
    "bool GetVoltageExternalEnabled() ",
    "bool GetOptoStrobeOutputEnabled() ",
    "mirstad_sdk::TavricCamera::BinningMode GetBinningModeX() ",
    "mirstad_sdk::TavricCamera::BinningMode GetBinningModeY() ",
    "bool SetStreaming(bool) flag",
    "bool SetTriggerMode(bool) flag",
    "void SoftwareTrigger() ",
    "void DeviceReset() ",
    "void SetUserName(QString) value",
    "void SetTriggerSource(int) trigger_source_type",
    "void SetTriggerActivation(int) trigger_activation_type",
    "void ZoomRoi(int) zoom_factor",
    "void SetExposure(double) Value",
    "void SetGain(double) Value",
    "void SetFrameRate(double) Value",
    "void SetWidth(int) Value",
    "void SetHeight(int) Value",
    "void SetOffsetX(int) Value",
    "void SetOffsetY(int) Value",
    "void SetBinning(int) Value",
    "void SetPtpEnable(bool) flag",
    "void SetAcquisitionStartMode(int) mode",
    "void SetStreamChannelPacketDelay(int) value",
    "void SetStreamChannelFrameTransmissionDelay(int) value",
    "void SetStreamChannelPacketSize(int) value",
    "void SetPixelFormat(mirstad_sdk::TavricCamera::PixelFormat) format",
    "void SetVoltageExternalEnabled(bool) enabled",
    "void SetOptoStrobeOutputEnabled(bool) enabled",
    "void SetBinningModeX(mirstad_sdk::TavricCamera::BinningMode) mode",
    "void SetBinningModeY(mirstad_sdk::TavricCamera::BinningMode) mode",
};

// Builds the text the lists above are written in. For SetStreaming it joins the type "bool", the
// signature "SetStreaming(bool)" and the name "flag" into "bool SetStreaming(bool) flag". Qt
// reports an unnamed parameter as an empty name, which is why deviceLostExceptionThrown(QString)
// ends in a space.
QString Describe(const QMetaMethod& m) {
    QStringList names;
    for (const QByteArray& n : m.parameterNames()) names << QString::fromLatin1(n);
    return QStringLiteral("%1 %2 %3").arg(m.typeName(), m.methodSignature(), names.join(','));
}

// Compares the whole interface that QML and string-based lookups can reach with the fixed lists,
// so that a renamed, reordered, added or removed member fails here. It reads the static
// meta-object and needs neither a camera nor a device.
TEST(CameraInterface, PropertiesSignalsAndSlotsAreDeclaredInOrder) {
    const QMetaObject& meta = TavricCamera::staticMetaObject;
    EXPECT_STREQ(meta.className(), "mirstad_sdk::TavricCamera");
    QStringList properties;
    // Indexes are absolute and start with the inherited properties; beginning at the offset leaves
    // out those of the base classes, such as QObject's objectName.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty p = meta.property(i);
        EXPECT_TRUE(p.isReadable()) << p.name();
        // The notify signal is given by name only, without its parameters. The exposure property,
        // for instance, becomes "double exposure RW exposureChanged", and a property without a
        // notify signal would end in a space.
        properties << QStringLiteral("%1 %2 %3 %4")
                          .arg(p.typeName(), p.name(), p.isWritable() ? "RW" : "R",
                               QString::fromLatin1(p.notifySignal().name()));
    }
    EXPECT_EQ(properties, kProperties);
    QStringList signalList, slotList;
    // Signals and slots share one index range, so they are sorted into two lists by their type,
    // each keeping its declaration order.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        (m.methodType() == QMetaMethod::Signal ? signalList : slotList) << Describe(m);
        // An invokable method that is no slot would land in slotList as well; this check names it
        // directly, where the list comparison would only show a difference.
        EXPECT_NE(m.methodType(), QMetaMethod::Method) << Describe(m).toStdString();
    }
    EXPECT_EQ(signalList, kSignals);
    EXPECT_EQ(slotList, kSlots);
}

// The announcement, as its receivers see it.
const QStringList kAnnouncement = {
    "exposureRangeChanged",
    "gainRangeChanged",
    "exposureChanged",
    "gainChanged",
    "binningRangeChanged",
    "binningChanged",
    "binningModeXChanged",
    "binningModeYChanged",
    "sensorWidthChanged",
    "sensorHeightChanged",
    "roiOffsetXRangeChanged",
    "roiOffsetYRangeChanged",
    "roiOffsetXChanged",
    "roiOffsetYChanged",
    "roiWidthRangeChanged",
    "roiHeightRangeChanged",
    "roiWidthChanged",
    "roiHeightChanged",
    "streamingChanged",
    "triggerModeChanged",
    "triggerSourceChanged",
    "triggerActivationChanged",
    "userNameChanged",
    "physicalPixelSizeChanged",
    "roiOffsetXIncrementChanged",
    "roiOffsetYIncrementChanged",
    "roiWidthIncrementChanged",
    "roiHeightIncrementChanged",
    "fpsRangeChanged",
    "fpsChanged",
    "connectedChanged",
};

// A camera over a fake device that has been given a plausible state but isn't connected yet; each
// test calls SetDevice itself, after making the connections it needs.
class Connection : public ::testing::Test {
protected:
    // The values differ from the defaults announced on a disconnection, so a test can tell a value
    // read from the device from one that was reset.
    void SetUp() override {
        device.SetRange("ExposureTime", 20, 1e6);
        device.SetFloat("ExposureTime", 5000);
        device.SetRange("Gain", 0, 24);
        device.SetFloat("Gain", 3);
        device.SetRange("AcquisitionFrameRate", 1, 100);
        device.SetFloat("AcquisitionFrameRate", 25);
        // The last argument is the increment, 16 for the width, which the connection test expects
        // back from roiWidthIncrementChanged.
        device.SetRange("Width", 64, 1280, 16);
        device.SetRange("Height", 64, 1024, 4);
        device.SetInt("Width", 640);
        device.SetInt("Height", 480);
        // The offset limits fit the region set above: 1280 - 640 = 640 and 1024 - 480 = 544. The
        // offsets are half of that, 320 and 272, and so centre the region; both are multiples of
        // their increments, 20 x 16 and 68 x 4.
        device.SetRange("OffsetX", 0, 640, 16);
        device.SetRange("OffsetY", 0, 544, 4);
        device.SetInt("OffsetX", 320);
        device.SetInt("OffsetY", 272);
        device.SetRange("BinningHorizontal", 1, 2, 1);
        device.SetInt("BinningHorizontal", 1);
        device.SetInt("SensorWidth", 1280);
        device.SetInt("SensorHeight", 1024);
        device.SetFloat("PhysicalPixelSize", 5.5);
        device.SetText("DeviceSerialNumber", "EMU0001");
        device.SetText("DeviceModelName", "Fake Model");
        device.SetText("DeviceUserID", "cam");
        // The device holds its enumerations as text, which the camera turns into its own values:
        // "Line2" has to arrive as TRIGGERSOURCE_LINE2, and "Average" below as
        // BINNINGMODE_AVERAGE.
        device.SetText("TriggerSource", "Line2");
        device.SetText("TriggerActivation", "FallingEdge");
        device.SetText("BinningHorizontalMode", "Average");
        device.SetText("PixelFormat", "Mono8");
    }
    // Declared before the camera and so destroyed after it, since the camera keeps a pointer to
    // the device that it was given.
    FakeCameraDevice device;
    TavricCamera camera;
};

// Checks one connection in three ways: the order of the signals by name, the values that some of
// them carry, and the text that is logged.
TEST_F(Connection, SetDeviceAnnouncesTheCameraInOrderAndLogsItsInfo) {
    SignalOrder order(&camera);
    order.TrackConnection();
    // These three aren't part of the expected announcement. They are tracked so that the
    // comparison below fails if a connection starts to emit them.
    order.Track(&TavricCamera::pixelFormatChanged, "pixelFormatChanged");
    order.Track(&TavricCamera::voltageExternalEnabledChanged, "voltageExternalEnabledChanged");
    order.Track(&TavricCamera::optoStrobeOutputEnabledChanged, "optoStrobeOutputEnabledChanged");
    // The recorder keeps names only, so the arguments are taken from spies. Like the recorder,
    // they must be connected before SetDevice, which emits everything before it returns.
    QSignalSpy exposureRange(&camera, &TavricCamera::exposureRangeChanged);
    QSignalSpy roiOffsetX(&camera, &TavricCamera::roiOffsetXChanged);
    QSignalSpy widthRange(&camera, &TavricCamera::roiWidthRangeChanged);
    QSignalSpy widthInc(&camera, &TavricCamera::roiWidthIncrementChanged);
    QSignalSpy sensorWidth(&camera, &TavricCamera::sensorWidthChanged);
    QSignalSpy source(&camera, &TavricCamera::triggerSourceChanged);
    QSignalSpy modeX(&camera, &TavricCamera::binningModeXChanged);
    QSignalSpy user(&camera, &TavricCamera::userNameChanged);
    QSignalSpy fps(&camera, &TavricCamera::fpsChanged);
    QSignalSpy connected(&camera, &TavricCamera::connectedChanged);
    QtLogCapture log;

    camera.SetDevice(&device);

    // Comparing the full list covers the count as well: 31 names, each once, with connectedChanged
    // last, so that its receivers find the other values already announced.
    EXPECT_EQ(order.Names(), kAnnouncement);
    // The first index picks the emission and the second its argument; a range signal carries the
    // minimum and then the maximum.
    EXPECT_EQ(exposureRange[0][0].toDouble(), 20.0);
    EXPECT_EQ(exposureRange[0][1].toDouble(), 1e6);
    EXPECT_EQ(roiOffsetX[0][0].toInt(), 320);
    EXPECT_EQ(widthRange[0][0].toInt(), 64);
    EXPECT_EQ(widthRange[0][1].toInt(), 1280);
    EXPECT_EQ(widthInc[0][0].toInt(), 16);
    EXPECT_EQ(sensorWidth[0][0].toInt(), 1280);
    EXPECT_EQ(source[0][0].toInt(), TavricCamera::TRIGGERSOURCE_LINE2);
    // The spy can store this argument only because the test program's main registers the
    // enumeration with Qt's meta-type system.
    EXPECT_EQ(modeX[0][0].value<TavricCamera::BinningMode>(), TavricCamera::BINNINGMODE_AVERAGE);
    EXPECT_EQ(user[0][0].toString(), QStringLiteral("cam"));
    EXPECT_EQ(fps[0][0].toDouble(), 25.0);
    EXPECT_EQ(connected[0][0].toBool(), true);
    EXPECT_TRUE(camera.connected);
    // Compared as exact text, including the double spaces and the quotes that only the serial
    // number has. The resolution is that of the sensor, 1280 x 1024, and not the region's 640 x
    // 480.
    EXPECT_EQ(log.Lines(),
              (QStringList{"Initial Camera Info", "Serial:  \"EMU0001\"", "Model:  Fake Model", "Exposure:  5000",
                           "Gain:  3", "FPS:  25", "Pixel Format:  Mono8", "Resolution:  1280 x 1024"}));
}

// A disconnection repeats the whole announcement with default values, so that bound views don't go
// on showing the last camera's state. The test then goes through the connected property to check
// the repeated value and the way back.
TEST_F(Connection, DisconnectingAnnouncesTheDefaultsAndTheSameValueEmitsNothing) {
    camera.SetDevice(&device);
    // Recorder and spies are connected after SetDevice, so the first entry of each belongs to the
    // disconnection.
    SignalOrder order(&camera);
    order.TrackConnection();
    QSignalSpy exposureRange(&camera, &TavricCamera::exposureRangeChanged);
    QSignalSpy widthRange(&camera, &TavricCamera::roiWidthRangeChanged);
    QSignalSpy user(&camera, &TavricCamera::userNameChanged);
    QSignalSpy source(&camera, &TavricCamera::triggerSourceChanged);
    QSignalSpy connected(&camera, &TavricCamera::connectedChanged);
    // Drops the accesses made by the connection; what the record holds afterwards comes from the
    // disconnection alone.
    device.ClearRecord();

    camera.SetConnected(false);
    // The order is the same as for a connection, so a receiver can handle both directions alike.
    EXPECT_EQ(order.Names(), kAnnouncement);
    // With no camera, both ends of a range are 0, the user name is empty and the trigger source is
    // undefined, whatever the device still holds.
    EXPECT_EQ(exposureRange[0][0].toDouble(), 0.0);
    EXPECT_EQ(exposureRange[0][1].toDouble(), 0.0);
    EXPECT_EQ(widthRange[0][0].toInt(), 0);
    EXPECT_EQ(widthRange[0][1].toInt(), 0);
    EXPECT_EQ(user[0][0].toString(), QString());
    EXPECT_EQ(source[0][0].toInt(), TavricCamera::TRIGGERSOURCE_UNDEFINED);
    EXPECT_EQ(connected[0][0].toBool(), false);
    // The defaults must be announced without touching the device, since a disconnection may also
    // mean that the camera no longer answers and each access would then have to fail or time out.
    EXPECT_TRUE(device.Accesses().empty());

    // Through the property too; the same value again emits nothing.
    EXPECT_TRUE(camera.setProperty("connected", false));
    // setProperty returns true because the property exists and could be written, not because
    // something changed. The count staying at 31 shows that the repeated false was ignored.
    EXPECT_EQ(order.Names().size(), kAnnouncement.size());
    EXPECT_EQ(camera.property("connected").toBool(), false);
    // Reconnects without a new SetDevice, so the camera must have kept its device pointer through
    // the disconnection. The second full announcement brings the count to 2 x 31 = 62.
    EXPECT_TRUE(camera.setProperty("connected", true));
    EXPECT_EQ(order.Names().size(), 2 * kAnnouncement.size());
    // The offset is the device's 320 again and not the default of a disconnected camera.
    EXPECT_EQ(camera.property("roiOffsetX").toInt(), 320);
}

// A slot called directly runs inside the emit, so its exception travels back into the camera's
// announcement. SetDevice must catch it and leave the camera disconnected, not let it reach the
// caller.
TEST_F(Connection, AReceiverThatThrowsLeavesTheCameraDisconnectedWithoutASignal) {
    // fpsChanged is the 30th of the 31 signals, so the announcement breaks off right before
    // connectedChanged. A receiver that waits for that signal never takes the camera for
    // connected.
    QObject::connect(
        &camera, &TavricCamera::fpsChanged, &camera, [](double) { throw std::runtime_error("receiver failed"); },
        Qt::DirectConnection);
    QSignalSpy connected(&camera, &TavricCamera::connectedChanged);
    QtLogCapture log;
    camera.SetDevice(&device);
    EXPECT_FALSE(camera.connected);
    // No signal in either direction: true was never announced, so there is nothing to take back
    // with false.
    EXPECT_EQ(connected.count(), 0);
    // The log carries the exception's own text and nothing else at critical level.
    EXPECT_EQ(log.Critical(), QStringList{"receiver failed"});
    // The device stays assigned although the connection failed, so GetDevice returning a pointer
    // doesn't mean that the camera is connected; connected has to be checked for that.
    EXPECT_EQ(camera.GetDevice(), &device);
}

}  // namespace
