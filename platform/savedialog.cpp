#include "platform/savedialog.h"

#include <strings.h>
#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bounded.h"
#include "platform/boundedwrite.h"
#include "platform/faults.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a look runs before the dialog says it is looking: a local folder answers well before,
// and the line would only flicker.
constexpr auto kSayLooking = std::chrono::milliseconds(150);
constexpr int kPollMs = 10;

struct Entry {
  std::string name;
  bool folder = false;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
};

std::string Bytes(const QString& s) {
  return QFile::encodeName(s).toStdString();
}
QString Text(const std::string& s) {
  return QFile::decodeName(s.c_str());
}

// "/a/b" -> "/a", "/a" -> "/": told by the text alone.
QString ParentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool Matches(const char* name, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  return std::any_of(patterns.begin(), patterns.end(), [name](const std::string& p) {
    return ::fnmatch(p.c_str(), name, FNM_CASEFOLD) == 0;
  });
}

}  // namespace

// What a look found: a folder's entries, or what a typed path names.
struct SaveDialog::Answer {
  enum Kind { kMissing, kFile, kFolder, kNoFolder };
  int error = 0;  // errno of a look that failed
  std::vector<Entry> entries;
  Kind kind = kMissing;
  std::string target;  // the path checked (with the default extension where one was added)
};

namespace {

// What a look's job and the window's thread share: the job tells each entry it reads by `steps`.
struct LookState {
  std::atomic<bool> cancelled{false};  // replaced by a newer look: a listing stops early
  std::atomic<std::uint64_t> steps{0};
};

}  // namespace

// A look under way on its worker. Once it has taken no step for the bound it is given up (its
// lane counts it as hanging until it ends) and its answer dropped; a long listing that still
// moves, on a slow share, is waited for.
struct SaveDialog::Look {
  Purpose purpose = Purpose::kList;
  QString path;
  QString suffixed;
  bounded::Pending<Answer> pending;
  std::shared_ptr<LookState> state = std::make_shared<LookState>();
  Clock::time_point started = Clock::now();
  Clock::time_point deadline = started + faults::Bound();
  std::uint64_t seen = 0;  // steps when the deadline was last set
  bool said = false;       // "Looking at ..." shown
  ~Look() { state->cancelled.store(true); }

  bool Finished() const { return pending.Ready(); }
  // Whether it has passed its bound by `now`, counted from its last step.
  bool TimedOut(Clock::time_point now) {
    if (const std::uint64_t steps = state->steps.load(std::memory_order_relaxed); steps != seen) {
      seen = steps;
      deadline = now + faults::Bound();
    }
    return now >= deadline;
  }
};

// The folder view's rows: the entries of the folder listed, told as text only when shown, so
// that a folder of a hundred thousand files costs the window's thread little more than one of ten.
class SaveDialog::Entries : public QAbstractTableModel {
 public:
  Entries(QObject* parent, QIcon folder, QIcon file)
      : QAbstractTableModel(parent), folderIcon_(std::move(folder)), fileIcon_(std::move(file)) {}
  void Reset(std::vector<Entry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
  }
  const Entry* At(const QModelIndex& index) const {
    return index.isValid() && static_cast<std::size_t>(index.row()) < entries_.size()
               ? &entries_[static_cast<std::size_t>(index.row())]
               : nullptr;
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : 3;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const Entry* e = At(index);
    if (!e) return {};
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        if (index.column() == 0) return Text(e->name);
        if (index.column() == 1)
          return e->folder ? QVariant() : QVariant(locale_.formattedDataSize(e->size));
        return locale_.toString(QDateTime::fromSecsSinceEpoch(e->mtime), QLocale::ShortFormat);
      case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(e->folder ? folderIcon_ : fileIcon_) : QVariant();
      case Qt::TextAlignmentRole:
        return index.column() == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
      default:
        return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const char* names[] = {"Name", "Size", "Modified"};
    return section >= 0 && section < 3 ? QVariant(tr(names[section])) : QVariant();
  }

