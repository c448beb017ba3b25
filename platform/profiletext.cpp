// The text of a profile file: reading its sections and keys, and setting keys in it so that every
// line not changed stays byte for byte as it was. The files themselves are read and written in
// profile.cpp.
#include "platform/profile.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLf = "\n";

// Room kept for the lines a batch of keys adds (one for each key of the table's font).
constexpr size_t kAdded = 16;

// One line of the file as read: its text without the line ending, and the ending itself
// ("\r\n", "\n", or "" for a last line without one), so a rewrite reproduces every line that
// was not changed byte for byte. Both are views: into the text read, or into the lines an edit
// made.
struct Line {
  std::string_view text;
  std::string_view eol;
};

// A file's text as lines, viewing the text it was split from (which must outlive it).
struct Profile {
  std::string_view bom;
  std::vector<Line> lines;
  std::deque<std::string> made;  // the texts of lines an edit made (they never move)
  std::string_view Make(std::string text) { return made.emplace_back(std::move(text)); }
};

enum class Kind { Blank, Comment, Section, Key, Other };

// What one line says. `name` is the section or key name, `value` the key's value, both trimmed.
struct Parsed {
  Kind kind = Kind::Other;
  std::string_view name;
  std::string_view value;
};

// Blanks around a name or value go, and so does a carriage return at its end: the rest of a
// line ending whose line feed is missing (a last line cut short), which must not become part
// of the value and then drop out of it once a later write completes the ending.
std::string_view Trim(std::string_view s) {
  const char* b = s.data();
  const char* e = b + s.size();
  // Blanks, tabs and carriage returns are all below '!': one comparison passes any other byte.
  auto low = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (b < e && low(*b) && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && low(e[-1]) && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
  return std::string_view(b, static_cast<size_t>(e - b));
}

Parsed ParseLine(std::string_view text) {
  Parsed p;
  std::string_view t = Trim(text);
  if (t.empty()) {
    p.kind = Kind::Blank;
  } else if (t[0] == ';' || t[0] == '#') {
    p.kind = Kind::Comment;
  } else if (t[0] == '[') {
    p.kind = Kind::Section;
    const size_t close = t.find(']');
    p.name = Trim(
        std::string_view(t.data() + 1, (close == std::string_view::npos ? t.size() : close) - 1));
  } else if (size_t eq = t.find('='); eq != std::string_view::npos && eq > 0) {
    p.kind = Kind::Key;
    p.name = Trim(std::string_view(t.data(), eq));
    p.value = Trim(std::string_view(t.data() + eq + 1, t.size() - eq - 1));
    if (p.name.empty()) p.kind = Kind::Other;
  }
  return p;
}

std::string_view WithoutBom(std::string_view content) {
  if (content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  return content;
}

// The next line of `rest` (its text without the line ending, and the ending), taken off it.
// Both view the text, so that lines left as they were are joined again in one copy.
Line NextLine(std::string_view* rest) {
  const char* begin = rest->data();
  const char* end = begin + rest->size();
  const char* nl = static_cast<const char*>(std::memchr(begin, '\n', rest->size()));
  if (!nl) {
    *rest = {};
    return Line{std::string_view(begin, static_cast<size_t>(end - begin)), {}};
  }
  const bool crlf = nl > begin && nl[-1] == '\r';
  *rest = std::string_view(nl + 1, static_cast<size_t>(end - nl - 1));
  const char* eol = crlf ? nl - 1 : nl;
  return Line{std::string_view(begin, static_cast<size_t>(eol - begin)),
              std::string_view(eol, crlf ? 2 : 1)};
}

Profile Split(std::string_view content) {
  Profile prof;
  std::string_view rest = WithoutBom(content);
  if (rest.size() != content.size()) prof.bom = kBom;
  size_t lines = 1;
  for (const char *at = rest.data(), *end = at + rest.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))); ++at)
    ++lines;
  prof.lines.reserve(lines + kAdded);
  while (!rest.empty()) prof.lines.push_back(NextLine(&rest));
  return prof;
}

