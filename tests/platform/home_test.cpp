#include "platform/home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include "platform/faults.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Without HOME the account is looked up: one that does not answer (NSS asking a directory server
// that is down) leaves the home unknown after the bound, the next look at once while it still
// hangs, and the account's home is there once it answers.
TEST(UserHomeTest, AnAccountThatDoesNotAnswerLeavesTheHomeUnknown) {
  const char* saved = std::getenv("HOME");
  const std::optional<std::string> home = saved ? std::optional<std::string>(saved) : std::nullopt;
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw && pw->pw_dir && pw->pw_dir[0] == '/');
  const std::string account = pw->pw_dir;

  ::setenv("HOME", "relative/home", 1);  // not absolute: not taken
  platform::ForgetAccountHome();
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::Account, faults::kHang, 1, false, 60000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::UserHome(), "");
  EXPECT_LT(SecondsSince(start), 10.0);
  faults::SetBound(std::chrono::seconds(60));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::UserHome(), "");
  EXPECT_LT(SecondsSince(start), 10.0) << "waited again on a lookup that still hangs";
  faults::Clear();
  std::string found;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       found != account && std::chrono::steady_clock::now() < until;)
    if ((found = platform::UserHome()) != account) std::this_thread::yield();
  EXPECT_EQ(found, account);

  ::setenv("HOME", "/from/the/environment", 1);
  EXPECT_EQ(platform::UserHome(), "/from/the/environment");
  if (home)
    ::setenv("HOME", home->c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
