// Private profile files (INI) over the user's settings directory: a file name without a
// directory ("BEXLOR.INI") lives in $XDG_CONFIG_HOME/bexlor/ (default ~/.config/bexlor/).
// Reading accepts CRLF and LF, a UTF-8 byte order mark, ';' and '#' comments, blank lines,
// sections and keys in any case, values with '=' in them, no final newline; of a key given twice
// the first counts. Every write replaces the file safely (safewrite.h) and keeps every other
// section, key, comment and line ending as it was. The file is read and written on a worker
// within the bound of calls that may wait on a server (faults::Bound): a settings file on a
// share that does not answer gives every read its default and refuses every write.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Copies the value (or `def` when the key is missing) into `buf`, at most size - 1 characters and
// a terminator; returns the number copied.
int GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf,
                            int size, const char* file);
// The value as a whole string (no size limit), `def` when missing.
std::string GetPrivateProfileStdString(const char* section, const char* key, const char* def,
                                       const char* file);
// The value as a signed decimal integer prefix (leading blanks, sign, digits), `def` when the key
// is missing or has no digits; the result is the value's low 32 bits.
int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file);
// Every key of the sections named `section`, with its value, in the file's order; of a key
// given twice the first (as the functions above read it).
std::vector<std::pair<std::string, std::string>> GetPrivateProfileSection(const char* section,
                                                                          const char* file);
// Sets the key (creating file, directory, section and key as needed); a null value removes the
// key. Returns non-zero on success; on failure the old file stays whole.
int WritePrivateProfileString(const char* section, const char* key, const char* value,
                              const char* file);
// Edits the file's text as a whole: `edit` is given the text (empty for a missing file) and
// changes it, or returns false to leave the file as it was. The file is then replaced once with
// the new text (in an open batch of the file, its copy). Returns non-zero on success; a file
// that could not be read is not edited, and on failure the old file stays whole.
int EditPrivateProfileText(const char* file, const std::function<bool(std::string*)>& edit);

// The same reading and writing on the text of a profile file held in memory (what the file
// functions do between reading the file and writing it back). GetProfileStringFromText: true
// and the value when the key is there. SetProfileStringInText: the text with the key set (a
// null value removes it), every other line kept byte for byte; false, and the text unchanged,
// for names and values that would not read back.
bool GetProfileStringFromText(std::string_view text, const char* section, const char* key,
                              std::string* value);
int GetProfileIntFromText(std::string_view text, const char* section, const char* key, int def);
// The keys of the sections named `section` in `text` with their values, in the file's order
// (viewing `text`): a reader of many keys of one section reads the text once, then each key
// from here as the functions above would have found it in the text.
using ProfileKeys = std::vector<std::pair<std::string_view, std::string_view>>;
ProfileKeys GetProfileSectionFromText(std::string_view text, const char* section);
bool GetProfileStringFromKeys(const ProfileKeys& keys, const char* key, std::string* value);
int GetProfileIntFromKeys(const ProfileKeys& keys, const char* key, int def);
bool SetProfileStringInText(std::string* text, const char* section, const char* key,
                            const char* value);
// The keys of one section set one after another (each as SetProfileStringInText would set it in
// the text the one before left), on one reading of the text. False when any was refused (it is
// then left out, the others set).
bool SetProfileStringsInText(std::string* text, const char* section,
                             const std::vector<std::pair<std::string, std::string>>& keys);

// A batch of the profile functions on one file, for one command of the program: while it lives,
// the file is read once, into memory, every read of it is served from that copy and every write
// made to it, and when it ends the file is replaced once with all of them, in their order (the
// lines as the writes one by one would have left them). A batch opened inside another of the
// same file joins it. Outside a batch each call reads (and writes) the file itself, so what is
// edited between two commands counts.
class ProfileBatch {
 public:
  explicit ProfileBatch(const char* file);
  ~ProfileBatch();
  ProfileBatch(const ProfileBatch&) = delete;
  ProfileBatch& operator=(const ProfileBatch&) = delete;

 private:
  bool owner_ = false;
  bool joined_ = false;
};

// Whether `file` is larger than a settings file can sensibly be (1 MB): such a file is neither
// read (every read gives its default) nor ever replaced.
bool ProfileTooLarge(const char* file);

// The full host path a profile file name resolves to.
std::string ProfilePath(const char* file);
