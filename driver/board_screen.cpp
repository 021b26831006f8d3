// The remembered choice of the board's monitor and the menu the user makes it in.
#include "driver/board_screen.h"

#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include "driver/qt_services.h"
#include "platform/preferences.h"

namespace penwise {

// Keeps the board monitor's name as one string preference and offers the attached screens as a
// menu to choose it from. Picking an entry only emits chosen with that screen's name; saving it
// through rememberBoardScreen and calling rebuild are left to the receiver. Each rebuild takes the
// check mark from boardScreen(), not from the last click.
QString rememberedBoardScreen(platform::PreferenceStore& store) {
  auto value = store.copyValue(kBoardScreenKey, kDriverPreferenceDomain,
                               platform::PreferenceUser::currentUser());
  const std::string* name = value ? value->asString() : nullptr;
  return name ? QString::fromStdString(*name) : QString();
}

bool rememberBoardScreen(platform::PreferenceStore& store, const QString& name) {
  auto user = platform::PreferenceUser::currentUser();
  // Stays without a value for an empty name, which removes the key rather than storing empty text.
  std::optional<platform::PreferenceValue> value;
  if (!name.isEmpty()) value = platform::PreferenceValue(name.toStdString());
  store.setValue(kBoardScreenKey, std::move(value), kDriverPreferenceDomain, user);
  return store.synchronize(kDriverPreferenceDomain, user);
}

MonitorMenu::MonitorMenu(QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>(QObject::tr("Board Monitor"))) {
  rebuild();
}

MonitorMenu::~MonitorMenu() = default;

void MonitorMenu::rebuild() {
  // Deleted later, not now: a rebuild may come from an entry's own trigger, still under way.
  for (QAction* old : menu_->actions()) {
    // removeAction only detaches the entry; the menu still owns it, so without deleteLater old
    // entries would pile up.
    menu_->removeAction(old);
    old->deleteLater();
  }
  for (QActionGroup* old : menu_->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) {
    // Unparented at once, so that another rebuild before the deferred deletion does not find this
    // group again.
    old->setParent(nullptr);
    old->deleteLater();
  }
  auto* group = new QActionGroup(menu_.get());
  group->setExclusive(true);
  QScreen* board = boardScreen();
  QScreen* primary = QGuiApplication::primaryScreen();
  for (QScreen* screen : QGuiApplication::screens()) {
    QSize size = screen->geometry().size();
    // A primary screen "HDMI-1" of 1920 by 1080 reads "HDMI-1 (1920 x 1080), primary".
    QString text =
        QObject::tr("%1 (%2 x %3)").arg(screen->name()).arg(size.width()).arg(size.height());
    if (screen == primary) text += QObject::tr(", primary");
    QAction* entry = menu_->addAction(text);
    entry->setCheckable(true);
    entry->setChecked(screen == board);
    entry->setData(screen->name());
    group->addAction(entry);
    // The name is copied because the QScreen may be gone by the time the entry is picked.
    connect(entry, &QAction::triggered, this, [this, name = screen->name()] { emit chosen(name); });
  }
}

}  // namespace penwise
