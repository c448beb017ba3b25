// Local dates of the listing reader against the C library's, in zones whose offsets and changes
// of offset do not fall on whole hours.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfs_detail.h"

namespace {

// The packed DOS date and time as localtime_r gives them; 0 and 0 outside 1980-2107.
void Expected(std::int64_t seconds, std::uint16_t* date, std::uint16_t* time) {
  *date = 0;
  *time = 0;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  const int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return;
  *date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool hadTz_ = false;
};

TEST_F(ZoneTest, DatesAsTheCLibraryGivesThemAcrossChangesOfOffset) {
  // Each zone on a year of its own: the reader keeps the offsets of the hours it has met, and
  // the program never changes its zone.
  struct Case {
    const char* zone;
    int year;
  } cases[] = {
      {"Europe/Berlin", 2031},        // whole hours, changes at 01:00 UTC
      {"Australia/Lord_Howe", 2033},  // +10:30, half an hour more in summer
      {"Asia/Kathmandu", 2035},       // +05:45
      {"America/St_Johns", 2037},     // -03:30, changes at local 02:00
      {"UTC", 1979},                  // the year before DOS dates begin, and into 1980
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    if (std::string(c.zone) != "UTC" &&
        std::system(("test -e /usr/share/zoneinfo/" + std::string(c.zone)).c_str()) != 0)
      continue;  // no zone database here
    setenv("TZ", c.zone, 1);
    tzset();
    std::tm start{};
    start.tm_year = c.year - 1900;
    start.tm_mon = 0;
    start.tm_mday = 1;
    const std::int64_t from = static_cast<std::int64_t>(timegm(&start));
    int mismatches = 0;
    // Steps of 997 s meet every minute of the hour and both sides of each change of offset;
    // a year and a day, from its first day.
    for (std::int64_t t = from; t < from + 366 * 86400 && mismatches < 5; t += 997) {
      std::uint16_t date, time, wantDate, wantTime;
      dos::detail::PackDosTime(t, &date, &time);
      Expected(t, &wantDate, &wantTime);
      if (date != wantDate || time != wantTime) {
        ++mismatches;
        ADD_FAILURE() << "at " << t << ": " << date << "/" << time << " instead of " << wantDate
                      << "/" << wantTime;
      }
    }
  }
}

}  // namespace

namespace {

// A stored name gives back its bytes and a NUL after them at every length up to the host's
// longest, where its length no longer fits the byte before it; blocks it fills keep theirs.
TEST(NameStoreTest, NamesComeBackWhole) {
  dos::detail::NameStore store;
  std::vector<std::string> names;
  for (std::size_t n : {1, 2, 254, 255, 300}) names.push_back(std::string(n, 'n'));
  for (int i = 0; i < 100; ++i) names.push_back("name " + std::to_string(i));  // a second block
  std::vector<dos::detail::HostName> got;
  for (const std::string& name : names) got.push_back(store.Add(name, 16));
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(std::string_view(got[i]), names[i]);
    EXPECT_EQ(got[i].size(), names[i].size());
    EXPECT_EQ(got[i].data()[names[i].size()], '\0');
  }
  EXPECT_EQ(std::string_view(dos::detail::HostName::Stored(dos::detail::kDotDotName)), "..");
  EXPECT_TRUE(dos::detail::HostName().empty());
  EXPECT_EQ(dos::detail::HostName().size(), 0u);
}

}  // namespace
