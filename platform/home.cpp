#include "platform/home.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/bounded.h"
#include "platform/faults.h"

namespace platform {

namespace {

// The account's home once a lookup has answered, kept for the run: it does not change.
struct Account {
  std::mutex m;
  bool known = false;
  std::string home;
  bounded::LanePtr lane = std::make_shared<bounded::Lane>();
};

Account& TheAccount() {
  static Account* account = new Account;  // a lookup left hanging may finish after exit began
  return *account;
}

// The account's home, empty when it has none that is absolute; nothing when the lookup failed
// (it is then tried again next time).
std::optional<std::string> LookUpHome() {
  if (faults::Check(faults::Call::Account) != 0) return std::nullopt;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (size_t{1} << 20))
    buffer.resize(buffer.size() * 2);
  if (rc != 0) return std::nullopt;
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') return std::string();
  return std::string(found->pw_dir);
}

}  // namespace

std::string UserHome() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  Account& a = TheAccount();
  {
    std::lock_guard<std::mutex> lock(a.m);
    if (a.known) return a.home;
  }
  std::optional<std::string> home = bounded::Run<std::string>(
      [&a] {
        std::optional<std::string> found = LookUpHome();
        if (!found) return std::string();
        std::lock_guard<std::mutex> lock(a.m);
        a.known = true;
        a.home = *found;
        return *found;
      },
      a.lane);
  return home ? *home : std::string();
}

void ForgetAccountHome() {
  Account& a = TheAccount();
  std::lock_guard<std::mutex> lock(a.m);
  a.known = false;
  a.home.clear();
}

}  // namespace platform
