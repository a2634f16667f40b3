#pragma once
// Recording stand-ins for `server` and `pipes` (QML methods cannot be named
// in upper camel case, so these fakes are C++; `backend` is the QML suites'
// one FakeBackend, tests/app/support). Every slot the pages call appends
// [name, arguments...] to `fakeCalls`. Names starting with "fake" are the
// test's own; every other name must exist on the real class (see Contract).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

// What each fake records.
class FakeCallLog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList fakeCalls MEMBER fakeCalls NOTIFY fakeCallsChanged)

public:
    Q_INVOKABLE void fakeClearCalls() {
        fakeCalls.clear();
        emit fakeCallsChanged();
    }

signals:
    void fakeCallsChanged();

protected:
    void Record(const QVariantList& call) {
        fakeCalls.append(QVariant(call));
        emit fakeCallsChanged();
    }

private:
    QVariantList fakeCalls;
};

// `server`: Start stores the address and the port and runs.
class FakeServer : public FakeCallLog {
    Q_OBJECT
    Q_PROPERTY(QString ip MEMBER ip NOTIFY ipChanged)
    Q_PROPERTY(int port MEMBER port NOTIFY portChanged)
    Q_PROPERTY(bool running MEMBER running NOTIFY runningChanged)

public:
    Q_INVOKABLE void Start(const QString& ip, int port) {
        Record({QStringLiteral("Start"), ip, port});
        this->ip = ip;
        this->port = port;
        running = true;
        emit ipChanged();
        emit portChanged();
        emit runningChanged();
    }
    Q_INVOKABLE void Stop() {
        Record({QStringLiteral("Stop")});
        running = false;
        emit runningChanged();
    }

signals:
    void ipChanged();
    void portChanged();
    void runningChanged();

private:
    QString ip = QStringLiteral("127.0.0.1");
    int port = 50051;
    bool running = false;
};

// `pipes`: the network values of "Raw" and "Profiled"; Start and Stop only
// record, the test emits started and stopped.
class FakePipes : public FakeCallLog {
    Q_OBJECT

public:
    Q_INVOKABLE QString GetNetworkIpAddress(const QString&) { return QStringLiteral("127.0.0.1"); }
    Q_INVOKABLE int GetNetworkPort(const QString& name) { return name == QLatin1String("Raw") ? 24576 : 24578; }
    Q_INVOKABLE int GetNetworkMtu(const QString&) { return 1316; }
    // Half size, as the settings start the pipes.
    Q_INVOKABLE int GetSourceDownscaleLevel(const QString&) { return 1; }
    Q_INVOKABLE void SetNetworkIpAddress(const QString& name, const QString& ip) {
        Record({QStringLiteral("SetNetworkIpAddress"), name, ip});
    }
    Q_INVOKABLE void SetNetworkPort(const QString& name, int port) {
        Record({QStringLiteral("SetNetworkPort"), name, port});
    }
    Q_INVOKABLE void SetNetworkMtu(const QString& name, int mtu) {
        Record({QStringLiteral("SetNetworkMtu"), name, mtu});
    }
    Q_INVOKABLE void SetSourceDownscaleLevel(const QString& name, int level) {
        Record({QStringLiteral("SetSourceDownscaleLevel"), name, level});
    }
    Q_INVOKABLE bool IsRunning(const QString& name) { return fakeRunning.contains(name); }
    Q_INVOKABLE bool Start(const QString& name, const QString& ip, int port) {
        Record({QStringLiteral("Start"), name, ip, port});
        return true;
    }
    Q_INVOKABLE void Stop(const QString& name) { Record({QStringLiteral("Stop"), name}); }
    Q_INVOKABLE void fakeSetRunning(const QString& name, bool running) {
        if (running) {
            fakeRunning.append(name);
            emit started(name);
        } else {
            fakeRunning.removeAll(name);
            emit stopped(name);
        }
    }

signals:
    void started(QString name);
    void stopped(QString name);
    void ipChanged(QString name, QString ip);
    void portChanged(QString name, int port);
    void mtuChanged(QString name, int mtu);
    void sourceDownscaleLevelChanged(QString name, int downscale);

private:
    QStringList fakeRunning;
};
