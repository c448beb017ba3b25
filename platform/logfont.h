// The old system's logical-font record carried onto Qt fonts and back. Inside the platform only
// (it includes Qt): the grid makes its font from a LOGFONT, the font dialog reports its choice as
// one.
#pragma once

#include <QFont>

#include "platform/dialogs.h"

// The font a LOGFONT describes. lfHeight < 0: character height, taken as the pixel size
// -lfHeight; lfHeight > 0: cell height (character height plus internal leading), turned into
// the pixel size whose line height comes nearest; 0: the application font's size. lfWeight 0
// means normal, other values are the same 1..1000 scale as Qt's (400 normal, 700 bold).
// lfItalic, lfUnderline, lfStrikeOut: non-zero sets them. An empty or blank face name keeps the
// application font's family; a face the system lacks falls back as Qt matches fonts, helped by
// the family bits of lfPitchAndFamily. lfWidth, lfEscapement, lfOrientation, the precisions and
// the character set have no Qt counterpart and are ignored.
QFont FontFromLogFont(const LOGFONT& lf);

// The LOGFONT of a font: lfHeight = -(pixel size) (a font set in points is converted at the
// screen's resolution), its weight, italic, underline and strike-out, pitch and family bits from
// its fixed pitch and style hint, and the family name cut to 31 bytes (never inside a UTF-8
// character). FontFromLogFont(LogFontFromFont(f)) gives back f's family, size, weight and
// effects.
LOGFONT LogFontFromFont(const QFont& font);