 private:
  std::vector<Entry> entries_;
  QIcon folderIcon_;
  QIcon fileIcon_;
  QLocale locale_;
};

namespace {

// The folders and the files the patterns take, hidden ones left out; folders first, then by
// name without case. Each entry's type, size and date come from what the kernel holds, without
// asking a server (a dead share's mount point in the folder answers so) and without triggering
// an automount; only a symbolic link is followed to tell a folder from a file.
SaveDialog::Answer* ListFolder(SaveDialog::Answer* a, const std::string& dir,
                               const std::vector<std::string>& patterns, LookState& state) {
  if ((a->error = faults::Check(faults::Call::OpenDir)) != 0) return a;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    a->error = errno;
    return a;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    a->error = errno;
    ::close(fd);
    return a;
  }
  if ((a->error = faults::Check(faults::Call::ReadDir)) != 0) {
    ::closedir(d);
    return a;
  }
  while (const dirent* e = ::readdir(d)) {
    state.steps.fetch_add(1, std::memory_order_relaxed);
    if (state.cancelled.load(std::memory_order_relaxed)) break;
    const char* name = e->d_name;
    if (name[0] == '.') continue;
    const bool typed = e->d_type == DT_DIR || e->d_type == DT_REG;
    if (e->d_type == DT_REG && !Matches(name, patterns)) continue;
    Entry entry{name, e->d_type == DT_DIR};
    if (faults::Check(faults::Call::Stat) != 0) continue;
    struct statx sx {};
    const int follow = typed ? AT_SYMLINK_NOFOLLOW : 0;
    if (::statx(::dirfd(d), name, follow | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) == 0) {
      entry.folder = S_ISDIR(sx.stx_mode);
      entry.size = static_cast<std::int64_t>(sx.stx_size);
      entry.mtime = sx.stx_mtime.tv_sec;
    } else if (!typed) {
      continue;  // a link to nothing, or gone since
    }
    if (!entry.folder && !Matches(name, patterns)) continue;
    a->entries.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(a->entries.begin(), a->entries.end(), [](const Entry& x, const Entry& y) {
    if (x.folder != y.folder) return x.folder;
    if (const int c = ::strcasecmp(x.name.c_str(), y.name.c_str()); c != 0) return c < 0;
    return x.name < y.name;
  });
  return a;
}

// What `path` names: a folder to go to, or the file to save (`suffixed` when a default extension
// was added), which exists or whose folder does.
SaveDialog::Answer* CheckPath(SaveDialog::Answer* a, const std::string& path,
                              const std::string& suffixed) {
  using A = SaveDialog::Answer;
  if ((a->error = faults::Check(faults::Call::Stat)) != 0) return a;
  struct stat st {};
  a->target = path;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    a->kind = A::kFolder;
    return a;
  }
  if (!suffixed.empty()) a->target = suffixed;
  if (::stat(a->target.c_str(), &st) == 0) {
    a->kind = S_ISDIR(st.st_mode) ? A::kFolder : A::kFile;
    return a;
  }
  if (errno != ENOENT) {
    a->error = errno;
    return a;
  }
  const std::string::size_type slash = a->target.rfind('/');
  const std::string parent = slash == 0 ? "/" : a->target.substr(0, slash);
  a->kind = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? A::kMissing : A::kNoFolder;
  return a;
}

}  // namespace

