#pragma once
#include <array>
#include <string>
#include <vector>

namespace quillrun {

// Layout arithmetic of the main window, free of widgets so it can be tested without a display.
//
// The window template is drawn for an outer size of 361 by 630 with ten rows 28 pixels apart.
// Every row not in use frees 28 pixels; the free height (height beyond 630 plus the unused rows)
// is halved between the information box and the command box, and the rows, check boxes and big
// buttons move down with the information box. Width beyond 360 goes to the edit boxes, the
// drop-downs and both text boxes; the two big buttons and the right-hand check box share it
// half and half. Halves truncate toward zero. Nothing is clamped: a window smaller than the
// template gives negative offsets and possibly zero or negative sizes, applied as computed.
//
// All values are pixels of the template's coordinate system. Inputs are expected within the
// range of widget sizes (|value| < 2^24), so no result overflows.

inline constexpr int kLayoutRows = 10;

// The label column is as wide as the widest label, but at least 30 and at most 203: a drop-down
// starts 13 right of the column and is the window's width less 239 wide, so at 203 its right
// edge meets the text boxes' (the window's width less 23) and never passes the window's edge.
// A wider label is cut to the column, its whole text shown as a tool tip.
inline constexpr int kMinLabelColumn = 30;
inline constexpr int kMaxLabelColumn = 203;

struct LayoutInput {
  int width = 0;     // W: the window's outer width, frame included
  int height = 0;    // H: the window's outer height, frame and title bar included
  int rowCount = 0;  // N: rows in use, 0..10
  // Current widths of the row labels Label1..Label10 (index 0 is row 1). Unused rows have empty
  // captions, so their widths should not widen the column; a wider one than kMaxLabelColumn
  // does not widen it past that.
  std::array<int, kLayoutRows> labelWidths{};
  int label1Left = 8;  // Left of Label1
};

// What the layout sets for one row; every other property of the row's controls keeps its value.
struct RowLayout {
  int labelTop = 0;
  int editTop = 0;
  int comboTop = 0;
  int buttonTop = 0;
  int labelWidth = 0;
  int editLeft = 0;
  int editWidth = 0;
  int comboLeft = 0;
  int comboWidth = 0;
  int buttonLeft = 0;
};

// Only the properties the layout sets, named after their controls. Everything not named here
// (the Left and Top of txtInfo, the Left of txtCommand, cbxUpdateCmd, btnGetCmd, Label11 and the
// row labels, the widths of the check boxes, Search buttons and Label11, every other height)
// keeps its template value.
//
// The window applies them in this order (LayoutSteps lists exactly this sequence):
//    1 txtInfo.Height      2 txtCommand.Top      3 txtCommand.Height
//    then for row 1, row 2, ... row 10:
//      label.Top, edit.Top, combo.Top, button.Top, label.Width,
//      edit.Left, edit.Width, combo.Left, combo.Width, button.Left
//    cbxUpdateCmd.Top, cbxExitAfterRun.Top, cbxExitAfterRun.Left, btnGetCmd.Top,
//    btnGetCmd.Width, btnRun.Top, btnRun.Left, btnRun.Width, txtInfo.Width, txtCommand.Width,
//    Label11.Top
struct LayoutResult {
  // Derived values.
  int A = 0;   // height of the rows not in use: (10 - N) * 28
  int dW = 0;  // width beyond the reference: W - 360
  int B = 0;   // half of the free height: (H - 630 + A) / 2
  int Hx = 0;  // half of the extra width: dW / 2
  int LW = 0;  // width of the label column: the widest label within 30..203

  int txtInfoHeight = 0;
  int txtCommandTop = 0;
  int txtCommandHeight = 0;
  std::array<RowLayout, kLayoutRows> rows{};  // index 0 is row 1
  int cbxUpdateCmdTop = 0;
  int cbxExitAfterRunTop = 0;
  int cbxExitAfterRunLeft = 0;
  int btnGetCmdTop = 0;
  int btnGetCmdWidth = 0;
  int btnRunTop = 0;
  int btnRunLeft = 0;
  int btnRunWidth = 0;
  int txtInfoWidth = 0;
  int txtCommandWidth = 0;
  int label11Top = 0;
};

LayoutResult ComputeLayout(const LayoutInput& input);

// The same result as one assignment per step, in the order the window applies them, so that a
// window can apply the layout with one loop over its controls.
enum class LayoutControl {
  txtInfo,
  txtCommand,
  RowLabel,   // RowLabels[row]
  RowEdit,    // RowEdits[row]
  RowCombo,   // RowCombos[row]
  RowButton,  // RowButtons[row]
  cbxUpdateCmd,
  cbxExitAfterRun,
  btnGetCmd,
  btnRun,
  Label11,
};
enum class LayoutProperty { Left, Top, Width, Height };

struct LayoutStep {
  LayoutControl control;
  int row;  // 1..10 for the row controls, 0 for the others
  LayoutProperty property;
  int value;
};

std::vector<LayoutStep> LayoutSteps(const LayoutResult& layout);

// The template name of the control a step sets ("txtInfo", "Edit3"), for a front-end that
// finds its controls by name.
std::string LayoutControlName(LayoutControl control, int row);

}  // namespace quillrun
