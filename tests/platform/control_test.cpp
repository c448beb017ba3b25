#include "platform/control.h"

#include <gtest/gtest.h>

#include "platform/datatable.h"
#include "platform/hierlist.h"
#include "platform/percentbar.h"
#include "platform/view.h"
#include "platform/win.h"
#include "tests/platform/control_view.h"

#include <string>
#include <vector>

namespace {

// A grid of one text column whose record is a std::string.
void RegisterNameGrid() {
  DTConfig config;
  config.columns = {{"Name", "Name", DTType::Text, 10}};
  config.fromRecord = [](const void* record, std::vector<DTCell>& cells, std::string&) {
    cells.assign(1, DTCell{0, *static_cast<const std::string*>(record)});
  };
  config.toRecord = [](const std::vector<DTCell>& cells, const std::string&, void* record) {
    *static_cast<std::string*>(record) = cells.at(0).text;
  };
  DTRegisterConfig("control-test", std::move(config));
}

// Every built-in control reports a message it does not know, in every build, and answers it 0;
// a message it knows, the one it is told to ignore included, reports nothing.
TEST(ControlTest, UnknownMessagesAreReportedAndKnownOnesAreNot) {
  RegisterNameGrid();
  struct Case {
    const char* className;
    const char* text;
    UINT known;
  } cases[] = {
      {"DataTbl", "control-test", DT_SORTPREPARE},
      {"PICSHierList", "", HL_GETCOUNT},
      {"PICSPercentBar", "", PB_GETRANGE},
  };
  int number = 9301;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    ControlView cv;
    ASSERT_TRUE(cv.open(number++, 101, c.className, c.text, 200, 100, DEFVIEWPROC));
    platform::TakeUnknownReports();
    SendMessage(cv.control, c.known, 1, 1);
    EXPECT_EQ(platform::TakeUnknownReports(), 0u);
    for (UINT unknown : {1999u, 12u}) {  // one of the control range, one below it
      EXPECT_EQ(SendMessage(cv.control, unknown, 1, 1), 0);
      EXPECT_EQ(platform::TakeUnknownReports(), 1u) << unknown;
    }
  }
}

// A request with a flag the grid cannot read is reported too, and refused.
TEST(ControlTest, ARowReadWithAnUnknownFlagIsReportedAndRefused) {
  RegisterNameGrid();
  ControlView cv;
  ASSERT_TRUE(cv.open(9310, 101, "DataTbl", "control-test", 200, 100, DEFVIEWPROC));
  std::string record = "a";
  SendMessage(cv.control, DT_SETCURRENTCELL, 0, DT_APPENDROW);
  ASSERT_EQ(SendMessage(cv.control, DT_ADDROW, 0, reinterpret_cast<LPARAM>(&record)), 0);
  platform::TakeUnknownReports();
  EXPECT_EQ(SendMessage(cv.control, DT_GETROW, 7, reinterpret_cast<LPARAM>(&record)), 1);
  EXPECT_EQ(platform::TakeUnknownReports(), 1u);
}

// A grid whose field names a column configuration no one registered is reported too, and
// stands empty.
TEST(ControlTest, AGridWithoutItsConfigurationIsReported) {
  ControlView cv;
  platform::TakeUnknownReports();
  ASSERT_TRUE(cv.open(9311, 101, "DataTbl", "no-such-configuration", 200, 100, DEFVIEWPROC));
  EXPECT_EQ(platform::TakeUnknownReports(), 1u);
  EXPECT_EQ(SendMessage(cv.control, DT_GETNUMROWS, 0, 0), 0);
}

}  // namespace