SaveDialog::SaveDialog(const SaveRequest& request, QWidget* parent)
    : QDialog(parent), request_(request) {
  if (request_.home.isEmpty()) request_.home = QStringLiteral("/");
  setWindowTitle(request_.title);
  setSizeGripEnabled(true);

  auto button = [this](const char* name, QStyle::StandardPixmap icon, const QString& text,
                       const QKeySequence& key, const QString& what) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(style()->standardIcon(icon));
    b->setText(text);
    b->setShortcut(key);
    b->setToolTip(QStringLiteral("%1 (%2)").arg(what, key.toString(QKeySequence::NativeText)));
    b->setAccessibleName(what);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    return b;
  };
  up_ = button("upButton", QStyle::SP_FileDialogToParent, tr("Up"),
               QKeySequence(Qt::ALT | Qt::Key_Up), tr("Parent folder"));
  homeButton_ = button("homeButton", QStyle::SP_DirHomeIcon, tr("Home"),
                       QKeySequence(Qt::ALT | Qt::Key_Home), tr("Home folder"));
  where_ = new QLabel(this);
  where_->setObjectName(QStringLiteral("folderLabel"));
  where_->setTextFormat(Qt::PlainText);
  where_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  places_ = new QListWidget(this);
  places_->setObjectName(QStringLiteral("places"));
  places_->setAccessibleName(tr("Places"));
  auto addPlace = [this](const QString& label, const QString& folder, QStyle::StandardPixmap icon) {
    auto* item = new QListWidgetItem(style()->standardIcon(icon), label, places_);
    item->setData(Qt::UserRole, folder);
    item->setToolTip(folder);
  };
  addPlace(tr("Home"), request_.home, QStyle::SP_DirHomeIcon);
  for (const SavePlace& p : request_.places) addPlace(p.label, p.folder, QStyle::SP_DriveHDIcon);

  entries_ = new Entries(this, style()->standardIcon(QStyle::SP_DirIcon),
                         style()->standardIcon(QStyle::SP_FileIcon));
  view_ = new QTreeView(this);
  view_->setObjectName(QStringLiteral("listView"));
  view_->setAccessibleName(tr("Folders and files"));
  view_->setModel(entries_);
  view_->setRootIsDecorated(false);
  view_->setUniformRowHeights(true);
  view_->setAllColumnsShowFocus(true);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  view_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  view_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  view_->header()->setStretchLastSection(false);

  auto* split = new QSplitter(this);
  split->addWidget(places_);
  split->addWidget(view_);
  split->setStretchFactor(1, 1);
  split->setSizes({150, 450});

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("message"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);

  name_ = new QLineEdit(request_.name, this);
  name_->setObjectName(QStringLiteral("fileNameEdit"));
  name_->setAccessibleName(tr("File name"));
  // Completes from the folder shown only, so completing never looks at the file system.
  auto* completer = new QCompleter(entries_, this);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  name_->setCompleter(completer);
  auto* nameLabel = new QLabel(tr("File &name:"), this);
  nameLabel->setBuddy(name_);

  types_ = new QComboBox(this);
  types_->setObjectName(QStringLiteral("fileTypeCombo"));
  types_->setAccessibleName(tr("Save as type"));
  for (const SaveFilter& f : request_.filters) types_->addItem(f.label, f.patterns);
  if (types_->count() == 0) types_->addItem(tr("All files (*)"), QStringList{});
  types_->setCurrentIndex(std::clamp(request_.filterIndex, 0, types_->count() - 1));
  auto* typesLabel = new QLabel(tr("Save as &type:"), this);
  typesLabel->setBuddy(types_);

  save_ = new QPushButton(tr("&Save"), this);
  save_->setObjectName(QStringLiteral("saveButton"));
  save_->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);

  auto* top = new QHBoxLayout;
  top->addWidget(up_);
  top->addWidget(homeButton_);
  top->addWidget(where_, 1);
  auto* bottom = new QGridLayout;
  bottom->addWidget(nameLabel, 0, 0);
  bottom->addWidget(name_, 0, 1);
  bottom->addWidget(save_, 0, 2);
  bottom->addWidget(typesLabel, 1, 0);
  bottom->addWidget(types_, 1, 1);
  bottom->addWidget(cancel, 1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(split, 1);
  layout->addWidget(status_);
  layout->addLayout(bottom);
  resize(720, 460);

  setTabOrder(name_, types_);
  setTabOrder(types_, save_);
  setTabOrder(save_, cancel);
  setTabOrder(cancel, view_);
  setTabOrder(view_, places_);
  setTabOrder(places_, up_);
  setTabOrder(up_, homeButton_);
  name_->setFocus();

  poll_ = new QTimer(this);
  poll_->setInterval(kPollMs);
  connect(poll_, &QTimer::timeout, this, &SaveDialog::Poll);
  connect(up_, &QToolButton::clicked, this, &SaveDialog::GoUp);
  connect(homeButton_, &QToolButton::clicked, this, &SaveDialog::GoHome);
  connect(save_, &QPushButton::clicked, this, &SaveDialog::Save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(view_, &QTreeView::doubleClicked, this, &SaveDialog::Activate);
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &SaveDialog::Selected);
  connect(places_, &QListWidget::itemClicked, this, &SaveDialog::PlaceChosen);
  connect(types_, &QComboBox::currentIndexChanged, this, [this] {
    if (!folder_.isEmpty()) goTo(folder_);
  });
  // Enter in the name field saves; after the completer's list has taken it, so does the Enter
  // the completer hands on to the field.
  connect(name_, &QLineEdit::returnPressed, this, &SaveDialog::Save);
  name_->installEventFilter(this);
  view_->installEventFilter(this);
  places_->installEventFilter(this);

  const QString start = request_.folder.isEmpty() ? request_.home : request_.folder;
  where_->setText(start);
  Ask(Purpose::kStart, QDir::cleanPath(start), QString());
}

