// The fault-injection seam of the file services and the file writers: a test makes the n-th call
// of a kind fail with an errno, or hang, to show what the program does then.
#pragma once

namespace faults {

enum class Call {
  OpenDir,  // opening a directory to enter or list it
  ReadDir,  // reading a directory's entries
  Stat,     // the status of one entry
  StatFs,   // a drive's figures
  Create,   // creating a file to write (settings, report)
  Write,    // writing to it
  Rename,   // replacing the target
  Read,     // reading a whole file (settings)
  Count
};

constexpr int kHang = -1;  // as `error`: the call blocks for `hangMs` then fails with EIO

// The call of kind `call` numbered `nth` from now (1 = the next one) fails with `error`; with
// `repeat` every call from then on fails.
void Inject(Call call, int error, int nth = 1, bool repeat = false, int hangMs = 5000);
void Clear();

// For the implementations: returns 0 to go on, or the errno the call must fail with (after
// hanging, for kHang).
int Check(Call call);

// For the implementations: whether any failure is waiting. Work done ahead on other threads
// stays off meanwhile, so that the n-th call is the same call on every run.
bool Armed();

}  // namespace faults
