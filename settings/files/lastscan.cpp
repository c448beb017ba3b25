/*
 * Turns one drive's scan into checksummed text in memory and back, touching no file itself.
 * Writing goes through a LastScanText in strict order: the header lines, then the rows, then the
 * closing line, which depends on all the text and the row count gathered before it;
 * Format_Last_Scan runs that same path in one call. Reading walks the lines through a fixed
 * sequence of states and checks each field with helpers that mirror the writing ones. Both
 * directions share the escaping, the 16-digit hexadecimal form and the hash, so a change to one
 * side must be matched on the other.
 */
#include "settings/files/lastscan.h"

#include <charconv>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace {

constexpr std::string_view kFirstLine = "Bexlor last scan 1";

// FNV-1a, 64 bits: a checksum against damage, not against an adversary (the file is the
// user's own and is only ever shown back to them).
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ull) {
  // Bytes are taken as unsigned, so a name's bytes from 0x80 up hash alike whether or not char is
  // signed. Passing an earlier result as `hash` continues it over further bytes.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string Hex16(std::uint64_t value) {
  // Sixteen digits and the terminator. The zero padding matters: End_Last_Scan overwrites exactly
  // 16 characters, and Parse_Last_Scan refuses another length.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Appends `text` to `out` with every control byte and '%' as "%XX".
void Append_Escaped(std::string& out, std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t plain = i;
    // Runs of plain bytes are copied in one piece. Bytes from 0x80 up count as plain, so UTF-8
    // names stay readable.
    while (plain < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c == 0x7F || c == '%') break;
      ++plain;
    }
    out.append(text.data() + i, plain - i);
    if (plain == text.size()) return;
    const unsigned char c = static_cast<unsigned char>(text[plain]);
    // A tab (0x09) becomes "%09" and '%' itself (0x25) becomes "%25".
    const char escaped[3] = {'%', kDigits[c >> 4], kDigits[c & 0x0F]};
    out.append(escaped, sizeof escaped);
    i = plain + 1;
  }
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Append_Escaped(out, text);
  return out;
}

void Append_Number(std::string& out, std::int64_t value) {
  // The longest value, the lowest 64-bit number, takes 20 characters, so to_chars cannot run out
  // of room.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inverse of Escape, and only of it: an escape of a byte that needs none, a lower-case
// digit, a raw control byte or a cut escape is damage.
bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c != '%') {
      *out += static_cast<char>(c);
      continue;
    }
    // Both digits must exist: in "%09" the last index is 2 and passes, while "%0" ends too early.
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    const unsigned char byte = static_cast<unsigned char>(hi * 16 + lo);
    if (!(byte < 0x20 || byte == 0x7F || byte == '%')) return false;
    *out += static_cast<char>(byte);
    i += 2;
  }
  return true;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    // Even an empty line yields one empty field, so callers may read f[0] unchecked. The fields
    // are views into the caller's text and must not outlive it.
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// Plain decimal digits, no sign, no leading zero (but "0"), fitting 63 bits.
bool Number(std::string_view text, std::int64_t* value) {
  // The largest 63-bit number has 19 digits; a 19-digit text above it, such as
  // 9999999999999999999, is caught by from_chars as out of range.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// Checks the form, not the calendar; empty stands for a row without a date.
bool Date(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[static_cast<std::size_t>(i)] < '0' || text[static_cast<std::size_t>(i)] > '9')
      return false;
  }
  return true;
}

bool Absolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

}  // namespace

std::string Last_Scan_File_Name(const std::string& hostDir, std::uint64_t fsId) {
  const std::string id = Hex16(fsId);
  // The directory's hash seeds the identity's. The length + 1 takes in the string's terminating
  // zero as a separator; hashing without it would give other names, and files already stored would
  // no longer be found.
  return Hex16(Fnv1a(id, Fnv1a(std::string_view(hostDir.data(), hostDir.size() + 1)))) + ".scan";
}

LastScanText Begin_Last_Scan(const LastScan& header) {
  LastScanText out;
  out.text = std::string(kFirstLine) + "\n";
  out.text += "drive\t" + Escape(header.hostDir) + "\t";
  // An offset, not a pointer, because the text may move in memory as rows are appended.
  out.idAt = out.text.size();
  out.text += Hex16(header.fsId) + "\n";
  out.text += "time\t" + std::to_string(header.time) + "\n";
  out.text +=
      "figures\t" + std::to_string(header.capacity) + "\t" + std::to_string(header.free) + "\n";
  return out;
}

