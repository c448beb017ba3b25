#include "platform/savedialog.h"

#include <strings.h>
#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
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
#include <QPainter>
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
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bounded.h"
#include "platform/boundedwrite.h"
#include "platform/dosfs.h"
#include "platform/faults.h"
#include "platform/utf8.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a look runs before the dialog says it is looking: a local folder answers well before,
// and the line would only flicker.
constexpr auto kSayLooking = std::chrono::milliseconds(150);
constexpr int kPollMs = 10;

struct Entry {
  std::string name;  // the host's bytes
  bool folder = false;
  bool text = true;     // whether the name is text as it stands (valid UTF-8, no control character)
  bool hidden = false;  // whether the name starts with '.'
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
};

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Whether a host name reads as text just as it stands.
bool IsText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8SequenceAt(s, i);
    if (n == 0 || (n == 1 && IsControl(static_cast<unsigned char>(s[i])))) return false;
    i += n;
  }
  return true;
}

// A host name or path as the results table shows it: a control character is '?', and bytes that
// are not UTF-8 are the replacement character.
QString Shown(std::string_view s) {
  const std::string printable = dos::PrintableName(s);
  return QString::fromUtf8(printable.data(), static_cast<qsizetype>(printable.size()));
}

// The same with each byte that is not text written out as \xHH, so that names shown alike can
// be told apart.
QString Spelled(std::string_view s) {
  QString out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8SequenceAt(s, i);
    if (n == 0 || (n == 1 && IsControl(static_cast<unsigned char>(s[i])))) {
      out += QStringLiteral("\\x") +
             QStringLiteral("%1")
                 .arg(static_cast<unsigned char>(s[i]), 2, 16, QLatin1Char('0'))
                 .toUpper();
      ++i;
      continue;
    }
    out += QString::fromUtf8(s.data() + i, static_cast<qsizetype>(n));
    i += n;
  }
  return out;
}

std::string Bytes(const QString& s) {
  return QFile::encodeName(s).toStdString();
}

