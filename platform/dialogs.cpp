// The common dialogs: Save (a dialog of our own, whose looks at the file system all run off the
// window's thread; see savedialog.h) and the toolkit's font dialog, whose choice comes back as a
// LOGFONT.
#include "platform/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFontDialog>
#include <QRegularExpression>
#include <cstring>

#include "platform/dosfs.h"
#include "platform/home.h"
#include "platform/logfont.h"
#include "platform/savedialog.h"
#include "platform/window_impl.h"

using namespace platform::impl;

namespace {

// "text file (*.txt)\0*.TXT\0\0" -> {"text file (*.TXT)", {"*.TXT"}}: the pattern of each pair is
// what the dialog lists; the description's own parenthesised patterns are replaced by it.
std::vector<platform::SaveFilter> SaveFilters(const char* filter) {
  std::vector<platform::SaveFilter> out;
  if (!filter) return out;
  const char* p = filter;
  while (*p) {
    const QString description = ToQ(p);
    p += std::strlen(p) + 1;
    if (!*p) break;
    const QStringList patterns = ToQ(p).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    p += std::strlen(p) + 1;
    QString label = description;
    label.remove(QRegularExpression(QStringLiteral("\\s*\\([^)]*\\)\\s*$")));
    const QString shown = patterns.join(QLatin1Char(' '));
    out.push_back(
        {QStringLiteral("%1 (%2)").arg(label.isEmpty() ? shown : label, shown), patterns});
  }
  return out;
}

QWidget* OwnerWindow(HWND owner) {
  QWidget* w = platform::WidgetOf(owner);
  return w ? w->window() : nullptr;
}

// Each drive's directory, offered below the home directory in the places list.
std::vector<platform::SavePlace> DrivePlaces() {
  std::vector<platform::SavePlace> out;
  for (const dos::Drive& d : dos::Drives()) {
    const std::string shown = dos::PrintableName(d.hostDir);
    out.push_back({QStringLiteral("%1:  %2").arg(QChar('A' + d.number), ToQ(shown)), d.hostDir});
  }
  return out;
}

// Whether the Save dialog lists hidden files: as the user left it the last time, for the run.
bool gShowHidden = false;

}  // namespace

BOOL GetSaveFileName(OPENFILENAME* ofn) {
  if (!ofn) return FALSE;
  if (auto hook = SaveFileNameHookRef()) return hook(ofn);

  platform::SaveRequest request;
  request.title = ToQ(ofn->lpstrTitle ? ofn->lpstrTitle : "");
  request.filters = SaveFilters(ofn->lpstrFilter);
  request.filterIndex = ofn->nFilterIndex > 0 ? static_cast<int>(ofn->nFilterIndex) - 1 : 0;
  request.confirmOverwrite = (ofn->Flags & OFN_OVERWRITEPROMPT) != 0;
  if (ofn->lpstrDefExt) request.defaultSuffix = ToQ(ofn->lpstrDefExt);
  request.home = platform::UserHome();
  request.places = DrivePlaces();
  request.showHidden = gShowHidden;
  // The working directory is the kernel's to tell; nothing is asked of its file system.
  if (ofn->lpstrInitialDir) {
    request.folder = ofn->lpstrInitialDir;
  } else {
    request.folder = QFile::encodeName(QDir::currentPath()).toStdString();
  }
  std::string initial = ofn->file ? *ofn->file : std::string();
  if (!initial.empty() && initial.front() == '/') {
    const std::string::size_type slash = initial.rfind('/');
    request.folder = slash == 0 ? std::string("/") : initial.substr(0, slash);
    initial = initial.substr(slash + 1);
  }
  request.name = initial;

  platform::SaveDialog dialog(request, OwnerWindow(ofn->hwndOwner));
  int accepted = 0;
  {
    KeyGrabSuspend keysGoToTheDialog;
    accepted = dialog.exec();
  }
  gShowHidden = dialog.showsHidden();
  if (accepted != QDialog::Accepted || dialog.chosenPath().empty()) return FALSE;
  const std::string& chosen = dialog.chosenPath();
  if (ofn->file) *ofn->file = chosen;
  if (ofn->fileTitle) *ofn->fileTitle = chosen.substr(chosen.rfind('/') + 1);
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
