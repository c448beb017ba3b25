// The common dialogs: Save (Qt's own file dialog, so it behaves the same under any desktop or
// none) and the font dialog, whose choice comes back as a LOGFONT.
#include "platform/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDialog>
#include <QIcon>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRegularExpression>
#include <QStringList>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/bounded.h"
#include "platform/faults.h"
#include "platform/home.h"
#include "platform/logfont.h"
#include "platform/window_impl.h"

using namespace platform::impl;

namespace {

// "text file (*.txt)\0*.TXT\0\0" -> {"text file (*.TXT)"}: the pattern of each pair is what the
// dialog lists; the description's own parenthesised patterns are replaced by it.
QStringList NameFilters(const char* filter) {
  QStringList out;
  if (!filter) return out;
  const char* p = filter;
  while (*p) {
    const QString description = ToQ(p);
    p += std::strlen(p) + 1;
    if (!*p) break;
    QString patterns = ToQ(p);
    p += std::strlen(p) + 1;
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    QString label = description;
    label.remove(QRegularExpression(QStringLiteral("\\s*\\([^)]*\\)\\s*$")));
    out << QStringLiteral("%1 (%2)").arg(label.isEmpty() ? patterns : label, patterns);
  }
  return out;
}

QWidget* OwnerWindow(HWND owner) {
  QWidget* w = platform::WidgetOf(owner);
  return w ? w->window() : nullptr;
}

// Icons and types told by a file's name alone. The toolkit's own ones read a file's first bytes
// where its name does not tell its type, so listing a folder opened each such file in it, which
// on a share that stops answering holds the dialog (and the window's thread with it), and on any
// share is slow.
class NameIcons : public QFileIconProvider {
 public:
  QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
  QIcon icon(const QFileInfo& info) const override {
    if (info.isDir()) return icon(Folder);
    const QMimeType mime = mimes_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    for (const QString& name : {mime.iconName(), mime.genericIconName()}) {
      if (QIcon themed = QIcon::fromTheme(name); !themed.isNull()) return themed;
    }
    return icon(File);
  }
  QString type(const QFileInfo& info) const override {
    if (info.isDir()) return QFileIconProvider::type(info);
    const QMimeType mime = mimes_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return mime.isDefault() ? QStringLiteral("File") : mime.comment();
  }

 private:
  QMimeDatabase mimes_;
};

std::string HomeDirectory() {
  const std::string home = platform::UserHome();
  return home.empty() ? "/" : home;
}

}  // namespace

std::string SaveDialogFolder(const std::string& wanted) {
  static const bounded::LanePtr lane = std::make_shared<bounded::Lane>();
  std::optional<bool> isDir = bounded::Run<bool>(
      [wanted] {
        if (faults::Check(faults::Call::Stat) != 0) return false;
        struct stat st {};
        return ::stat(wanted.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      },
      lane);
  return isDir && *isDir ? wanted : HomeDirectory();
}

BOOL GetSaveFileName(OPENFILENAME* ofn) {
  if (!ofn) return FALSE;
  if (auto hook = SaveFileNameHookRef()) return hook(ofn);

  QFileDialog dialog(OwnerWindow(ofn->hwndOwner), ToQ(ofn->lpstrTitle ? ofn->lpstrTitle : ""));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  NameIcons icons;
  dialog.setIconProvider(&icons);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !(ofn->Flags & OFN_OVERWRITEPROMPT));
  // Patterns match without case, as the old system's did ("*.TXT" lists report.txt).
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  const QStringList filters = NameFilters(ofn->lpstrFilter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    const int index = ofn->nFilterIndex > 0 ? static_cast<int>(ofn->nFilterIndex) - 1 : 0;
    dialog.selectNameFilter(filters.value(index, filters.first()));
  }
  if (ofn->lpstrDefExt && *ofn->lpstrDefExt) dialog.setDefaultSuffix(ToQ(ofn->lpstrDefExt));

  QString directory =
      ofn->lpstrInitialDir ? QFile::decodeName(ofn->lpstrInitialDir) : QDir::currentPath();
  QString initial = ofn->file ? QFile::decodeName(ofn->file->c_str()) : QString();
  if (!initial.isEmpty() && QFileInfo(initial).isAbsolute()) {
    directory = QFileInfo(initial).absolutePath();
    initial = QFileInfo(initial).fileName();
  }
  dialog.setDirectory(
      QFile::decodeName(SaveDialogFolder(QFile::encodeName(directory).toStdString()).c_str()));
  if (!initial.isEmpty()) dialog.selectFile(initial);

  int accepted = 0;
  {
    KeyGrabSuspend keysGoToTheDialog;
    accepted = dialog.exec();
  }
  if (accepted != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return FALSE;
  // A relative name typed by the user belongs to the directory the dialog shows.
  QString chosen = dialog.selectedFiles().first();
  if (QFileInfo(chosen).isRelative()) chosen = dialog.directory().absoluteFilePath(chosen);
  chosen = QDir::cleanPath(chosen);
  if (ofn->file) *ofn->file = QFile::encodeName(chosen).toStdString();
  if (ofn->fileTitle)
    *ofn->fileTitle = QFile::encodeName(QFileInfo(chosen).fileName()).toStdString();
  return TRUE;
}

BOOL ChooseFont(CHOOSEFONT* cf) {
  if (!cf || !cf->lpLogFont) return FALSE;
  if (auto hook = ChooseFontHookRef()) return hook(cf);

  QFontDialog dialog(FontFromLogFont(*cf->lpLogFont), OwnerWindow(cf->hwndOwner));
  dialog.setOption(QFontDialog::DontUseNativeDialog, true);
  int accepted = 0;
  {
    KeyGrabSuspend keysGoToTheDialog;
    accepted = dialog.exec();
  }
  if (accepted != QDialog::Accepted) return FALSE;
  *cf->lpLogFont = LogFontFromFont(dialog.selectedFont());
  cf->nFontType = SCREEN_FONTTYPE;
  return TRUE;
}
