// logind over D-Bus: the session's activity and the manager's sleep notices.
#include "driver/session_events.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "platform/log.h"

namespace penwise {

namespace {

// Turns logind's D-Bus messages into Qt signals for user switching and sleep. start() subscribes
// to the sleep notice and asks for the session without blocking; onSessionFound() then stores the
// path, subscribes to property changes and requests the first value of Active. Later values,
// whether carried by a notice or fetched by readActive(), pass through setActive(), which emits
// only when they differ from active_. Sleep notices need no session path and arrive even if none
// is found.
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

SessionEvents::SessionEvents(QObject* parent)
    : SessionEvents(QDBusConnection::systemBus(), parent) {}

SessionEvents::SessionEvents(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {}

bool SessionEvents::start() {
  if (!bus_.isConnected()) {
    platform::platformLog(
        "The system bus cannot be reached: user switching and sleep are not "
        "followed.");
    return false;
  }
  bus_.connect(kService, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), this,
               SLOT(onPrepareForSleep(bool)));
  QDBusMessage ask = QDBusMessage::createMethodCall(kService, kManagerPath, kManager,
                                                    QStringLiteral("GetSession"));
  ask << QStringLiteral("auto");
  // The watcher is a child of this object, so an answer still outstanding when the object is
  // destroyed calls nothing.
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, &SessionEvents::onSessionFound);
  return true;
}

void SessionEvents::onSessionFound(QDBusPendingCallWatcher* call) {
  call->deleteLater();
  QDBusPendingReply<QDBusObjectPath> reply = *call;
  if (reply.isError()) {
    platform::platformLog("No login session found (%s): user switching is not followed.",
                          qPrintable(reply.error().message()));
    return;
  }
  sessionPath_ = reply.value().path();
  // Subscribed before the first read: a switch falling between the two would otherwise go
  // unnoticed and leave active_ stale until the next one.
  bus_.connect(kService, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
               SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
  readActive(true);
}

void SessionEvents::readActive(bool firstReading) {
  QDBusMessage ask =
      QDBusMessage::createMethodCall(kService, sessionPath_, kProperties, QStringLiteral("Get"));
  ask << kSession << QStringLiteral("Active");
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this, firstReading](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *done;
            if (!reply.isError()) {
              bool active = reply.value().variant().toBool();
              // The first reading tells where we stand; it is not a change.
              if (firstReading)
                active_ = active;
              else
                setActive(active);
            }
            // Runs after a failed read too: active_ then keeps the value it had, and later notices
            // still update it.
            if (firstReading) {
              watching_ = true;
              emit sessionFollowed();
            }
          });
}

void SessionEvents::onPrepareForSleep(bool start) {
  if (start)
    emit systemWillSleep();
  else
    emit systemDidWakeUp();
}

void SessionEvents::onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                        const QStringList& invalidated) {
  if (interfaceName != kSession) return;
  auto it = changed.find(QStringLiteral("Active"));
  // A notice may carry the new value or merely list the property as invalidated; then the value
  // has to be fetched, and the answer counts as a possible change, not as a first reading.
  if (it != changed.end())
    setActive(it->toBool());
  else if (invalidated.contains(QStringLiteral("Active")))
    readActive(false);
}

void SessionEvents::setActive(bool active) {
  if (active == active_) return;
  // Stored before the signal goes out, so a directly connected slot that calls sessionActive()
  // sees the new value.
  active_ = active;
  if (active)
    emit userWillBecomeActive();
  else
    emit userWillSwitchOut();
}

}  // namespace penwise
