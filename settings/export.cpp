/*
 * Turns the results table, its totals and the disk figures into one JSON or CSV text, returned as
 * a string. Both formats take their rows from Report_Rows and the rest from the scan state. Names
 * and paths may hold bytes that are not UTF-8, so they pass through Valid_Utf8, and where it had
 * to replace something the original bytes are written beside the text in hex.
 */
#include "settings/export.h"

#include <cstdio>
#include <string>
#include <vector>

#include "disk/figures/diskfig.h"
#include "platform/dosfs.h"
#include "platform/utf8.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "settings/report.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type keeps bytes from 0x80 up positive, so both halves index the digit table:
  // 0xE9 gives "e9".
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Expects valid UTF-8: bytes from 0x80 up are copied unchanged, so a bad sequence would end up in
// the output.
std::string Json_String(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// "key": "text", and "key_hex": "..." beside it when the bytes are not valid UTF-8.
std::string Json_Name(const std::string& key, const std::string& bytes) {
  bool valid = true;
  std::string field = "\"" + key + "\": " + Json_String(Valid_Utf8(bytes, &valid));
  if (!valid) field += ", \"" + key + "_hex\": \"" + Hex(bytes) + "\"";
  return field;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
std::string Csv_Field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Drive_Name() {
  // Keeps "C:" of "C:\"; before a table directory is set the name is empty.
  return szTableDir.size() >= 2 ? szTableDir.substr(0, 2) : std::string();
}

// The host directory a row stands for; empty for the free-space and "[..]" rows.
const std::string& Row_Path(const Spreadsheet& r) {
  return r.hostDir;
}

}  // namespace

std::string Valid_Utf8(const std::string& bytes, bool* valid) {
  std::string out;
  out.reserve(bytes.size());
  *valid = true;
  for (size_t i = 0; i < bytes.size();) {
    // A length of 0 marks a byte that starts no valid sequence. It alone is replaced by U+FFFD and
    // the scan resumes at the next byte, so two bad bytes in a row give two replacement
    // characters.
    const size_t n = platform::Utf8SequenceAt(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      *valid = false;
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

std::string Format_Report_Json() {
  std::string out = "{\n  \"drive\": " + Json_String(Drive_Name()) + ",\n  \"rows\": [";
  const std::vector<Spreadsheet> rows = Report_Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Spreadsheet& r = rows[i];
    out += i ? ",\n    {" : "\n    {";
    out += Json_Name("name", r.szColDirName);
    out += ", \"size\": " + std::to_string(r.nColDirSize);
    out += ", \"percent\": " + std::to_string(r.nColPercent);
    out += ", \"files\": " + std::to_string(r.nColDirTotalFiles);
    out += ", \"subdirectories\": " + std::to_string(r.nColSubdirTotal);
    out += ", \"date\": " + (r.szColDate.empty() ? std::string("null") : Json_String(r.szColDate));
    out += ", " +
           (Row_Path(r).empty() ? std::string("\"path\": null") : Json_Name("path", Row_Path(r)));
    out += "}";
  }
  // Without rows the bracket closes at once, giving "rows": [].
  out += rows.empty() ? "],\n" : "\n  ],\n";
  out += "  \"totals\": {\"rows\": " + std::to_string(nTotDir) +
         ", \"size\": " + std::to_string(lTotSize) + ", \"files\": " + std::to_string(lTotFiles) +
         ", \"subdirectories\": " + std::to_string(nTotSubdirs) + "},\n";
  // The directories the walk did not enter because the settings exclude them.
  const std::vector<std::string>& excluded = Walk_Excluded();
  // The list belongs to the walker, which clears it when the next walk begins, so it is read here
  // and not kept.
  out += "  \"excluded\": [";
  for (size_t i = 0; i < excluded.size(); ++i)
    out += (i ? ", {" : "{") + Json_Name("path", excluded[i]) + "}";
  out += "],\n";
  out += "  \"drive_size\": " + std::to_string(lActualDiskSize) + ",\n";
  out += "  \"free_space\": " + std::to_string(lDiskFree) + "\n}\n";
  return out;
}

std::string Format_Report_Csv() {
  std::string out = "record,name,size,percent,files,subdirectories,date,path,name_hex,path_hex\r\n";
  for (const Spreadsheet& r : Report_Rows()) {
    bool nameValid = true, pathValid = true;
    const std::string name = Valid_Utf8(r.szColDirName, &nameValid);
    const std::string path = Valid_Utf8(Row_Path(r), &pathValid);
    // Ten fields in the header's order. The date needs no quoting, being digits and dashes or
    // empty, and the hex comes from the row's own bytes, not from the repaired text.
    out += "row," + Csv_Field(name) + "," + std::to_string(r.nColDirSize) + "," +
           std::to_string(r.nColPercent) + "," + std::to_string(r.nColDirTotalFiles) + "," +
           std::to_string(r.nColSubdirTotal) + "," + r.szColDate + "," + Csv_Field(path) + "," +
           (nameValid ? "" : Hex(r.szColDirName)) + "," + (pathValid ? "" : Hex(Row_Path(r))) +
           "\r\n";
  }
  // The name column carries the number of rows here, and the empty fields keep this record and the
  // two below at ten columns.
  out += "totals," + std::to_string(nTotDir) + "," + std::to_string(lTotSize) + ",," +
         std::to_string(lTotFiles) + "," + std::to_string(nTotSubdirs) + ",,,,\r\n";
  out += "drive size,," + std::to_string(lActualDiskSize) + ",,,,,,,\r\n";
  out += "free space,," + std::to_string(lDiskFree) + ",,,,,,,\r\n";
  return out;
}