// "/a/b" -> "/a", "/a" -> "/": told by the text alone.
std::string ParentOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// An absolute path without empty parts, "." and "..", told by the bytes alone ("/a/../b" is
// "/b"; ".." at the root stays there).
std::string CleanPath(const std::string& path) {
  std::vector<std::string_view> parts;
  const std::string_view all(path);
  for (std::size_t i = 0; i < all.size();) {
    std::size_t end = all.find('/', i);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view part = all.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out;
  for (std::string_view part : parts) (out += '/') += part;
  return out.empty() ? std::string("/") : out;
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
  int filteredLeft = 0;  // files not listed because the type does not take them
  Kind kind = kMissing;
  std::string target;  // the path checked (with the default extension where one was added)
};

namespace {

// What a look's job and the window's thread share: the job tells each entry it reads by `steps`.
struct LookState {
  std::atomic<bool> cancelled{false};  // replaced by a newer look: a listing stops early
  std::atomic<std::uint64_t> steps{0};
};

// The threads the looks run on: a few are kept, so that going from folder to folder does not
// start a thread each time; a look that hangs keeps its own, and the next look gets another.
bounded::Pool& LookThreads() {
  static auto* pool = new bounded::Pool(2);
  return *pool;
}

}  // namespace

// A look under way on its worker. Once it has taken no step for the bound it is given up (its
// lane counts it as hanging until it ends) and its answer dropped; a long listing that still
// moves, on a slow share, is waited for.
struct SaveDialog::Look {
  Purpose purpose = Purpose::kList;
  std::string path;
  std::string suffixed;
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
// A reader hears of each row whether it is a folder or a file, and of a name that is not text.
class SaveDialog::Entries : public QAbstractTableModel {
 public:
  Entries(QObject* parent, QIcon folder, QIcon file)
      : QAbstractTableModel(parent), folderIcon_(std::move(folder)), fileIcon_(std::move(file)) {}
  // Every entry of the folder listed, hidden ones among them; the rows show those `showHidden`
  // takes.
  void Reset(std::vector<Entry> all, bool showHidden) {
    beginResetModel();
    all_ = std::move(all);
    Pick(showHidden);
    endResetModel();
  }
  void ShowHidden(bool showHidden) {
    beginResetModel();
    Pick(showHidden);
    endResetModel();
  }
  const std::vector<Entry>& All() const { return all_; }
  bool AnyHidden() const {
    return std::any_of(all_.begin(), all_.end(), [](const Entry& e) { return e.hidden; });
  }
  const Entry* At(const QModelIndex& index) const {
    return index.isValid() && static_cast<std::size_t>(index.row()) < rows_.size()
               ? &all_[rows_[static_cast<std::size_t>(index.row())]]
               : nullptr;
  }
  // The row of the entry named `name` (a folder when `folder`), or -1.
  int RowOf(const std::string& name, bool folder) const {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
      const Entry& e = all_[rows_[row]];
      if (e.folder == folder && e.name == name) return static_cast<int>(row);
    }
    return -1;
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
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
        if (index.column() == 0) return Shown(e->name);
        if (index.column() == 1)
          return e->folder ? QVariant() : QVariant(locale_.formattedDataSize(e->size));
        return locale_.toString(QDateTime::fromSecsSinceEpoch(e->mtime), QLocale::ShortFormat);
      case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(e->folder ? folderIcon_ : fileIcon_) : QVariant();
      case Qt::TextAlignmentRole:
        return index.column() == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
      case Qt::ToolTipRole:
        if (index.column() != 0 || e->text) return {};
        return tr("%1\nThe name holds bytes that are not text.").arg(Spelled(e->name));
      case Qt::AccessibleDescriptionRole: {
        const QString kind = e->folder ? tr("Folder") : tr("File");
        return e->text ? kind : tr("%1, its name holds bytes that are not text").arg(kind);
      }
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
  void Pick(bool showHidden) {
    rows_.clear();
    for (std::size_t i = 0; i < all_.size(); ++i)
      if (showHidden || !all_[i].hidden) rows_.push_back(static_cast<std::uint32_t>(i));
  }

  std::vector<Entry> all_;
  std::vector<std::uint32_t> rows_;  // the entries shown, by their place in all_
  QIcon folderIcon_;
  QIcon fileIcon_;
  QLocale locale_;
};

// The folder view. With no rows it says why in the middle ("This folder is empty"), and while it
// has the keyboard focus that line is framed, so that a keyboard user sees where the focus is.
class SaveDialog::FolderView : public QTreeView {
 public:
  using QTreeView::QTreeView;
  void SetPlaceholder(const QString& text) {
    placeholder_ = text;
    viewport()->update();
  }
  const QString& placeholder() const { return placeholder_; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QTreeView::paintEvent(event);
    if (!model() || model()->rowCount() > 0 || placeholder_.isEmpty()) return;
    QPainter p(viewport());
    const QRect room = viewport()->rect().adjusted(12, 12, -12, -12);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    const QRect text = p.fontMetrics().boundingRect(room, flags, placeholder_);
    const bool focused = hasFocus();
    p.setPen(palette().color(focused ? QPalette::Text : QPalette::PlaceholderText));
    p.drawText(text, flags, placeholder_);
    if (focused) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(palette().color(QPalette::Highlight), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(text.adjusted(-6, -3, 6, 3)), 3, 3);
    }
  }
  void focusInEvent(QFocusEvent* event) override {
    QTreeView::focusInEvent(event);
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QTreeView::focusOutEvent(event);
    viewport()->update();
  }

 private:
  QString placeholder_;
};

namespace {

// The folders and the files the patterns take, hidden ones (a name starting with '.') among them
// so that showing them needs no second look; folders first, then by name without case. Each entry's
// type, size and date come from what the kernel holds, without asking a server (a dead share's
// mount point in the folder answers so) and without triggering an automount; only a symbolic link
// is followed to tell a folder from a file.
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
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    const bool typed = e->d_type == DT_DIR || e->d_type == DT_REG;
    if (e->d_type == DT_REG && !Matches(name, patterns)) {
      ++a->filteredLeft;
      continue;
    }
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
    if (!entry.folder && !Matches(name, patterns)) {
      ++a->filteredLeft;
      continue;
    }
    entry.text = IsText(entry.name);
    entry.hidden = name[0] == '.';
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
  const std::string parent = ParentOf(a->target);
  a->kind = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? A::kMissing : A::kNoFolder;
  return a;
}

}  // namespace

