#include "shell/headless.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dosfs.h"
#include "platform/safewrite.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "scan/changes.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "settings/export.h"
#include "settings/report.h"
#include "shell/bexlor.h"
#include "shell/statusli.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;          // Ctrl+C arrived
bool g_progress = false;                               // standard error is a terminal
std::chrono::steady_clock::time_point g_lastProgress;  // when the progress line was last written

void On_Interrupt(int) {
  g_interrupted = 1;
}

// The first Ctrl+C stops the walk; a second one ends the process at once.
void Catch_Interrupt() {
  struct sigaction action = {};
  action.sa_handler = On_Interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
}

void Error(const std::string& text) {
  std::fprintf(stderr, "bexlor: %s\n", text.c_str());
}

void Clear_Progress() {
  if (g_progress) std::fputs("\r\033[K", stderr);
}

// Called as the walk enters each directory: a stop asked for with Ctrl+C ends the walk as a
// stop does, without its box; on a terminal the counts so far, about ten times a second.
void On_Walk_Enter(const std::string&) {
  if (g_interrupted) Scanning_In_Progress = 0;
  if (!g_progress) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - g_lastProgress < std::chrono::milliseconds(100)) return;
  g_lastProgress = now;
  std::fprintf(stderr, "\r%lld directories, %lld files\033[K",
               static_cast<long long>(lTotalDiskDirectories + nTotalSubDir),
               static_cast<long long>(lTotalDiskFiles + nCount));
  std::fflush(stderr);
}

// Called while the walk waits on a drive that may not answer: a Ctrl+C stops it there too,
// without waiting for the step's bound.
void On_Walk_Wait() {
  if (g_interrupted) Scanning_In_Progress = 0;
}

// The letter a DIR is scanned under: B:, else the first one the drive table leaves free.
char Free_Letter() {
  if (!dos::DriveExists('B' - 'A')) return 'B';
  for (int n = 0; n < 26; ++n)
    if (!dos::DriveExists(n)) return static_cast<char>('A' + n);
  return 0;
}

// Makes the drive to scan the one szDrivebuf names; false (said on standard error) when it
// cannot be.
bool Choose_Drive(const Command_Line& line) {
  int drive = dos::getdisk();
  if (!line.dir.empty()) {
    struct stat st;
    if (::stat(line.dir.c_str(), &st) != 0) {
      Error(line.dir + ": " + std::strerror(errno));
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      Error(line.dir + ": " + std::strerror(ENOTDIR));
      return false;
    }
    const char letter = line.letter ? line.letter : Free_Letter();
    if (!letter) {
      Error("no drive letter is free for " + line.dir + "; name one with --letter");
      return false;
    }
    if (!dos::MapDrive(letter, line.dir)) {
      Error("Cannot enter " + line.dir);
      return false;
    }
    drive = letter - 'A';
  } else if (line.drive) {
    drive = line.drive - 'A';
    if (!dos::DriveExists(drive)) {
      Error(std::string("no drive ") + line.drive + ":");
      return false;
    }
  }
  szDrivebuf = Drive_Entry(drive);
  // The Scan command enters the drive's root the same way and leaves the table empty if it
  // cannot; here that is said before anything is scanned.
  const std::string root = Drive_Root(drive);
  if (dos::setdisk(drive), dos::getdisk() != drive || dos::chdir("\\") != 0) {
    Error("Cannot enter " + root + (line.dir.empty() ? "" : " (" + line.dir + ")"));
    return false;
  }
  return true;
}

std::string Status_Text() {
  const HVIEW status = VWGETVIEW(hMainStatus);
  return GetWindowText(VWGETFIELDWINDOW(status, IDS_STATUSTEXT));
}

bool Write_Standard_Output(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error(std::string("Unable to write standard output: ") + std::strerror(errno));
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int Run_Report(const Command_Line& line) {
  Catch_Interrupt();
  g_progress = ::isatty(STDERR_FILENO) == 1;
  // Nothing may wait for a user: a box the program would show is said on standard error.
  testseam::SetMessageBoxHook([](const std::string& text, const std::string& caption, UINT) {
    Error(caption + ": " + text);
    return IDOK;
  });
  const HWND window = Create_Main_Window(1);
  if (!window) {
    Error("Unable to create the main view");
    return 1;
  }
  hWndMain = window;
  Keep_Scans = false;    // no file but the report is written
  KillTimer(window, 1);  // "Scan on startup" is the window's; this run scans once, now
  if (!Choose_Drive(line)) return 1;
  if (line.threads > 0) dos::SetWalkThreads(line.threads);

  Walk_Enter_Hook = On_Walk_Enter;
  Walk_Wait_Hook = On_Walk_Wait;
  SendMessage(window, WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
  Walk_Enter_Hook = nullptr;
  Walk_Wait_Hook = nullptr;
  Clear_Progress();
  if (g_interrupted) {
    Error("stopped; nothing written");
    return 130;
  }
  if (Status_Text() != "Scan Complete") {
    Error(Status_Text().empty() ? std::string("the scan did not run") : Status_Text());
    return 1;
  }
  // What the window's status line and tooltip name, said here: the report leaves it out, as the
  // table does.
  for (const std::string& where : Walk_Not_Answering()) Error(where + ": not counted");
  // A walk that gave up where ".." no longer led back (a directory moved under it) holds only
  // what it counted up to there: the report is written, and its status says it is not whole.
  const bool gaveUp = NotCompleteScan != 0;
  if (gaveUp)
    Error("a directory moved during the scan; the report holds what was counted up to there");

  VWUPDATEAPP(hViewMainView);
  std::string text;
  switch (line.format) {
    case Report_Format::Text:
      text = Report_Text(hViewMainView);
      break;
    case Report_Format::Json:
      text = Format_Report_Json();
      break;
    case Report_Format::Csv:
      text = Format_Report_Csv();
      break;
  }
  const int written = gaveUp ? 3 : 0;
  if (line.output.empty()) return Write_Standard_Output(text) ? written : 1;
  std::string reason;
  if (!SafeWriteFile(line.output, text, &reason)) {
    Error("Unable to write " + line.output + ": " + reason);
    return 1;
  }
  return written;
}
