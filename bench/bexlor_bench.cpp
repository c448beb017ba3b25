// Times the real Scan command (walker, row production, message draining, grid) over a directory
// mapped as a drive, offscreen, and prints one JSON line.
//   bexlor-bench [--threads N] [--stop-after MS] [--window] DIR
// --window runs the same scan in the main window shown on the display in DISPLAY (an X server
// such as Xvfb), and the time includes painting what the scan left on screen.
// --stop-after clicks Stop MS milliseconds into the walk and reports how long it took from the
// click to the "Scanning stopped" box ("stop_ms") and to the walk's return ("stop_return_ms").
// "walker_cpu_s" is the processor time of the walk's own thread, which
// other work on the machine changes much less than the wall time. In a window, "paint_ms" and
// "paint_cpu_ms" are the wall and processor time the window's thread spent painting, during the
// walk and at its end, "frames" how many paints that was, and "shown_ms" the time from the
// walk's return to its end on screen.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <sys/resource.h>
#include <time.h>

#include "peak.h"
#include "platform/bounded.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "platform/win.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "shell/bexlor.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Clock::time_point g_walkStart;
Clock::time_point g_stopDue;
Clock::time_point g_boxShown;
long g_stopAfterMs = -1;
bool g_stopSent = false;

// The paints of the program's windows: a window's update request is delivered from here and
// timed, on the wall clock and on the thread's processor clock.
class PaintTimer : public QObject {
 public:
  int frames = 0;
  double wallMs = 0;
  double cpuMs = 0;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints_;
    if (e->type() != QEvent::UpdateRequest || !obj->isWidgetType() || delivering_) return false;
    const int paintsBefore = paints_;
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    delivering_ = true;
    QCoreApplication::sendEvent(obj, e);
    delivering_ = false;
    // A request the frame pacing holds back paints nothing.
    if (paints_ == paintsBefore) return true;
    ++frames;
    wallMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    cpuMs += (ThreadCpuSeconds() - cpuStart) * 1000;
    return true;
  }

 private:
  bool delivering_ = false;
  int paints_ = 0;
};

// Presses Stop as a person would: a click that arrives MS milliseconds into the scan, among the
// window's other events, wherever the walk is then.
void Stop_When_Due() {
  if (g_stopAfterMs < 0) return;
  g_stopDue = g_walkStart + std::chrono::milliseconds(g_stopAfterMs);
  QTimer::singleShot(static_cast<int>(g_stopAfterMs), [] {
    if (!Scanning_In_Progress) return;
    g_stopSent = true;
    SendMessage(hWndMain, WM_COMMAND, IDC_EXIT, MAKELPARAM(GetDlgItem(hWndMain, IDC_EXIT), 0));
  });
}

int Usage() {
  std::fprintf(stderr, "usage: bexlor-bench [--threads N] [--stop-after MS] [--window] DIR\n");
  return 2;
}

// Whether a top-level window of the program is on screen.
bool Window_Exposed() {
  for (const QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->isExposed()) return true;
  }
  return false;
}

