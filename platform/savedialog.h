// The Save dialog: a small dialog of our own in place of the toolkit's file dialog, because that
// one looks paths up on the window's thread (every typed path, the completer, each change of
// folder), which on a share whose server stopped holds the window with it. Here every look at
// the file system (listing a folder, checking a typed path, the start folder) runs on a worker
// within the bound (faults::Bound()); a look that does not answer in time says so in the dialog,
// which stays usable (up, home, the places, Cancel). Paths and names are the host's bytes
// throughout: a name that is not text is shown as the results table shows it and still opened
// or chosen exactly. Not for the program (it includes Qt).
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class QToolButton;
class QModelIndex;
class QTreeView;

namespace platform {

// One entry of the type list: what it shows ("text file (*.TXT)") and the name patterns it
// lists, matched without case ("*.TXT" lists report.txt).
struct SaveFilter {
  QString label;
  QStringList patterns;
};

// A folder the places list offers besides the home directory (a drive's directory).
struct SavePlace {
  QString label;
  std::string folder;  // the host's bytes
};

struct SaveRequest {
  QString title;
  std::vector<SaveFilter> filters;  // none: every file is listed
  int filterIndex = 0;
  std::string folder;     // where the dialog opens; the home directory when it cannot be listed
  std::string name;       // the name offered (the host's bytes)
  QString defaultSuffix;  // added to a typed name that has no extension; empty: none
  bool confirmOverwrite = false;
  bool showHidden = false;  // whether names starting with '.' are listed (Ctrl+H changes it)
  std::string home;         // the user's home directory ("/" when not known)
  std::vector<SavePlace> places;
};

class SaveDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SaveDialog(const SaveRequest& request, QWidget* parent = nullptr);
  ~SaveDialog() override;

  // The absolute path chosen (the host's bytes), once the dialog was accepted.
  const std::string& chosenPath() const { return chosen_; }
  // The folder listed now (empty until a first listing answered).
  const std::string& folder() const { return folder_; }
  // Whether names starting with '.' are listed.
  bool showsHidden() const;
  // Whether a look at the file system is under way.
  bool looking() const;
  // The line under the folder view: what is being looked at, or why a look failed.
  QString message() const;

  // The name field and the folder view's entries as shown (folders end in '/'), in their order.
  QLineEdit* nameEdit() const { return name_; }
  QStringList entries() const;

  // Goes to `folder` (listed on a worker; the view changes once the listing has answered).
  void goTo(const std::string& folder);

  struct Answer;  // what a look found (inside the dialog's own file)

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Look;
  enum class Purpose { kStart, kList, kHome, kCheck };

  void Ask(Purpose purpose, const std::string& path, const std::string& suffixed);
  void Poll();
  void Answered(const Look& look, Answer& answer);
  void NotAnswering(Purpose purpose, const std::string& path);
  void Listed(const std::string& folder, Answer& answer);
  void Checked(const std::string& path, const std::string& suffixed, const Answer& answer);
  void Finish(const std::string& path, bool exists);
  void Save();
  void GoUp();
  void GoHome();
  void Activate(const QModelIndex& index);
  void PlaceChosen(QListWidgetItem* item);
  void Selected();
  void SetMessage(const QString& text);
  void ShowFolder(const std::string& folder);
  void ShowRows(const std::string& name, bool folder);
  void HiddenToggled(bool show);
  void Described();
  std::string NameOf(const QString& shown) const;
  std::string Resolve(const QString& typed) const;
  QStringList Patterns() const;

  SaveRequest request_;
  std::string folder_;
  std::string chosen_;
  std::string cameFrom_;  // the folder left by going up, made the current entry once listed
  int filteredLeft_ = 0;  // files of the folder listed that the type does not take
  // The name last put into the name field from the view (or offered), while the field still
  // shows it: it is the one saved, even where another name is shown alike.
  QString pickedShown_;
  std::string picked_;
  QString note_;  // why the start folder is not the one shown, told once the home is listed
  std::unique_ptr<Look> look_;  // the look under way, if any
  // Looks replaced by a newer one before they ended: each is given up once it has taken no step
  // for the bound, so that its lane counts it as hanging and the next look there does not wait
  // on it again.
  std::vector<std::unique_ptr<Look>> behind_;
  QTimer* poll_ = nullptr;
  QToolButton* up_ = nullptr;
  QToolButton* homeButton_ = nullptr;
  QLabel* where_ = nullptr;
  QListWidget* places_ = nullptr;
  class Entries;
  Entries* entries_ = nullptr;  // the folder view's rows
  class FolderView;
  FolderView* view_ = nullptr;
  QCheckBox* hidden_ = nullptr;
  QLabel* status_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* types_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace platform
