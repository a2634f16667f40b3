/*
 * Checks that a fake QObject offers nothing its real class lacks, and returns the differences as
 * sorted texts, an empty list for none. ContractBreaks climbs from the fake's class up to base,
 * which it leaves out; at each level it takes the properties first, because they yield the signals
 * the method check then skips. The comparison runs one way: what only the real class has is not
 * reported.
 */
#include "tests/app/support/qml_contract.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QSet>

namespace {

// Starts at 0, so inherited methods of the real class count. Names decide, not parameters, and one
// matching overload is enough.
bool HasMethod(const QMetaObject& real, const QByteArray& name, QMetaMethod::MethodType type) {
    for (int i = 0; i < real.methodCount(); ++i) {
        const QMetaMethod m = real.method(i);
        if (m.name() != name) continue;
        // A fake's function stands for a slot or an invokable; its signal for a signal.
        if ((type == QMetaMethod::Signal) == (m.methodType() == QMetaMethod::Signal)) return true;
    }
    return false;
}

QString PropertyBreak(const QMetaProperty& fake, const QMetaProperty& real, bool madeInQml) {
    const QString name = QString::fromLatin1(fake.name());
    const QString realNotify = real.hasNotifySignal() ? QString::fromLatin1(real.notifySignal().name()) : QString();
    const QString fakeNotify = fake.hasNotifySignal() ? QString::fromLatin1(fake.notifySignal().name()) : QString();
    if (realNotify.isEmpty() && !fakeNotify.isEmpty())
        return QStringLiteral("property %1 notifies %2, the real one never").arg(name, fakeNotify);
    if (!realNotify.isEmpty() && fakeNotify.isEmpty())
        return QStringLiteral("property %1 never notifies, the real one notifies %2").arg(name, realNotify);
    // Reached with both names set or both empty. QML names a property's signal after the property,
    // so only C++ fakes must match the real name.
    if (!madeInQml && realNotify != fakeNotify)
        return QStringLiteral("property %1 notifies %2, the real one %3").arg(name, fakeNotify, realNotify);
    return {};
}

}  // namespace

QStringList ContractBreaks(const QObject& fake, const QMetaObject& real, const QMetaObject& base) {
    const bool madeInQml = qmlContext(&fake) != nullptr;
    QStringList out;
    for (const QMetaObject* mo = fake.metaObject(); mo != nullptr && mo != &base; mo = mo->superClass()) {
        // The signals QML makes for a QML fake's properties have no C++ counterpart
        // to check: the property check covers them.
        QSet<int> madeNotifiers;
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            const QMetaProperty p = mo->property(i);
            const QString name = QString::fromLatin1(p.name());
            if (name.startsWith(QLatin1String("fake"))) continue;
            // notifySignalIndex counts over the whole class chain, like i in the method loop
            // below, so the two can be compared.
            if (madeInQml && p.hasNotifySignal()) madeNotifiers.insert(p.notifySignalIndex());
            const int index = real.indexOfProperty(p.name());
            if (index < 0) {
                out << QStringLiteral("property ") + name;
                continue;
            }
            const QString broken = PropertyBreak(p, real.property(index), madeInQml);
            if (!broken.isEmpty()) out << broken;
        }
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            if (madeNotifiers.contains(i)) continue;
            const QMetaMethod m = mo->method(i);
            const QString name = QString::fromLatin1(m.name());
            if (name.startsWith(QLatin1String("fake"))) continue;
            if (!HasMethod(real, m.name(), m.methodType()))
                out << (m.methodType() == QMetaMethod::Signal ? QStringLiteral("signal ") : QStringLiteral("method ")) +
                           name;
        }
    }
    // A missing overloaded method, such as SaveConfigSettings, is found once per overload; one
    // line is kept.
    out.removeDuplicates();
    out.sort();
    return out;
}