SaveDialog::~SaveDialog() = default;

bool SaveDialog::looking() const {
  return look_ != nullptr;
}

QString SaveDialog::message() const {
  return status_->text();
}

QStringList SaveDialog::entries() const {
  QStringList out;
  for (int row = 0; row < entries_->rowCount(); ++row) {
    const QModelIndex index = entries_->index(row, 0);
    out << index.data().toString() +
               (entries_->At(index)->folder ? QStringLiteral("/") : QString());
  }
  return out;
}

void SaveDialog::goTo(const QString& folder) {
  cameFrom_.clear();
  Ask(Purpose::kList, QDir::cleanPath(folder), {});
}

QStringList SaveDialog::Patterns() const {
  return types_->currentData().toStringList();
}

void SaveDialog::SetMessage(const QString& text) {
  status_->setText(text);
}

// A newer look replaces the one under way, whose answer is then dropped (a listing stops early).
// The lane is the one of
// the folder looked in, shared with the writes there: while a look or a write there still hangs,
// the next look there says at once that it does not answer.
void SaveDialog::Ask(Purpose purpose, const QString& path, const QString& suffixed) {
  if (look_) {
    look_->state->cancelled.store(true);
    behind_.push_back(std::move(look_));
  }
  auto look = std::make_unique<Look>();
  look->purpose = purpose;
  look->path = path;
  look->suffixed = suffixed;
  const std::string p = Bytes(path);
  std::shared_ptr<LookState> state = look->state;
  if (purpose == Purpose::kCheck) {
    const std::string s = Bytes(suffixed);
    look->pending = bounded::Start<Answer>(
        [p, s] {
          Answer a;
          CheckPath(&a, p, s);
          return a;
        },
        DirectoryLane(Bytes(ParentOf(path))));
  } else {
    std::vector<std::string> patterns;
    for (const QString& pattern : Patterns()) patterns.push_back(Bytes(pattern));
    look->pending = bounded::Start<Answer>(
        [p, patterns, state] {
          Answer a;
          ListFolder(&a, p, patterns, *state);
          return a;
        },
        DirectoryLane(p));
  }
  if (!look->pending.started()) return NotAnswering(purpose, path);
  look_ = std::move(look);
  poll_->start();
}

