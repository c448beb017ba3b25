// The test main of every suite: Qt's offscreen platform, one application object for all tests,
// and settings, state and runtime directories of its own so no test touches the user's. A test
// during whose run a control was sent a message it does not know fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/control.h"
#include "platform/win.h"

namespace {

// Fails the test whose run reported an unknown message to a control. A test that sends one on
// purpose takes the report itself with platform::TakeUnknownReports.
class UnknownMessageCheck : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { platform::TakeUnknownReports(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (const std::uint64_t n = platform::TakeUnknownReports())
      ADD_FAILURE() << n << " unknown message(s) to a control were reported (see the log above)";
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string home =
      std::filesystem::temp_directory_path() / ("bexlor-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(home + "/config");
  std::filesystem::create_directories(home + "/state");
  std::filesystem::create_directories(home + "/runtime");
  std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
  PlatformInit(argc, argv);
  // Appended after the default printer, so it runs before the printer reports the test's end.
  ::testing::UnitTest::GetInstance()->listeners().Append(new UnknownMessageCheck);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
