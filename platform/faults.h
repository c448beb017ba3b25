// The fault-injection seam of the file services and the file writers: a test makes the n-th call
// of a kind fail with an errno, or hang, to show what the program does then. It also holds the
// bound of every call that may wait on a file system's server, so that a test of a call that
// does not answer need not wait the real two seconds.
#pragma once

#include <chrono>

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
  Resolve,  // resolving a drive's directory when the drive table is built
  Account,  // looking up the user's account (its home, where HOME is not set)
  Close,    // closing a directory descriptor
  Count
};

// As `error`: the call blocks until Release() or Clear(), or for `hangMs` at most, then fails
// with EIO. A call that hangs stands for one on a dead network share or a stopped FUSE server.
constexpr int kHang = -1;
// As `error`: the call blocks as kHang does, then goes on as if nothing had happened: a server
// that answers late.
constexpr int kStall = -2;

// The call of kind `call` numbered `nth` from now (1 = the next one) fails with `error`; with
// `repeat` every call from then on fails.
void Inject(Call call, int error, int nth = 1, bool repeat = false, int hangMs = 5000);
// Forgets every injection, lets every hanging call go on and puts the bound back to 2 s.
void Clear();
// Lets every call that hangs now go on (it fails with EIO); injections stay armed.
void Release();

// How long the window's thread waits for a call that may wait on a file system's server (a
// drive's figures, resolving a drive's directory, opening its root, the settings file) before it
// goes on without it: 2 s unless a test set another. The call itself is left to finish alone on
// its worker.
std::chrono::milliseconds Bound();
void SetBound(std::chrono::milliseconds bound);

// For the implementations: returns 0 to go on, or the errno the call must fail with (after
// hanging, for kHang).
int Check(Call call);

// How many calls hang now (kHang): a test waits for a call to be stuck before it acts.
int Hanging();

// For the implementations: whether any failure is waiting. Work done ahead on other threads
// stays off meanwhile, so that the n-th call is the same call on every run.
bool Armed();

}  // namespace faults