void SaveDialog::Poll() {
  const Clock::time_point now = Clock::now();
  std::erase_if(behind_, [now](const std::unique_ptr<Look>& left) {
    if (left->Finished()) return true;
    if (!left->TimedOut(now)) return false;
    left->pending.WaitUntil(now);  // given up: counted as hanging until it ends
    return true;
  });
  if (!look_) {
    if (behind_.empty()) poll_->stop();
    return;
  }
  const bool finished = look_->Finished();
  if (!finished && !look_->TimedOut(now)) {
    if (!look_->said && now >= look_->started + kSayLooking) {
      look_->said = true;
      SetMessage(tr("Looking at %1 ...").arg(look_->path));
    }
    return;
  }
  // Ended: the wait returns its result at once; past its bound, a wait that ends at once gives it
  // up.
  std::unique_ptr<Look> look = std::move(look_);
  if (behind_.empty()) poll_->stop();
  std::optional<Answer> answer = look->pending.WaitUntil(now);
  if (answer)
    Answered(*look, *answer);
  else
    NotAnswering(look->purpose, look->path);
}

void SaveDialog::Answered(const Look& look, Answer& answer) {
  if (look.purpose == Purpose::kCheck) return Checked(look.path, look.suffixed, answer);
  if (answer.error == 0) return Listed(look.path, answer);
  const QString why =
      tr("Cannot open %1: %2").arg(look.path, QString::fromLocal8Bit(std::strerror(answer.error)));
  if (look.purpose == Purpose::kStart) {
    // A start folder that is gone or no folder: the home directory, as before.
    if (answer.error != ENOENT && answer.error != ENOTDIR) note_ = why;
    return Ask(Purpose::kHome, request_.home, QString());
  }
  if (folder_.isEmpty()) folder_ = look.path;
  SetMessage(why);
}

void SaveDialog::NotAnswering(Purpose purpose, const QString& path) {
  const QString why = purpose == Purpose::kCheck
                          ? tr("Cannot look at %1: %2").arg(path, QString::fromUtf8(kNotAnswering))
                          : tr("Cannot open %1: %2").arg(path, QString::fromUtf8(kNotAnswering));
  if (purpose == Purpose::kStart && path != request_.home) {
    note_ = why;
    return Ask(Purpose::kHome, request_.home, QString());
  }
  if (folder_.isEmpty()) {
    folder_ = path;
    where_->setText(path);
  }
  note_.clear();
  SetMessage(why);
}

void SaveDialog::Listed(const QString& folder, Answer& answer) {
  folder_ = folder;
  where_->setText(folder);
  up_->setEnabled(folder != QLatin1String("/"));
  places_->clearSelection();
  for (int row = 0; row < places_->count(); ++row)
    if (places_->item(row)->data(Qt::UserRole).toString() == folder) {
      places_->setCurrentRow(row);
      break;
    }
  // The folder just left, when going up, else the first entry, is where the keyboard goes on.
  int current = 0;
  for (std::size_t i = 0; i < answer.entries.size() && !cameFrom_.isEmpty(); ++i) {
    const Entry& e = answer.entries[i];
    if (e.folder && Text(e.name) == cameFrom_) current = static_cast<int>(i);
  }
  cameFrom_.clear();
  {
    const QSignalBlocker quiet(view_->selectionModel());
    entries_->Reset(std::move(answer.entries));
  }
  if (entries_->rowCount() > 0) {
    view_->selectionModel()->setCurrentIndex(entries_->index(current, 0),
                                             QItemSelectionModel::NoUpdate);
    view_->scrollTo(entries_->index(current, 0));
  }
  SetMessage(note_);
  note_.clear();
}

