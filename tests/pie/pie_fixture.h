// A results table for the pie tests: a hidden view holding the real grid with the program's row
// configuration, installed as hDataTbl, and the settings file removed so every window opens at
// its template rectangle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "pie/pieg.h"
#include "platform/datatable.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "platform/win.h"
#include "scan/scanstate.h"
#include "shell/bexlor.h"
#include "shell/datatbl.h"
#include "tests/support/mainwindow.h"

class PieTest : public ::testing::Test {
 protected:
  static constexpr int kGridView = 9601;

  void SetUp() override {
    std::filesystem::remove(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "bexlor" /
                            "BEXLOR.INI");
    Register_DataTable_Config();
    Register_Pie_Views();
    ViewTemplate grid{.number = kGridView, .caption = "grid", .cx = 200, .cy = 100};
    grid.fields.push_back({.id = 101,
                           .kind = FieldKind::Control,
                           .text = "DataTable",
                           .cx = 200,
                           .cy = 100,
                           .className = "DataTbl"});
    VWREGISTERVIEW(grid);
    gridView_ = VWCREATEVIEW(hInst, kGridView, 0, DEFVIEWPROC, 0);
    ASSERT_NE(gridView_, 0u);
    hDataTbl = VWGETFIELDWINDOW(gridView_, 101);
    ASSERT_NE(hDataTbl, 0u);
    szTableDir = "C:\\";
  }

  void TearDown() override {
    testseam::ResetAll();
    if (gridView_) DestroyWindow(VWGETVIEWWINDOW(gridView_));
    hDataTbl = 0;
    szTableDir.clear();
  }

  // Appends a row at the end of the table.
  void Row(const std::string& name, std::int64_t size, int percent, std::int64_t files = 0,
           std::int64_t subdirs = 0, const std::string& date = "") {
    AppendTableRow(name, size, percent, files, subdirs, date);
  }

  // The name of table row i as it stands now.
  std::string Name_At(int i) {
    SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, i);
    Spreadsheet r;
    SendMessage(hDataTbl, DT_GETROW, DT_CURRENT, reinterpret_cast<LPARAM>(&r));
    return r.szColDirName;
  }

  // Rows of the given percentages, named C:\D0\*.* ... with sizes falling with the index.
  void Rows(std::initializer_list<int> percents) {
    int i = 0;
    for (int p : percents) {
      Row("C:\\D" + std::to_string(i) + "\\*.*", 1000000 - i, p);
      ++i;
    }
  }

  // A pie window built from the table without its own procedure: Read_Rows alone.
  HVIEW Plain_Pie_View() {
    HVIEW view = VWCREATEVIEW(hInst, VIEW_PIEG, 0, DEFVIEWPROC, 0);
    EXPECT_NE(view, 0u);
    return view;
  }

  HVIEW gridView_ = 0;
};

// The settings file's text, empty when there is none.
inline std::string Settings_Text() {
  std::ifstream in(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "bexlor" / "BEXLOR.INI");
  return std::string(std::istreambuf_iterator<char>(in), {});
}
