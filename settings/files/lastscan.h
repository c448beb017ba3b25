// The last full scan of a drive, kept between runs for "Changes Since Last Scan": one small
// text file per drive, named after the drive's host directory and its file system's identity
// (letters move between starts; the file follows the directory). Rows are known by their host
// directory, not by their DOS name.
//
// The file is a list of lines of tab-separated fields: a first line naming the format, the
// drive, the time of the scan, the drive's figures, one line per row, and a last line with the
// row count and a checksum of everything before it. Names and paths are written with every
// control byte, tab and '%' as "%XX", so any name keeps to its one field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct LastScanRow {
  std::string name;     // the row's DOS name as shown then ("X:\DIR\*.*")
  std::string hostDir;  // the host directory it stood for
  std::int64_t size = 0;
  std::int64_t files = 0;
  std::int64_t subdirs = 0;
  std::string date;  // "YYYY-MM-DD" or empty
};

struct LastScan {
  std::string hostDir;     // the drive's resolved host directory
  std::uint64_t fsId = 0;  // its file system's identity
  std::int64_t time = 0;   // of the scan's end, seconds since 1970 (UTC)
  std::int64_t capacity = 0;
  std::int64_t free = 0;
  std::vector<LastScanRow> rows;  // the top-level rows but "free space", in the table's order
};

// The file's name in the state directory for a drive: a hash of its host directory and file
// system identity, in hex, and ".scan".
std::string Last_Scan_File_Name(const std::string& hostDir, std::uint64_t fsId);

std::string Format_Last_Scan(const LastScan& scan);

// The file's text written a row at a time, for a table too long to be held twice: Begin takes
// the header's fields (its rows are ignored) and leaves room for the file system's identity,
// which End fills in, once it is known, before it adds the last line. Begin, Add for each row
// and End give exactly Format_Last_Scan's text.
struct LastScanText {
  std::string text;
  std::size_t idAt = 0;  // where the identity's 16 digits stand
  std::size_t rows = 0;
};
LastScanText Begin_Last_Scan(const LastScan& header);
void Add_Last_Scan_Row(LastScanText* out, const LastScanRow& row);
std::string End_Last_Scan(LastScanText out, std::uint64_t fsId);

// Reads a file's text back. False, with *scan left empty, for anything that is not whole and
// exactly as written: a wrong first line, a field missing or too many, a number that is not
// plain decimal or does not fit, a date of another form, a path that is not absolute, a row
// met twice, a bad escape, a row count or checksum that does not match, text after the end.
bool Parse_Last_Scan(std::string_view text, LastScan* scan);