// Shows the main window and lets the toolkit settle until it has been painted once, so the scan
// starts in a window a person would be looking at. False when nothing showed within 10 s.
bool Show_Main_Window() {
  hWndMain = VWSHOWVIEW(hViewMainView);
  if (!hWndMain) return false;
  QElapsedTimer clock;
  clock.start();
  while (!Window_Exposed()) {
    if (clock.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  // The first paint and whatever the window manager sends after mapping.
  const qint64 exposed = clock.elapsed();
  while (clock.elapsed() - exposed < 300)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  const char* dir = nullptr;
  bool window = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--stop-after") && i + 1 < argc) {
      g_stopAfterMs = std::atol(argv[++i]);
    } else if (!std::strcmp(argv[i], "--window")) {
      window = true;
    } else if (argv[i][0] == '-') {
      return Usage();
    } else {
      dir = argv[i];
    }
  }
  if (!dir) return Usage();
  if (window) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      std::fprintf(stderr, "bexlor-bench: --window needs a display in DISPLAY (e.g. Xvfb)\n");
      return 1;
    }
    // A real window even where the caller chose the offscreen platform for the other runs.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  const HINSTANCE inst = PlatformInit(argc, argv);
  testseam::SetMessageBoxHook([](const std::string&, const std::string&, UINT) {
    g_boxShown = Clock::now();
    return IDOK;
  });
  testseam::SetBeepHook([](UINT) {});
  hWndMain = Create_Main_Window(inst);
  if (!hWndMain) {
    std::fprintf(stderr, "bexlor-bench: the main window could not be created\n");
    return 1;
  }
  if (window && !Show_Main_Window()) {
    std::fprintf(stderr, "bexlor-bench: the main window did not show on %s\n",
                 std::getenv("DISPLAY"));
    return 1;
  }
  if (threads > 0) dos::SetWalkThreads(threads);
  if (!dos::MapDrive('B', dir)) {
    std::fprintf(stderr, "bexlor-bench: %s is not a directory\n", dir);
    return 1;
  }
  szDrivebuf = "[-b-]";
  PaintTimer paints;
  if (window) qApp->installEventFilter(&paints);
  const double walkerCpuStart = ThreadCpuSeconds();
  g_walkStart = Clock::now();
  Stop_When_Due();
  SendMessage(hWndMain, WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
  const Clock::time_point walked = Clock::now();
  // In a window the scan is over for its user once the screen shows its end: what is due is
  // handled, and what changed since the last frame is painted now (a paint still waiting for
  // its frame would come later).
  if (window) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      QEvent paint(QEvent::UpdateRequest);
      QCoreApplication::sendEvent(w, &paint);
    }
  }
  const Clock::time_point end = Clock::now();
  // The walk's own thread, whatever else the machine runs: what the walk costs it in itself.
  const double walkerCpu = ThreadCpuSeconds() - walkerCpuStart;

  std::int64_t bytes = 0, files = 0, dirs = 0, rows = 0;
  Spreadsheet record;
  DTForEachRow(hDataTbl, record, [&] {
    ++rows;
    if (record.szColDirName == "free space") return;
    bytes += record.nColDirSize;
    files += record.nColDirTotalFiles;
  });
  dirs = nTotSubdirs;
  const double seconds = std::chrono::duration<double>(end - g_walkStart).count();
  std::printf(
      "{\"files\": %lld, \"dirs\": %lld, \"bytes\": %lld, \"rows\": %lld, \"seconds\": %.4f, "
      "\"max_rss_kb\": %ld, \"walker_cpu_s\": %.4f",
      static_cast<long long>(files), static_cast<long long>(dirs), static_cast<long long>(bytes),
      static_cast<long long>(rows), seconds, PeakKb(), walkerCpu);
  // The steps handed to a drive's worker (a network or FUSE drive's): a wake-up and a wait each.
  std::printf(", \"worker_hops\": %llu",
              static_cast<unsigned long long>(bounded::Worker::Handed()));
  if (window) {
    using Ms = std::chrono::duration<double, std::milli>;
    std::printf(
        ", \"window\": true, \"paint_ms\": %.2f, \"paint_cpu_ms\": %.2f, \"frames\": %d, "
        "\"shown_ms\": %.2f",
        paints.wallMs, paints.cpuMs, paints.frames, Ms(end - walked).count());
  }
  if (g_stopSent) {
    // From the click to the "Scanning stopped" box, and to the walk's return.
    using Ms = std::chrono::duration<double, std::milli>;
    std::printf(", \"stop_ms\": %.2f, \"stop_return_ms\": %.2f", Ms(g_boxShown - g_stopDue).count(),
                Ms(end - g_stopDue).count());
  }
  std::printf("}\n");
  return 0;
}
