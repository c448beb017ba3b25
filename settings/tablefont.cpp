#include "settings/tablefont.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/datatable.h"
#include "platform/profile.h"
#include "scan/scanstate.h"
#include "settings/files/winpos.h"

bool Read_Font_Keys(LOGFONT* lf) {
  const std::vector<std::pair<std::string, std::string>> section =
      GetPrivateProfileSection(kFontSection, kSettingsFile);
  return Font_From_Keys(ProfileKeys(section.begin(), section.end()), lf);
}

// The keys go in their order into one replacement of the file: a kill half-way never leaves
// the new height with the old face. The file's text is edited by Format_Font_Keys, as a text
// in memory is.
void Write_Font_Keys(const LOGFONT& lf) {
  EditPrivateProfileText(kSettingsFile, [&lf](std::string* text) {
    *text = Format_Font_Keys(std::move(*text), lf);
    return true;
  });
}

void Change_Table_Font(HWND hWnd) {
  LOGFONT lf;
  CHOOSEFONT cf;
  cf.lStructSize = 46;
  cf.hwndOwner = hWnd;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_EFFECTS;
  cf.rgbColors = 0xFF0000;  // blue
  cf.nFontType = SCREEN_FONTTYPE;
  if (!ChooseFont(&cf)) return;
  SendMessage(hDataTbl, DT_SETFONT, 0, reinterpret_cast<LPARAM>(&lf));
  Write_Font_Keys(lf);
}

void Restore_Table_Font(HWND) {
  LOGFONT lf;
  if (!Read_Font_Keys(&lf)) return;
  SendMessage(hDataTbl, DT_SETFONT, 0, reinterpret_cast<LPARAM>(&lf));
}