std::string Join(const Profile& prof) {
  size_t size = prof.bom.size();
  for (const Line& l : prof.lines) size += l.text.size() + l.eol.size();
  std::string out(size, '\0');
  char* to = out.data();
  // Pieces that lie next to each other where they are viewed (the lines of the text read, with
  // their endings) are copied in one.
  const char* run = nullptr;
  size_t length = 0;
  auto piece = [&](std::string_view s) {
    if (s.empty()) return;
    if (s.data() == run + length) {
      length += s.size();
      return;
    }
    if (length) std::memcpy(to, run, length);
    to += length;
    run = s.data();
    length = s.size();
  };
  piece(prof.bom);
  for (const Line& l : prof.lines) {
    piece(l.text);
    piece(l.eol);
  }
  if (length) std::memcpy(to, run, length);
  return out;
}

// Takes `rest` (which starts a line) up to the next line that opens a section, a '[' after
// blanks; false, and `rest` emptied, when no line does. The lines passed over are not looked at
// one by one: only where a '[' stands.
bool SkipToHeader(std::string_view* rest) {
  const char* begin = rest->data();
  const char* end = begin + rest->size();
  for (const char* at = begin;
       (at = static_cast<const char*>(std::memchr(at, '[', static_cast<size_t>(end - at)))); ++at) {
    const char* start = at;
    while (start > begin && (start[-1] == ' ' || start[-1] == '\t')) --start;
    if (start == begin || start[-1] == '\n') {
      *rest = std::string_view(start, static_cast<size_t>(end - start));
      return true;
    }
  }
  *rest = {};
  return false;
}

// Calls `each` with every key line of the sections named `section`, in the file's order, until
// it returns false. The lines are looked at where they are, nothing copied, and the lines
// outside those sections only as far as finding the next that opens a section.
template <typename Each>
void ForEachKey(std::string_view text, std::string_view section, const Each& each) {
  std::string_view rest = WithoutBom(text);
  bool inSection = false;
  while (!rest.empty()) {
    if (!inSection && !SkipToHeader(&rest)) return;
    const std::string_view line = NextLine(&rest).text;
    size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
    if (first == line.size()) continue;
    if (line[first] == '[') {
      inSection = ascii::EqualNoCase(ParseLine(line).name, section);
    } else if (inSection) {
      Parsed p = ParseLine(line);
      if (p.kind == Kind::Key && !each(p)) return;
    }
  }
}

// A signed decimal prefix (leading blanks, sign, digits) of `value`, its low 32 bits; `def`
// when it has no digits.
int IntPrefix(std::string_view value, int def) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return def;
  // Unsigned arithmetic wraps, so an overlong number keeps its low 32 bits without overflow.
  std::uint32_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10u + static_cast<std::uint32_t>(value[i] - '0');
  }
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

// The sections of one name in a profile: each from its header line to the next header (or the
// end), in the file's order.
struct Span {
  size_t begin = 0;  // the header
  size_t end = 0;    // one past its last line
};
using Spans = std::vector<Span>;

// Whether a line opens a section: a '[' after blanks.
bool IsHeader(std::string_view line) {
  size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
  return first < line.size() && line[first] == '[';
}

Spans SpansOf(const Profile& prof, std::string_view section) {
  Spans spans;
  bool open = false;
  for (size_t i = 0; i < prof.lines.size(); ++i) {
    if (!IsHeader(prof.lines[i].text)) continue;
    if (open) spans.back().end = i;
    open = ascii::EqualNoCase(ParseLine(prof.lines[i].text).name, section);
    if (open) spans.push_back(Span{i, prof.lines.size()});
  }
  return spans;
}

// The sections of one name in a profile, looked at once for all the keys set in them: where
// each key is set, in the file's order (the first line of a name, in the first of the sections
// that has it, holds its value), and where a new key goes in the first section (after its last
// line that is not blank or a comment, as trailing comments usually introduce the next section,
// else right after its header). Only the lines of those sections are looked at.
struct Section {
  Spans spans;
  std::vector<std::pair<std::string_view, size_t>> keys;  // each key line: its name, its line
  long insert = -1;                                       // -1 when there is no such section

