// The progress panel of an interactive removal: caption, message, progress bar and OK button.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "uninstaller/delete_files.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace penwise::uninstaller {

// Told of the outcome once the removal has ended.
class UninstallDoneListener {
 public:
  virtual ~UninstallDoneListener() = default;
  virtual void uninstalDone(bool success) = 0;
};

class UninstallPanel : public QWidget, public UninstallDelegate {
  Q_OBJECT

 public:
  explicit UninstallPanel(QWidget* parent = nullptr);

  // Not owned; may be none.
  void setUninstallDoneListener(UninstallDoneListener* listener) {
    _uninstallDoneListener = listener;
  }
  // Takes the remover over until its run ends, and becomes its delegate.
  void setUninstaller(std::shared_ptr<DeleteFiles> uninstaller);
  // Waits for the remover's thread to end; only once its run has reported its stop.
  void waitForUninstaller();

  void uninstalWillStart(std::uint32_t count) override;
  void uninstalWillDeleteItem(std::uint32_t index) override;
  void uninstalWillDeleteFile(const std::string& path) override;
  void uninstalDidStop(bool success) override;
  void uninstalWasRefused(AuthorizationStatus status) override;
  // Nothing was removed, for the reason `message` gives (a refused question, a script that
  // cannot be read): shown as the outcome, and the listener told of a failure.
  void uninstalDidNotStart(const QString& message);

  // What the panel shows, for tests and screenshots.
  QString caption() const;
  // The whole message; the label may show a long path shortened in the middle.
  QString message() const { return message_; }
  bool progressIsIndeterminate() const { return indeterminate_; }
  bool progressIsVisible() const;
  int progressValue() const;
  int progressMaximum() const { return maximum_; }
  bool okEnabled() const;
  Qt::Alignment captionAlignment() const;
  Qt::Alignment messageAlignment() const;
  bool hasUninstaller() const { return _uninstaller != nullptr; }
  QPushButton* okButton() const { return _okButton; }
  QVBoxLayout* contentLayout() const { return layout_; }

 private:
  void awakeFromNib();
  void showMessage(const QString& text);

  QProgressBar* _progress = nullptr;
  QLabel* _captionlabel = nullptr;
  QLabel* _messagelabel = nullptr;
  QPushButton* _okButton = nullptr;
  QVBoxLayout* layout_ = nullptr;
  std::shared_ptr<DeleteFiles> _uninstaller;
  UninstallDoneListener* _uninstallDoneListener = nullptr;
  QString message_;
  bool indeterminate_ = true;
  int maximum_ = 0;
};

}  // namespace penwise::uninstaller