void SaveDialog::Checked(const QString& path, const QString& suffixed, const Answer& answer) {
  const QString target = Text(answer.target);
  if (answer.error != 0) {
    return SetMessage(tr("Cannot look at %1: %2")
                          .arg(suffixed.isEmpty() ? path : suffixed,
                               QString::fromLocal8Bit(std::strerror(answer.error))));
  }
  switch (answer.kind) {
    case Answer::kFolder:
      name_->clear();
      return goTo(target);
    case Answer::kFile:
      return Finish(target, true);
    case Answer::kMissing:
      return Finish(target, false);
    case Answer::kNoFolder:
      return SetMessage(tr("The folder %1 does not exist.").arg(ParentOf(target)));
  }
}

void SaveDialog::Finish(const QString& path, bool exists) {
  SetMessage(QString());
  if (exists && request_.confirmOverwrite) {
    QMessageBox ask(QMessageBox::Warning, windowTitle(),
                    tr("%1 already exists.\nDo you want to replace it?").arg(path),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) return;
  }
  chosen_ = path;
  accept();
}

// The typed text, as a path: "~" is the home directory, a relative one lies in the folder shown.
// Told by the text alone ("a/../b" is "b"), so nothing is looked up here.
QString SaveDialog::Resolve(const QString& typed) const {
  QString t = typed;
  if (t == QLatin1String("~") || t.startsWith(QLatin1String("~/"))) t = request_.home + t.mid(1);
  if (!t.startsWith(QLatin1Char('/')))
    t = (folder_.isEmpty() ? request_.home : folder_) + QLatin1Char('/') + t;
  return QDir::cleanPath(t);
}

void SaveDialog::Save() {
  const QString typed = name_->text();
  if (typed.trimmed().isEmpty()) {
    // No name: a folder chosen in the view is opened, as a double click on it would.
    const QModelIndexList chosen = view_->selectionModel()->selectedRows();
    if (chosen.size() == 1 && entries_->At(chosen.first())->folder) return Activate(chosen.first());
    return QApplication::beep();
  }
  const QString path = Resolve(typed);
  const QString last = typed.mid(typed.lastIndexOf(QLatin1Char('/')) + 1);
  if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..") ||
      typed == QLatin1String("~")) {
    name_->clear();
    return goTo(path);
  }
  QString suffixed;
  if (!request_.defaultSuffix.isEmpty() && !last.contains(QLatin1Char('.')))
    suffixed = path + QLatin1Char('.') + request_.defaultSuffix;
  Ask(Purpose::kCheck, path, suffixed);
}

void SaveDialog::GoUp() {
  if (folder_.isEmpty() || folder_ == QLatin1String("/")) return;
  const QString left = folder_.mid(folder_.lastIndexOf(QLatin1Char('/')) + 1);
  goTo(ParentOf(folder_));
  cameFrom_ = left;
}

void SaveDialog::GoHome() {
  goTo(request_.home);
}

void SaveDialog::Activate(const QModelIndex& index) {
  const Entry* e = entries_->At(index);
  if (!e) return;
  const QString name = Text(e->name);
  if (e->folder) return goTo(QDir::cleanPath(folder_ + QLatin1Char('/') + name));
  name_->setText(name);
  Save();
}

void SaveDialog::PlaceChosen(QListWidgetItem* item) {
  if (item) goTo(item->data(Qt::UserRole).toString());
}

void SaveDialog::Selected() {
  const QModelIndexList chosen = view_->selectionModel()->selectedRows();
  if (chosen.size() != 1) return;
  if (const Entry* e = entries_->At(chosen.first()); e && !e->folder) name_->setText(Text(e->name));
}

// Enter on a folder of the view or on a place goes there, Enter on a file or in the name field
// saves (Enter elsewhere presses Save); Backspace in the view goes up.
bool SaveDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (watched == name_ && enter) {
    Save();
    return true;
  }
  if (watched == view_) {
    if (enter && view_->currentIndex().isValid()) {
      Activate(view_->currentIndex());
      return true;
    }
    if (key->key() == Qt::Key_Backspace) {
      GoUp();
      return true;
    }
  } else if (watched == places_ && enter && places_->currentItem()) {
    PlaceChosen(places_->currentItem());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace platform
