// The board's monitor as the user chooses it: the remembered choice and the tray's submenu.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QMenu;

namespace penwise {

namespace platform {
class PreferenceStore;
}

// Where the choice is kept: the driver's domain of the current user's preferences.
inline constexpr const char* kDriverPreferenceDomain = "com.penwise.driver";
inline constexpr const char* kBoardScreenKey = "BoardScreen";

// The monitor name kept in the current user's preferences; empty when none is (the primary
// screen), or when the kept value is no text.
QString rememberedBoardScreen(platform::PreferenceStore& store);
// Keeps `name` in the current user's preferences (empty: the key goes, the primary screen is
// meant again) and writes them. False when they cannot be written.
bool rememberBoardScreen(platform::PreferenceStore& store, const QString& name);

// A menu of Qt's screens, one checkable entry each, named by the screen's name with its size;
// the board's monitor (boardScreen()) is checked. The entries are made again by rebuild(),
// which the owner calls at every screen signal and every choice, so that plugged and unplugged
// monitors show. Main thread only.
class MonitorMenu final : public QObject {
  Q_OBJECT

 public:
  explicit MonitorMenu(QObject* parent = nullptr);
  ~MonitorMenu() override;

  QMenu* menu() const { return menu_.get(); }
  void rebuild();

 signals:
  // The user picked the screen of this name; sent even when it is the board's monitor already.
  void chosen(const QString& name);

 private:
  std::unique_ptr<QMenu> menu_;
};

}  // namespace penwise
