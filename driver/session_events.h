// The user-switch and sleep notices of the session manager (logind), as Qt signals.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QDBusPendingCallWatcher;

namespace penwise {

// Follows the `Active` property of this process's login session (GetSession("auto")) and the
// manager's PrepareForSleep signal. Each signal is sent once per change: a property notice that
// repeats the value already known is not a switch.
class SessionEvents : public QObject {
  Q_OBJECT

 public:
  // On the system bus.
  explicit SessionEvents(QObject* parent = nullptr);
  // On another bus (tests: a private bus with a stand-in for logind).
  explicit SessionEvents(const QDBusConnection& bus, QObject* parent = nullptr);

  // Subscribes to sleep notices and asks for the session; returns at once. False when the bus
  // cannot be reached (nothing will be reported then). The answer arrives later: watching()
  // turns true, or the platform log says why the session is not followed.
  bool start();

  // The session's object path is known, its activity read and its changes followed.
  bool watching() const { return watching_; }
  const QString& sessionPath() const { return sessionPath_; }
  bool sessionActive() const { return active_; }

 signals:
  void userWillSwitchOut();
  void userWillBecomeActive();
  void systemWillSleep();
  void systemDidWakeUp();
  // The session is followed from now on (watching() is true).
  void sessionFollowed();

 private slots:
  void onPrepareForSleep(bool start);
  void onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                           const QStringList& invalidated);

 private:
  void onSessionFound(QDBusPendingCallWatcher* call);
  void readActive(bool firstReading);
  void setActive(bool active);

  QDBusConnection bus_;
  QString sessionPath_;
  bool active_ = true;  // a desktop that starts the driver is the one in front
  bool watching_ = false;
};

}  // namespace penwise