SaveDialog::SaveDialog(const SaveRequest& request, QWidget* parent)
    : QDialog(parent), request_(request) {
  if (request_.home.empty()) request_.home = "/";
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
  auto* folderLabel = new QLabel(tr("&Folder:"), this);
  where_ = new QLabel(this);
  where_->setObjectName(QStringLiteral("folderLabel"));
  where_->setTextFormat(Qt::PlainText);
  where_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  hidden_ = new QCheckBox(tr("Show &hidden files"), this);
  hidden_->setObjectName(QStringLiteral("hiddenCheck"));
  hidden_->setChecked(request_.showHidden);
  hidden_->setToolTip(tr("List the names that start with a dot (Ctrl+H)"));
  auto* toggleHidden = new QAction(this);
  toggleHidden->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  toggleHidden->setShortcutContext(Qt::WindowShortcut);
  connect(toggleHidden, &QAction::triggered, hidden_, &QCheckBox::toggle);
  addAction(toggleHidden);

  places_ = new QListWidget(this);
  places_->setObjectName(QStringLiteral("places"));
  places_->setAccessibleName(tr("Places"));
  auto addPlace = [this](const QString& label, const std::string& folder,
                         QStyle::StandardPixmap icon) {
    auto* item = new QListWidgetItem(style()->standardIcon(icon), label, places_);
    item->setData(Qt::UserRole, QByteArray::fromStdString(folder));
    item->setToolTip(Shown(folder));
  };
  addPlace(tr("Home"), request_.home, QStyle::SP_DirHomeIcon);
  for (const SavePlace& p : request_.places) addPlace(p.label, p.folder, QStyle::SP_DriveHDIcon);
  auto* placesLabel = new QLabel(tr("&Places"), this);
  placesLabel->setBuddy(places_);

  entries_ = new Entries(this, style()->standardIcon(QStyle::SP_DirIcon),
                         style()->standardIcon(QStyle::SP_FileIcon));
  view_ = new FolderView(this);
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
  folderLabel->setBuddy(view_);

  auto* placesSide = new QWidget(this);
  auto* placesColumn = new QVBoxLayout(placesSide);
  placesColumn->setContentsMargins(0, 0, 0, 0);
  placesColumn->addWidget(placesLabel);
  placesColumn->addWidget(places_, 1);
  auto* split = new QSplitter(this);
  split->addWidget(placesSide);
  split->addWidget(view_);
  split->setStretchFactor(1, 1);
  split->setSizes({150, 450});

  // The message line: a reader is told of each message, on the line itself and on the controls
  // the keyboard is on (see Described).
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("message"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setAccessibleName(tr("Message"));

  name_ = new QLineEdit(Shown(request_.name), this);
  if (!IsText(request_.name)) {
    pickedShown_ = name_->text();
    picked_ = request_.name;
  }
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
  cancel->setObjectName(QStringLiteral("cancelButton"));

  auto* top = new QHBoxLayout;
  top->addWidget(up_);
  top->addWidget(homeButton_);
  top->addWidget(folderLabel);
  top->addWidget(where_, 1);
  top->addWidget(hidden_);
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
  setTabOrder(homeButton_, hidden_);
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
    if (!folder_.empty()) goTo(folder_);
  });
  connect(hidden_, &QCheckBox::toggled, this, &SaveDialog::HiddenToggled);
  // Enter in the name field saves; after the completer's list has taken it, so does the Enter
  // the completer hands on to the field.
  connect(name_, &QLineEdit::returnPressed, this, &SaveDialog::Save);
  name_->installEventFilter(this);
  view_->installEventFilter(this);
  places_->installEventFilter(this);

  const std::string start = request_.folder.empty() ? request_.home : request_.folder;
  ShowFolder(start);
  Ask(Purpose::kStart, CleanPath(start), {});
}

