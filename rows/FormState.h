#pragma once
#include <array>
#include <string>

#include "config/FormConfig.h"
#include "config/RowSpec.h"

namespace quillrun {

// The main window's state that the configuration fills, under the names the window template
// gives it, kept alike by every front-end's window. Tables are indexed by the row number 1..10
// (entry 0 unused); the flags are 1 (yes) or 2 (no, the file was read), 0 before any file.
struct FormState {
  static constexpr int kRows = 10;

  int FormWidth = 0;
  int FormHeight = 0;
  int FormLeft = 0;
  int FormTop = 0;
  std::string ProgramPath;
  int RowCount = 0;
  std::array<int, kRows + 1> RowPosition{};
  std::array<int, kRows + 1> RowSpaceAfter{};
  std::array<int, kRows + 1> RowKind{};
  int HasFileListRow = 0;
  int FileListRow = 0;  // the row's number less one
  int HasCurrDirRow = 0;
  int CurrDirRow = 0;   // the row's number less one
  std::array<std::string, kRows + 1> RowListValues;

  // The header's program path and the window's place (the screen's defaults filled in), which
  // it returns for the window to take.
  WindowPlace TakeHeader(const HeaderSpec& header, int screenWidth, int screenHeight);
  // Row row as its parameter line sets it up: position, spacing, kind, a List row's values,
  // and the FileList or CurrDir flag.
  void TakeRow(int row, const RowSpec& spec);
};

}  // namespace quillrun