void Add_Last_Scan_Row(LastScanText* out, const LastScanRow& r) {
  // Appended in place: a table of 100,000 rows makes its text without a string of each row's.
  std::string& text = out->text;
  text += "row\t";
  Append_Number(text, r.size);
  text += '\t';
  Append_Number(text, r.files);
  text += '\t';
  Append_Number(text, r.subdirs);
  text += '\t';
  // Written unescaped, so the date must already have the form Date accepts, or the whole text is
  // refused when read back.
  text += r.date;
  text += '\t';
  Append_Escaped(text, r.name);
  text += '\t';
  Append_Escaped(text, r.hostDir);
  text += '\n';
  ++out->rows;
}

std::string End_Last_Scan(LastScanText out, std::uint64_t fsId) {
  // The identity goes in before the checksum is taken, since the checksum covers it too.
  out.text.replace(out.idAt, 16, Hex16(fsId));
  // The hash is computed before the append, so it covers everything up to this line but nothing of
  // it.
  out.text += "end\t" + std::to_string(out.rows) + "\t" + Hex16(Fnv1a(out.text)) + "\n";
  // A member is not moved implicitly on return; without std::move the whole text would be copied.
  return std::move(out.text);
}

std::string Format_Last_Scan(const LastScan& scan) {
  LastScanText out = Begin_Last_Scan(scan);
  for (const LastScanRow& r : scan.rows) Add_Last_Scan_Row(&out, r);
  return End_Last_Scan(std::move(out), scan.fsId);
}

bool Parse_Last_Scan(std::string_view text, LastScan* scan) {
  *scan = LastScan{};
  // Filled separately and handed over only at the end, so no failure leaves a half-read scan in
  // *scan.
  LastScan read;
  std::unordered_set<std::string> seen;
  enum class Expect { First, Drive, Time, Figures, Rows, Done } expect = Expect::First;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) return false;  // cut short
    const std::string_view line = text.substr(at, newline - at);
    const std::size_t lineStart = at;
    at = newline + 1;
    if (expect == Expect::Done) return false;  // text after the end
    if (expect == Expect::First) {
      if (line != kFirstLine) return false;
      expect = Expect::Drive;
      continue;
    }
    const std::vector<std::string_view> f = Fields(line);
    if (expect == Expect::Drive) {
      if (f.size() != 3 || f[0] != "drive" || f[2].size() != 16) return false;
      if (!Unescape(f[1], &read.hostDir) || !Absolute(read.hostDir)) return false;
      const auto [end, error] =
          std::from_chars(f[2].data(), f[2].data() + f[2].size(), read.fsId, 16);
      if (error != std::errc() || end != f[2].data() + f[2].size()) return false;
      if (Hex16(read.fsId) != f[2]) return false;  // lower-case digits only
      expect = Expect::Time;
    } else if (expect == Expect::Time) {
      if (f.size() != 2 || f[0] != "time" || !Number(f[1], &read.time)) return false;
      expect = Expect::Figures;
    } else if (expect == Expect::Figures) {
      if (f.size() != 3 || f[0] != "figures" || !Number(f[1], &read.capacity) ||
          !Number(f[2], &read.free)) {
        return false;
      }
      expect = Expect::Rows;
    } else if (f[0] == "row") {
      LastScanRow r;
      // The field count is tested first, which makes the indexes up to 6 valid.
      if (f.size() != 7 || !Number(f[1], &r.size) || !Number(f[2], &r.files) ||
          !Number(f[3], &r.subdirs) || !Date(f[4]) || !Unescape(f[5], &r.name) ||
          !Unescape(f[6], &r.hostDir) || r.name.empty() || !Absolute(r.hostDir)) {
        return false;
      }
      r.date = std::string(f[4]);
      // The set keeps its own copy of the path, so the row can be moved away next.
      if (!seen.insert(r.hostDir).second) return false;
      read.rows.push_back(std::move(r));
    } else {
      std::int64_t count = 0;
      if (f.size() != 3 || f[0] != "end" || !Number(f[1], &count)) return false;
      if (static_cast<std::uint64_t>(count) != read.rows.size()) return false;
      // Hashes the text up to the start of this line, the same span End_Last_Scan hashed.
      if (f[2] != Hex16(Fnv1a(text.substr(0, lineStart)))) return false;
      expect = Expect::Done;
    }
  }
  // Reached without Done when the text is empty or stops at a line's end before the closing line.
  if (expect != Expect::Done) return false;
  *scan = std::move(read);
  return true;
}