SaveDialog::~SaveDialog() = default;

bool SaveDialog::looking() const {
  return look_ != nullptr;
}

bool SaveDialog::showsHidden() const {
  return hidden_->isChecked();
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

void SaveDialog::goTo(const std::string& folder) {
  cameFrom_.clear();
  Ask(Purpose::kList, CleanPath(folder), {});
}

QStringList SaveDialog::Patterns() const {
  return types_->currentData().toStringList();
}

void SaveDialog::SetMessage(const QString& text) {
  status_->setText(text);
  status_->setAccessibleDescription(text);
  Described();
}

// What a reader says besides a control's name (each change is told to it as it is made): on the
// name field, the view and the places, the message shown, for that is where the keyboard is when
// a look fails; on the view, also why it has no rows.
void SaveDialog::Described() {
  const QString message = status_->text();
  const QString why = entries_->rowCount() == 0 ? view_->placeholder() : QString();
  name_->setAccessibleDescription(message);
  places_->setAccessibleDescription(message);
  view_->setAccessibleDescription(message.isEmpty() ? why
                                  : why.isEmpty()   ? message
                                                    : why + QStringLiteral(". ") + message);
}

// The folder shown above the view: its path as the table shows names, spelled out in its
// tooltip where it holds bytes that are not text.
void SaveDialog::ShowFolder(const std::string& folder) {
  where_->setText(Shown(folder));
  where_->setToolTip(IsText(folder) ? QString() : Spelled(folder));
}

// A newer look replaces the one under way, whose answer is then dropped (a listing stops early).
// The lane is the one of the folder looked in, shared with the writes there: while a look or a
// write there still hangs, the next look there says at once that it does not answer.
void SaveDialog::Ask(Purpose purpose, const std::string& path, const std::string& suffixed) {
  if (look_) {
    look_->state->cancelled.store(true);
    behind_.push_back(std::move(look_));
  }
  auto look = std::make_unique<Look>();
  look->purpose = purpose;
  look->path = path;
  look->suffixed = suffixed;
  std::shared_ptr<LookState> state = look->state;
  if (purpose == Purpose::kCheck) {
    look->pending = bounded::Start<Answer>(
        [path, suffixed] {
          Answer a;
          CheckPath(&a, path, suffixed);
          return a;
        },
        DirectoryLane(ParentOf(path)), &LookThreads());
  } else {
    std::vector<std::string> patterns;
    for (const QString& pattern : Patterns()) patterns.push_back(Bytes(pattern));
    look->pending = bounded::Start<Answer>(
        [path, patterns, state] {
          Answer a;
          ListFolder(&a, path, patterns, *state);
          return a;
        },
        DirectoryLane(path), &LookThreads());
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
      SetMessage(tr("Looking at %1 ...").arg(Shown(look_->path)));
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
      tr("Cannot open %1: %2")
          .arg(Shown(look.path), QString::fromLocal8Bit(std::strerror(answer.error)));
  if (look.purpose == Purpose::kStart) {
    // A start folder that is gone or no folder: the home directory, as before.
    if (answer.error != ENOENT && answer.error != ENOTDIR) note_ = why;
    return Ask(Purpose::kHome, request_.home, {});
  }
  if (folder_.empty()) folder_ = look.path;
  SetMessage(why);
}

void SaveDialog::NotAnswering(Purpose purpose, const std::string& path) {
  const QString shown = Shown(path);
  const QString why = purpose == Purpose::kCheck
                          ? tr("Cannot look at %1: %2").arg(shown, QString::fromUtf8(kNotAnswering))
                          : tr("Cannot open %1: %2").arg(shown, QString::fromUtf8(kNotAnswering));
  if (purpose == Purpose::kStart && path != request_.home) {
    note_ = why;
    return Ask(Purpose::kHome, request_.home, {});
  }
  if (folder_.empty()) {
    folder_ = path;
    ShowFolder(path);
  }
  note_.clear();
  SetMessage(why);
}

void SaveDialog::Listed(const std::string& folder, Answer& answer) {
  folder_ = folder;
  ShowFolder(folder);
  up_->setEnabled(folder != "/");
  places_->clearSelection();
  for (int row = 0; row < places_->count(); ++row)
    if (places_->item(row)->data(Qt::UserRole).toByteArray().toStdString() == folder) {
      places_->setCurrentRow(row);
      break;
    }
  filteredLeft_ = answer.filteredLeft;
  {
    const QSignalBlocker quiet(view_->selectionModel());
    entries_->Reset(std::move(answer.entries), hidden_->isChecked());
  }
  // The folder just left, when going up, else the first entry, is where the keyboard goes on.
  ShowRows(cameFrom_, true);
  cameFrom_.clear();
  SetMessage(note_);
  note_.clear();
}

// Puts the keyboard on the entry `name` (a folder when `folder`), else on the first row, and says
// why the view is empty where it is.
void SaveDialog::ShowRows(const std::string& name, bool folder) {
  const int row = name.empty() ? -1 : entries_->RowOf(name, folder);
  if (entries_->rowCount() > 0) {
    const QModelIndex current = entries_->index(std::max(row, 0), 0);
    view_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    view_->scrollTo(current);
  }
  if (entries_->rowCount() > 0)
    view_->SetPlaceholder(QString());
  else if (entries_->AnyHidden())
    view_->SetPlaceholder(tr("Only hidden files here (Ctrl+H shows them)"));
  else if (filteredLeft_ > 0)
    view_->SetPlaceholder(tr("No folders here, and no files of this type"));
  else
    view_->SetPlaceholder(tr("This folder is empty"));
  Described();
}

// Hidden entries shown or left out: the folder is not looked at again (it was listed whole), and
// the keyboard stays on the entry it was on where that is still shown.
void SaveDialog::HiddenToggled(bool show) {
  const Entry* current = entries_->At(view_->currentIndex());
  const std::string name = current ? current->name : std::string();
  const bool folder = current && current->folder;
  {
    const QSignalBlocker quiet(view_->selectionModel());
    entries_->ShowHidden(show);
  }
  ShowRows(name, folder);
}

void SaveDialog::Checked(const std::string& path, const std::string& suffixed,
                         const Answer& answer) {
  if (answer.error != 0) {
    return SetMessage(tr("Cannot look at %1: %2")
                          .arg(Shown(suffixed.empty() ? path : suffixed),
                               QString::fromLocal8Bit(std::strerror(answer.error))));
  }
  switch (answer.kind) {
    case Answer::kFolder:
      name_->clear();
      return goTo(answer.target);
    case Answer::kFile:
      return Finish(answer.target, true);
    case Answer::kMissing:
      return Finish(answer.target, false);
    case Answer::kNoFolder:
      return SetMessage(tr("The folder %1 does not exist.").arg(Shown(ParentOf(answer.target))));
  }
}

void SaveDialog::Finish(const std::string& path, bool exists) {
  SetMessage(QString());
  if (exists && request_.confirmOverwrite) {
    QMessageBox ask(QMessageBox::Warning, windowTitle(),
                    tr("%1 already exists.\nDo you want to replace it?").arg(Shown(path)),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) return;
  }
  chosen_ = path;
  accept();
}

// The host name meant by `shown`, a name typed or taken into the name field from the view: the
// entry last taken, while the field still shows it; else a name of the folder that is exactly
// that text; else one that is not text but shown so (completed from the view); else the text's
// own bytes.
std::string SaveDialog::NameOf(const QString& shown) const {
  if (!picked_.empty() && shown == pickedShown_) return picked_;
  const std::string bytes = Bytes(shown);
  const std::vector<Entry>& all = entries_->All();
  if (std::any_of(all.begin(), all.end(), [&](const Entry& e) { return e.name == bytes; }))
    return bytes;
  for (const Entry& e : all)
    if (!e.text && Shown(e.name) == shown) return e.name;
  return bytes;
}

// The typed text, as a path: "~" is the home directory, a relative one lies in the folder shown,
// its first part one of that folder's names. Told by the text alone ("a/../b" is "b"), so nothing
// is looked up here.
std::string SaveDialog::Resolve(const QString& typed) const {
  if (typed == QLatin1String("~")) return CleanPath(request_.home);
  if (typed.startsWith(QLatin1String("~/"))) return CleanPath(request_.home + Bytes(typed.mid(1)));
  if (typed.startsWith(QLatin1Char('/'))) return CleanPath(Bytes(typed));
  const std::string base = folder_.empty() ? request_.home : folder_;
  const qsizetype slash = typed.indexOf(QLatin1Char('/'));
  const QString first = slash < 0 ? typed : typed.left(slash);
  const std::string rest = slash < 0 ? std::string() : Bytes(typed.mid(slash));
  return CleanPath(Join(base, NameOf(first)) + rest);
}

void SaveDialog::Save() {
  const QString typed = name_->text();
  if (typed.trimmed().isEmpty()) {
    // No name: a folder chosen in the view is opened, as a double click on it would.
    const QModelIndexList chosen = view_->selectionModel()->selectedRows();
    if (chosen.size() == 1 && entries_->At(chosen.first())->folder) return Activate(chosen.first());
    return QApplication::beep();
  }
  const std::string path = Resolve(typed);
  const QString last = typed.mid(typed.lastIndexOf(QLatin1Char('/')) + 1);
  if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..") ||
      typed == QLatin1String("~")) {
    name_->clear();
    return goTo(path);
  }
  std::string suffixed;
  if (!request_.defaultSuffix.isEmpty() && !last.contains(QLatin1Char('.')))
    suffixed = path + '.' + Bytes(request_.defaultSuffix);
  Ask(Purpose::kCheck, path, suffixed);
}

void SaveDialog::GoUp() {
  if (folder_.empty() || folder_ == "/") return;
  const std::string left = folder_.substr(folder_.rfind('/') + 1);
  goTo(ParentOf(folder_));
  cameFrom_ = left;
}

void SaveDialog::GoHome() {
  goTo(request_.home);
}

void SaveDialog::Activate(const QModelIndex& index) {
  const Entry* e = entries_->At(index);
  if (!e) return;
  if (e->folder) return goTo(Join(folder_, e->name));
  pickedShown_ = Shown(e->name);
  picked_ = e->name;
  name_->setText(pickedShown_);
  Save();
}

void SaveDialog::PlaceChosen(QListWidgetItem* item) {
  if (item) goTo(item->data(Qt::UserRole).toByteArray().toStdString());
}

void SaveDialog::Selected() {
  const QModelIndexList chosen = view_->selectionModel()->selectedRows();
  if (chosen.size() != 1) return;
  if (const Entry* e = entries_->At(chosen.first()); e && !e->folder) {
    pickedShown_ = Shown(e->name);
    picked_ = e->name;
    name_->setText(pickedShown_);
  }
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
