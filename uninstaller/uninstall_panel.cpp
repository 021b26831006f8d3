// The progress panel: what the remover's callbacks show, and the outcome at the end.
#include "uninstaller/uninstall_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/clock.h"
#include "uninstaller/localized_text.h"

namespace penwise::uninstaller {

namespace {

// The pause after the bar has switched, so that the user sees it before the first entry.
constexpr double kStartPauseMs = 1000;
constexpr int kPanelWidth = 480;

}  // namespace

UninstallPanel::UninstallPanel(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  _captionlabel = new QLabel(this);
  QFont captionFont = _captionlabel->font();
  captionFont.setBold(true);
  captionFont.setPointSizeF(captionFont.pointSizeF() * 1.15);
  _captionlabel->setFont(captionFont);
  _messagelabel = new QLabel(this);
  _messagelabel->setTextFormat(Qt::PlainText);
  _progress = new QProgressBar(this);
  _progress->setTextVisible(false);
  _okButton = new QPushButton(QStringLiteral("OK"), this);
  _okButton->setDefault(true);

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(20, 18, 20, 14);
  layout_->setSpacing(10);
  layout_->addWidget(_captionlabel);
  layout_->addWidget(_messagelabel);
  layout_->addWidget(_progress);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(_okButton);
  layout_->addLayout(buttons);
  setFixedWidth(kPanelWidth);
  awakeFromNib();
}

void UninstallPanel::awakeFromNib() {
  // The caption is a format without arguments: a doubled percent sign shows as one.
  _captionlabel->setText(
      localizedText("LZD_REMOVING").replace(QLatin1String("%%"), QLatin1String("%")));
  showMessage(QString());
  if (textRunsRightToLeft()) {
    _captionlabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _messagelabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // A range of 0 to 0 is Qt's animated, indeterminate bar.
  _progress->setRange(0, 0);
  indeterminate_ = true;
  _okButton->setEnabled(false);
}

void UninstallPanel::waitForUninstaller() {
  if (_uninstaller) _uninstaller->waitForRun();
}

void UninstallPanel::setUninstaller(std::shared_ptr<DeleteFiles> uninstaller) {
  _uninstaller = std::move(uninstaller);
  if (_uninstaller) _uninstaller->setDelegate(this);
}

void UninstallPanel::uninstalWillStart(std::uint32_t count) {
  if (indeterminate_) {
    indeterminate_ = false;
    maximum_ = static_cast<int>(std::min<std::uint32_t>(count, INT32_MAX));
    // Qt draws a range of 0 to 0 as the busy animation; an empty run shows an empty bar.
    _progress->setRange(0, std::max(maximum_, 1));
    _progress->setValue(0);
    _progress->setVisible(true);
    _progress->repaint();
  }
  platform::sleepMs(kStartPauseMs);
}

void UninstallPanel::uninstalWillDeleteItem(std::uint32_t index) {
  _progress->setValue(static_cast<int>(std::min<std::uint32_t>(index, INT32_MAX)));
  _progress->repaint();
}

void UninstallPanel::uninstalWillDeleteFile(const std::string& path) {
  showMessage(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
  _messagelabel->repaint();
}

void UninstallPanel::uninstalDidStop(bool success) {
  _captionlabel->setText(localizedText("LZD_UNINSTALLED"));
  showMessage(
      localizedText(success ? "LZD_UNINSTALLED_INFO_SUCCESS" : "LZD_UNINSTALLED_INFO_FAILURE"));
  _uninstaller.reset();
  _progress->setVisible(false);
  _okButton->setEnabled(true);
  if (_uninstallDoneListener) _uninstallDoneListener->uninstalDone(success);
}

void UninstallPanel::uninstalWasRefused(AuthorizationStatus status) {
  uninstalDidNotStart(refusalText(status));
}

void UninstallPanel::uninstalDidNotStart(const QString& message) {
  _captionlabel->setText(localizedText("LZD_NOT_UNINSTALLED"));
  showMessage(message);
  _uninstaller.reset();
  _progress->setVisible(false);
  _okButton->setEnabled(true);
  if (_uninstallDoneListener) _uninstallDoneListener->uninstalDone(false);
}

void UninstallPanel::showMessage(const QString& text) {
  message_ = text;
  // The outcome texts wrap; a path has no blanks to wrap at and is shortened in the middle.
  bool isPath = text.startsWith(QLatin1Char('/'));
  _messagelabel->setWordWrap(!isPath);
  int width = kPanelWidth - layout_->contentsMargins().left() - layout_->contentsMargins().right();
  _messagelabel->setText(
      isPath ? _messagelabel->fontMetrics().elidedText(text, Qt::ElideMiddle, width) : text);
  _messagelabel->setToolTip(isPath ? text : QString());
}

QString UninstallPanel::caption() const {
  return _captionlabel->text();
}
bool UninstallPanel::progressIsVisible() const {
  return !_progress->isHidden();
}
int UninstallPanel::progressValue() const {
  return _progress->value();
}
bool UninstallPanel::okEnabled() const {
  return _okButton->isEnabled();
}
Qt::Alignment UninstallPanel::captionAlignment() const {
  return _captionlabel->alignment();
}
Qt::Alignment UninstallPanel::messageAlignment() const {
  return _messagelabel->alignment();
}

}  // namespace penwise::uninstaller
