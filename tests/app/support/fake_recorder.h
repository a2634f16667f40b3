#pragma once
// The base of the QML suites' recording fakes: the calls a fake's slots were made
// with and the answers a test gives them. It holds only what the tests use, so the
// contract check (qml_contract.h) leaves its names out.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class FakeRecorder : public QObject {
    Q_OBJECT
    // Every call so far as [name, arguments...], oldest first.
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)

public:
    // The names of the calls so far, oldest first.
    Q_INVOKABLE QStringList callNames() const { return names_; }
    // The arguments of each call of `name`, one list per call.
    Q_INVOKABLE QVariantList callsOf(const QString& name) const {
        QVariantList out;
        for (int i = 0; i < names_.size(); ++i)
            if (names_[i] == name) out << QVariant(args_[i]);
        return out;
    }
    QVariantList calls() const {
        QVariantList out;
        for (int i = 0; i < names_.size(); ++i) out << QVariant(QVariantList{names_[i]} + args_[i]);
        return out;
    }
    Q_INVOKABLE void clearCalls() {
        names_.clear();
        args_.clear();
        emit callsChanged();
    }
    // What the fake's call `name` returns from now on.
    Q_INVOKABLE void setAnswer(const QString& name, const QVariant& value) { answers_[name] = value; }

signals:
    void callsChanged();

protected:
    void Record(const QString& name, const QVariantList& args = {}) {
        names_ << name;
        args_ << args;
        emit callsChanged();
    }
    QVariant Answer(const QString& name, const QVariant& fallback) const { return answers_.value(name, fallback); }

private:
    QStringList names_;
    QList<QVariantList> args_;
    QVariantMap answers_;
};
