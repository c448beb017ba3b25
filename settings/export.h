// The table for scripts and spreadsheets: the report's rows, totals and drive figures as JSON or
// CSV fields, read from the same table and totals as the text report.
#pragma once

#include <string>

// One JSON object: "drive", "rows" (name, size, percent, files, subdirectories, date, path),
// "totals" and the drive figures. Sizes and counts are integers; a date or path a row lacks is
// null. Names are the host's bytes: a text that is not valid UTF-8 has U+FFFD in place of each
// bad byte and its exact bytes in hexadecimal beside it ("name_hex", "path_hex").
std::string Format_Report_Json();

// RFC 4180: a header record, then one record per row ("row"), the totals ("totals", the row
// count in the name field as the text report has it) and the drive figures ("drive size",
// "free space", in the size field); CR LF line ends; a field with a comma, quote or line end is
// quoted. Names as in the JSON form, hexadecimal fields empty when the text is valid UTF-8.
std::string Format_Report_Csv();

// The UTF-8 text of `bytes`: each byte that does not belong to a valid sequence is U+FFFD.
// *valid tells whether nothing had to be replaced.
std::string Valid_Utf8(const std::string& bytes, bool* valid);