  long KeyLine(std::string_view key) const {
    for (const auto& [name, line] : keys)
      if (ascii::EqualNoCase(name, key)) return static_cast<long>(line);
    return -1;
  }
  // A line was inserted at `at`: the lines from there on moved down by one.
  void Inserted(size_t at) {
    for (Span& span : spans) {
      if (span.begin >= at) ++span.begin;
      if (span.end >= at) ++span.end;
    }
    for (auto& key : keys)
      if (key.second >= at) ++key.second;
  }
};

Section SectionOf(const Profile& prof, std::string_view name) {
  Section section;
  section.spans = SpansOf(prof, name);
  size_t lines = 0;
  for (const Span& span : section.spans) lines += span.end - span.begin;
  section.keys.reserve(lines + kAdded);
  for (size_t s = 0; s < section.spans.size(); ++s) {
    if (s == 0) section.insert = static_cast<long>(section.spans[0].begin) + 1;
    for (size_t i = section.spans[s].begin + 1; i < section.spans[s].end; ++i) {
      const Parsed p = ParseLine(prof.lines[i].text);
      if (p.kind == Kind::Key) section.keys.emplace_back(p.name, i);
      if (s == 0 && (p.kind == Kind::Key || p.kind == Kind::Other))
        section.insert = static_cast<long>(i) + 1;
    }
  }
  return section;
}

// The ending for lines we add: the file's own style, that of its first line that has one.
std::string_view Style(const Profile& prof) {
  for (const Line& l : prof.lines)
    if (!l.eol.empty()) return l.eol;
  return kLf;
}

// Inserts a line, and gives the line before it an ending where it had none. The lines are then
// what reading the joined text again would give, so that edits made one after another to one
// profile leave what the same edits made each to the text of the one before would.
void InsertLine(Profile& prof, size_t at, std::string text) {
  const std::string_view style = Style(prof);
  if (at > 0 && prof.lines[at - 1].eol.empty()) {
    Line& before = prof.lines[at - 1];
    // A carriage return at its end becomes part of its ending once a line feed follows.
    if (style == kLf && !before.text.empty() && before.text.back() == '\r') {
      before.text.remove_suffix(1);
      before.eol = kCrLf;
    } else {
      before.eol = style;
    }
  }
  prof.lines.insert(prof.lines.begin() + static_cast<long>(at),
                    Line{prof.Make(std::move(text)), style});
}

bool HasLineBreak(std::string_view s) {
  return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

}  // namespace

bool GetProfileStringFromText(std::string_view text, const char* section, const char* key,
                              std::string* value) {
  if (!section || !key) return false;
  const std::string_view k = Trim(key);
  bool found = false;
  ForEachKey(text, Trim(section), [&](const Parsed& p) {
    if (!ascii::EqualNoCase(p.name, k)) return true;
    *value = p.value;
    found = true;
    return false;
  });
  return found;
}

ProfileKeys GetProfileSectionFromText(std::string_view text, const char* section) {
  ProfileKeys keys;
  if (!section) return keys;
  ForEachKey(text, Trim(section), [&](const Parsed& p) {
    if (keys.empty()) keys.reserve(kAdded);  // a section of ours holds fewer keys than this
    keys.emplace_back(p.name, p.value);
    return true;
  });
  return keys;
}

bool GetProfileStringFromKeys(const ProfileKeys& keys, const char* key, std::string* value) {
  if (!key) return false;
  const std::string_view k = Trim(key);
  for (const auto& [name, v] : keys) {
    if (!ascii::EqualNoCase(name, k)) continue;
    *value = v;
    return true;
  }
  return false;
}

int GetProfileIntFromKeys(const ProfileKeys& keys, const char* key, int def) {
  std::string value;
  if (!GetProfileStringFromKeys(keys, key, &value)) return def;
  return IntPrefix(value, def);
}

int GetProfileIntFromText(std::string_view text, const char* section, const char* key, int def) {
  std::string value;
  if (!GetProfileStringFromText(text, section, key, &value)) return def;
  return IntPrefix(value, def);
}

