// Pie data and the pie window (view 600).
#pragma once

#include <string>

#include "platform/win.h"

// Shares the pie's slices between the window that builds and draws them and the info window, which
// finds the chosen slice by its colour in dwHit2.
extern int nNumRows;
// Percentage plus 1, so 4 percent is stored as 5; the info window subtracts the 1 again.
extern int Profits[16];
extern std::string Labels[16];
extern std::string szDir1, szDir2, szDir3, szDir4, szDir5, szDir6, szDir7, szDir8, szDir9, szDir10,
    szDir11, szDir12, szDir13, szDir14, szDir15, szDir16;
// Slice i is filled with cColor[i + 1]; entries 1 to 14 must stay distinct, or the colour lookup
// finds the wrong slice.
extern const COLORREF cColor[21];
extern COLORREF dwHit2;
extern int cxWnd, cyWnd;

void Read_Rows(HWND hWnd, HVIEW View);
int fnPieG(HWND hParentWnd, int iData, void* lpData);
LRESULT FNPIEGWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);
void Resize_Pie_Window(HWND hWnd, HVIEW View);

void Register_Pie_Views();
