// logind's user-switch and sleep notices, from python3-dbusmock's logind template on a private
// bus, reach the driver as its four workspace notices.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>
#include <array>
#include <memory>
#include <string>

#include "driver/session_events.h"
#include "tests/driver/qt_test_app.h"

namespace penwise {
namespace {

// Runs SessionEvents against a private D-Bus daemon, so that neither the machine's system bus nor
// its real logind takes part. The fixture starts the daemon, points the logind mock at the printed
// address, connects to the same bus and adds one session. The main test then changes that
// session's Active property or has the mock emit PrepareForSleep, and compares signal spies with
// running totals after each step. A last test gives SessionEvents a connection that was never
// opened.
constexpr int kWaitMs = 10000;
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kBusName = QStringLiteral("logind-stand-in");

// A bus of the test's own with logind's stand-in on it.
class LogindStandIn : public ::testing::Test {
 protected:
  // A skip or a failed assertion leaves SetUp early, yet GoogleTest still runs TearDown, which
  // therefore has to cope with a null bus_ and with processes that never started.
  void SetUp() override {
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0)
      GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup installs it)";
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--nofork")});
    if (!daemon_.waitForStarted(kWaitMs)) GTEST_SKIP() << "dbus-daemon cannot be started";
    // Ends with a whole line, or when a wait fails because of the time limit or the daemon's exit;
    // in the latter case the address may be empty, which the assertion below catches.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(kWaitMs)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    ASSERT_FALSE(address_.isEmpty()) << "dbus-daemon gave no address";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The mock's --system option makes it use the system bus, and this variable makes the private
    // daemon that bus.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    logind_.setProcessEnvironment(env);
    logind_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    logind_.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                   QStringLiteral("--template"), QStringLiteral("logind")});
    ASSERT_TRUE(logind_.waitForStarted(kWaitMs));

    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, kBusName));
    ASSERT_TRUE(bus_->isConnected());
    // A started process has not necessarily claimed its bus name yet, and a call made before that
    // would find no logind.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bus_->interface()->isServiceRegistered(kLogind).value(); }, kWaitMs))
        << "the logind stand-in did not come up";
    // The session that GetSession("auto") names.
    QDBusMessage added = call(
        kManagerPath, kMock, QStringLiteral("AddSession"),
        {QStringLiteral("auto"), QStringLiteral("seat0"), 1000u, QStringLiteral("user"), true});
    ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
  }

  void TearDown() override {
    // The connection closes only when its last handle is gone, so ours is dropped before the name
    // is released.
    bus_.reset();
    QDBusConnection::disconnectFromBus(kBusName);
    for (QProcess* p : {&logind_, &daemon_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(kWaitMs)) p->kill();
      p->waitForFinished(kWaitMs);
    }
  }

  QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                    const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kLogind, path, interface, method);
    m.setArguments(args);
    // Blocks without running the event loop. An error or a timeout comes back as a message of
    // another type than ReplyMessage, which callers check.
    return bus_->call(m, QDBus::Block, kWaitMs);
  }

  QString address_;
  QProcess daemon_, logind_;
  std::unique_ptr<QDBusConnection> bus_;
};

enum class Change { Active, Inactive, WillSleep, DidWake };

TEST_F(LogindStandIn, SwitchAndSleepNoticesArriveOncePerChange) {
  SessionEvents events(*bus_);
  QSignalSpy followed(&events, &SessionEvents::sessionFollowed);
  ASSERT_TRUE(events.start());
  // The spy exists before start(), and wait() counts only signals emitted after it is entered, so
  // sessionFollowed has to arrive from the event loop.
  ASSERT_TRUE(followed.wait(kWaitMs));
  EXPECT_EQ(events.sessionPath(), kSessionPath);
  EXPECT_TRUE(events.sessionActive());

  // Created once the session is followed, so the totals start at zero and exclude the initial
  // active state.
  QSignalSpy out(&events, &SessionEvents::userWillSwitchOut),
      back(&events, &SessionEvents::userWillBecomeActive),
      sleep(&events, &SessionEvents::systemWillSleep),
      wake(&events, &SessionEvents::systemDidWakeUp);
  struct Case {
    const char* what;
    Change change;
    // Totals carry over from row to row: the repeated Inactive stays at {1, 0, 0, 0}, and the
    // final departure makes switch-out 2.
    std::array<int, 4> counts;  // switch-out, become-active, will-sleep, did-wake so far
  } cases[] = {
      {"another user takes the console", Change::Inactive, {1, 0, 0, 0}},
      {"the same value again is no switch", Change::Inactive, {1, 0, 0, 0}},
      {"the user comes back", Change::Active, {1, 1, 0, 0}},
      {"the system goes to sleep", Change::WillSleep, {1, 1, 1, 0}},
      {"the system wakes", Change::DidWake, {1, 1, 1, 1}},
      {"the user leaves again", Change::Inactive, {2, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDBusMessage done;
    if (c.change == Change::Active || c.change == Change::Inactive) {
      // Set takes its value as a D-Bus variant, hence the QDBusVariant around the bool.
      done = call(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                  QStringLiteral("Set"),
                  {QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Active"),
                   QVariant::fromValue(QDBusVariant(c.change == Change::Active))});
    } else {
      // True announces sleep and false the wake-up; the "b" below gives the signal's signature.
      QVariantList signalArgs{QVariant::fromValue(QDBusVariant(c.change == Change::WillSleep))};
      done = call(kManagerPath, kMock, QStringLiteral("EmitSignal"),
                  {QStringLiteral("org.freedesktop.login1.Manager"),
                   QStringLiteral("PrepareForSleep"), QStringLiteral("b"), signalArgs});
    }
    ASSERT_EQ(done.type(), QDBusMessage::ReplyMessage) << done.errorMessage().toStdString();
    // The stand-in sends the notice before its reply; one more exchange after it makes sure
    // that a notice that should not count has had every chance to arrive.
    call(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
         {QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Active")});
    auto counts = [&] {
      return std::array<int, 4>{static_cast<int>(out.count()), static_cast<int>(back.count()),
                                static_cast<int>(sleep.count()), static_cast<int>(wake.count())};
    };
    (void)QTest::qWaitFor([&] { return counts() == c.counts; }, kWaitMs);
    // The wait returns as soon as the totals match, so pending events run once more to let a
    // surplus notice spoil the comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(counts(), c.counts);
  }
}

TEST(SessionEvents, WithoutABusNothingIsFollowed) {
  // No connection was registered under this name, so the object is a disconnected one and start()
  // has to report failure.
  SessionEvents events(QDBusConnection(QStringLiteral("never connected")));
  EXPECT_FALSE(events.start());
  EXPECT_FALSE(events.watching());
}

}  // namespace
}  // namespace penwise
