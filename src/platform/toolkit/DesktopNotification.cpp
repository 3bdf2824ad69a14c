/*
 * Sends each notification as a blocking Notify call on the session bus and keeps the id the
 * service returns, so the next call replaces it.
 */
#include "platform/toolkit/DesktopNotification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace platform::toolkit {

bool DesktopNotification::show(const std::string& title, const std::string& message, int millis) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Notify's arguments in order: application name, id to replace (0 at first, meaning a new
    // one), no icon, summary, body, no actions, no hints, timeout (-1 leaves it to the service).
    call << QCoreApplication::applicationName() << shown_ << QString() << QString::fromStdString(title)
         << QString::fromStdString(message) << QStringList() << QVariantMap() << (millis > 0 ? millis : -1);
    // Bounded: the user-interface thread waits for the answer.
    QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    shown_ = reply.arguments().front().toUInt();
    return true;
}

}  // namespace platform::toolkit