namespace {

// The names and the value of a key to set, trimmed as the file keeps them; none when they
// would read back as something else, or break the line apart.
struct Setting {
  std::string_view section;
  std::string_view key;
  std::string_view value;
};
std::optional<Setting> Checked(const char* section, const char* key, const char* value) {
  if (!section || !key) return std::nullopt;
  const std::string_view sec = Trim(section);
  const std::string_view k = Trim(key);
  if (sec.empty() || sec.find(']') != std::string_view::npos || HasLineBreak(sec))
    return std::nullopt;
  if (k.empty() || k.find('=') != std::string_view::npos || HasLineBreak(k)) return std::nullopt;
  if (k[0] == '[' || k[0] == ';' || k[0] == '#') return std::nullopt;
  const std::string_view v = value ? Trim(value) : std::string_view{};
  if (HasLineBreak(v)) return std::nullopt;
  return Setting{sec, k, v};
}

// SetProfileStringInText on a profile split from the text, for a setting Checked gave (a null
// `value` removes the key). `found` is the section in `prof` (SectionOf), or none to be found
// here; it is kept up to date with the edit, so that many keys of one section are set on one
// look at its lines.
void SetInProfile(Profile& prof, const Setting& setting, const char* value,
                  std::optional<Section>* found) {
  const std::string_view sec = setting.section;
  const std::string_view k = setting.key;
  const std::string_view v = setting.value;
  if (!value) {
    // Every line of the key goes, in one pass: the lines kept move up over those dropped.
    bool inSection = false;
    size_t kept = 0;
    for (size_t i = 0; i < prof.lines.size(); ++i) {
      const Line line = prof.lines[i];
      if (inSection || IsHeader(line.text)) {
        const Parsed p = ParseLine(line.text);
        if (p.kind == Kind::Section) inSection = ascii::EqualNoCase(p.name, sec);
        if (inSection && p.kind == Kind::Key && ascii::EqualNoCase(p.name, k)) continue;
      }
      prof.lines[kept++] = line;
    }
    prof.lines.resize(kept);
    found->reset();
    return;
  }
  if (!*found) *found = SectionOf(prof, sec);
  Section& section = **found;
  if (const long key = section.KeyLine(k); key >= 0) {
    Line& line = prof.lines[static_cast<size_t>(key)];
    line.text = prof.Make(std::string(ParseLine(line.text).name) + "=" + std::string(v));
  } else if (section.insert >= 0) {
    // The new key is the section's last key line, so the next new one goes after it.
    const auto at = static_cast<size_t>(section.insert);
    InsertLine(prof, at, std::string(k) + "=" + std::string(v));
    section.Inserted(at);
    section.keys.emplace_back(prof.lines[at].text.substr(0, k.size()), at);
    section.insert = static_cast<long>(at) + 1;
  } else {
    found->reset();
    if (!prof.lines.empty() && ParseLine(prof.lines.back().text).kind != Kind::Blank) {
      InsertLine(prof, prof.lines.size(), "");
    }
    InsertLine(prof, prof.lines.size(), "[" + std::string(sec) + "]");
    InsertLine(prof, prof.lines.size(), std::string(k) + "=" + std::string(v));
  }
}

// The ending for lines added to a text whose lines (after a byte order mark) are `body`: that of
// its first line that has one, as Style gives it for the text's lines.
std::string_view StyleOf(std::string_view body) {
  const char* nl = static_cast<const char*>(std::memchr(body.data(), '\n', body.size()));
  return nl && nl > body.data() && nl[-1] == '\r' ? kCrLf : kLf;
}

// SetProfileStringInText for one setting straight on the text: its lines are looked at in one
// pass, outside the section only as far as finding its headers, and the text is copied once
// around the line changed, added or dropped. The bytes are those SetInProfile leaves in the
// text's lines, joined.
std::string SetInText(std::string_view text, const Setting& setting, bool remove) {
  const std::string_view body = WithoutBom(text);
  std::string_view rest = body;
  auto at = [&]() { return text.size() - rest.size(); };
  std::string out;
  if (remove) {
    out.reserve(text.size());
    bool inSection = false;
    size_t copied = 0;  // the text is copied up to here
    while (!rest.empty()) {
      if (!inSection && !SkipToHeader(&rest)) break;
      const size_t begin = at();
      const Parsed p = ParseLine(NextLine(&rest).text);
      if (p.kind == Kind::Section) inSection = ascii::EqualNoCase(p.name, setting.section);
      if (!inSection || p.kind != Kind::Key || !ascii::EqualNoCase(p.name, setting.key)) continue;
      out.append(text.substr(copied, begin - copied));
      copied = at();
    }
    out.append(text.substr(copied));
    return out;
  }
  const std::string_view style = StyleOf(body);
  const std::string line = std::string(setting.key) + "=" + std::string(setting.value);
  bool inSection = false;
  bool inFirst = false;     // in the first section of the name
  bool found = false;       // a section of the name was seen
  size_t insert = 0;        // a new key goes after this much of the text (in the first section)
  bool insertOpen = false;  // the line before it has no ending (it is the last line)
  while (!rest.empty()) {
    if (!inSection && !SkipToHeader(&rest)) break;
    const size_t begin = at();
    const Line l = NextLine(&rest);
    const Parsed p = ParseLine(l.text);
    if (p.kind == Kind::Section) {
      inSection = ascii::EqualNoCase(p.name, setting.section);
      inFirst = inSection && !found;
      if (inFirst) {
        insert = at();
        insertOpen = l.eol.empty();
      }
      found = found || inSection;
      continue;
    }
    if (p.kind == Kind::Key && ascii::EqualNoCase(p.name, setting.key)) {
      out.reserve(text.size() + line.size());
      out.append(text.substr(0, begin));
      out.append(p.name);
      out += '=';
      out.append(setting.value);
      out.append(text.substr(begin + l.text.size()));
      return out;
    }
    if (inFirst && (p.kind == Kind::Key || p.kind == Kind::Other)) {
      insert = at();
      insertOpen = l.eol.empty();
    }
  }
  out.reserve(text.size() + line.size() + setting.section.size() + 8);
  if (found) {
    // After the last line, which has no ending yet: it gets the text's (a carriage return at
    // its end and the line feed added make one CRLF ending).
    out.append(text.substr(0, insert));
    if (insertOpen) out.append(style);
    out.append(line);
    out.append(style);
    out.append(text.substr(insert));
    return out;
  }
  // A new section at the end, after a blank line, as InsertLine adds lines at the end of the
  // text's lines one after another: the ending of the text's first line that has one; when no
  // line has one yet, the first that gets one sets it.
  out.append(text);
  std::string_view current = style;
  bool open = !body.empty() && body.back() != '\n';  // the last line has no ending
  bool cr = open && body.back() == '\r';             // ... and ends in a carriage return
  bool ended = std::memchr(body.data(), '\n', body.size()) != nullptr;  // a line has one
  auto append = [&](std::string_view added) {
    const std::string_view s = current;
    if (open) {
      const bool crlf = s == kLf && cr;
      out.append(s);  // with the carriage return already there, the LF makes a CRLF
      if (!ended) current = crlf ? kCrLf : s;
      ended = true;
      open = false;
    }
    out.append(added);
    out.append(s);
    if (!ended) current = s;
    ended = true;
  };
  if (!body.empty()) {
    // The last line: after the last line feed, or before it when the text ends with one.
    size_t end = body.size();
    if (!open) --end;
    const void* nl = end ? memrchr(body.data(), '\n', end) : nullptr;
    const size_t start =
        nl ? static_cast<size_t>(static_cast<const char*>(nl) - body.data()) + 1 : 0;
    if (!Trim(body.substr(start, end - start)).empty()) append("");
  }
  append("[" + std::string(setting.section) + "]");
  append(line);
  return out;
}

}  // namespace

bool SetProfileStringInText(std::string* text, const char* section, const char* key,
                            const char* value) {
  // Refused before the text is looked at.
  const std::optional<Setting> setting = Checked(section, key, value);
  if (!setting) return false;
  std::string edited = SetInText(*text, *setting, !value);
  *text = std::move(edited);
  return true;
}

bool SetProfileStringsInText(std::string* text, const char* section,
                             const std::vector<std::pair<std::string, std::string>>& keys) {
  Profile prof = Split(*text);
  bool all = true;
  std::optional<Section> found;
  for (const auto& [key, value] : keys) {
    const std::optional<Setting> setting = Checked(section, key.c_str(), value.c_str());
    if (setting)
      SetInProfile(prof, *setting, value.c_str(), &found);
    else
      all = false;
  }
  std::string joined = Join(prof);
  *text = std::move(joined);
  return all;
}
