#include "form/Layout.h"

#include <algorithm>

namespace quillrun {

namespace {
// The template's reference size and row pitch.
constexpr int kReferenceWidth = 360;  // one less than the template's 361
constexpr int kReferenceHeight = 630;
constexpr int kRowPitch = 28;
}  // namespace

LayoutResult ComputeLayout(const LayoutInput& in) {
  LayoutResult r;
  const int W = in.width;
  const int H = in.height;

  r.A = (kLayoutRows - in.rowCount) * kRowPitch;
  r.dW = W - kReferenceWidth;
  // Integer division truncates toward zero: a free height of -3 gives -1, -1 gives 0.
  r.B = (H - kReferenceHeight + r.A) / 2;
  r.Hx = r.dW / 2;
  r.LW = kMinLabelColumn;
  for (int w : in.labelWidths) r.LW = std::max(r.LW, w);
  r.LW = std::min(r.LW, kMaxLabelColumn);

  const int A = r.A;
  const int B = r.B;
  const int Hx = r.Hx;
  const int LW = r.LW;

  r.txtInfoHeight = B + 93;
  r.txtCommandTop = B + 486 - A;
  r.txtCommandHeight = B + 75;

  for (int k = 1; k <= kLayoutRows; ++k) {
    RowLayout& row = r.rows[static_cast<size_t>(k - 1)];
    const int offset = B + kRowPitch * (k - 1);
    row.labelTop = offset + 108;
    row.editTop = offset + 104;
    row.comboTop = offset + 104;
    row.buttonTop = offset + 106;
    row.labelWidth = LW;
    row.editLeft = LW + 5 + in.label1Left;
    // The edit box's right edge stays 10 pixels left of the Search button; the drop-down keeps
    // a width of its own, independent of the label column.
    row.editWidth = W - LW - 119;
    row.comboLeft = LW + 5 + in.label1Left;
    row.comboWidth = W - 239;
    row.buttonLeft = W - 96;
  }

  r.cbxUpdateCmdTop = B - A + 394;
  r.cbxExitAfterRunTop = B - A + 394;
  r.cbxExitAfterRunLeft = Hx + 176;
  r.btnGetCmdTop = B - A + 414;
  r.btnGetCmdWidth = Hx + 161;
  r.btnRunTop = B - A + 414;
  r.btnRunLeft = Hx + 176;
  r.btnRunWidth = Hx + 162;
  r.txtInfoWidth = W - 31;
  r.txtCommandWidth = W - 31;
  r.label11Top = H - 66;
  return r;
}

std::vector<LayoutStep> LayoutSteps(const LayoutResult& r) {
  using C = LayoutControl;
  using P = LayoutProperty;
  std::vector<LayoutStep> steps;
  // 3 steps before the rows, 10 for each row and 11 after them: 114 in all.
  steps.reserve(3 + 10 * kLayoutRows + 11);
  steps.push_back({C::txtInfo, 0, P::Height, r.txtInfoHeight});
  steps.push_back({C::txtCommand, 0, P::Top, r.txtCommandTop});
  steps.push_back({C::txtCommand, 0, P::Height, r.txtCommandHeight});
  for (int k = 1; k <= kLayoutRows; ++k) {
    const RowLayout& row = r.rows[static_cast<size_t>(k - 1)];
    steps.push_back({C::RowLabel, k, P::Top, row.labelTop});
    steps.push_back({C::RowEdit, k, P::Top, row.editTop});
    steps.push_back({C::RowCombo, k, P::Top, row.comboTop});
    steps.push_back({C::RowButton, k, P::Top, row.buttonTop});
    steps.push_back({C::RowLabel, k, P::Width, row.labelWidth});
    steps.push_back({C::RowEdit, k, P::Left, row.editLeft});
    steps.push_back({C::RowEdit, k, P::Width, row.editWidth});
    steps.push_back({C::RowCombo, k, P::Left, row.comboLeft});
    steps.push_back({C::RowCombo, k, P::Width, row.comboWidth});
    steps.push_back({C::RowButton, k, P::Left, row.buttonLeft});
  }
  steps.push_back({C::cbxUpdateCmd, 0, P::Top, r.cbxUpdateCmdTop});
  steps.push_back({C::cbxExitAfterRun, 0, P::Top, r.cbxExitAfterRunTop});
  steps.push_back({C::cbxExitAfterRun, 0, P::Left, r.cbxExitAfterRunLeft});
  steps.push_back({C::btnGetCmd, 0, P::Top, r.btnGetCmdTop});
  steps.push_back({C::btnGetCmd, 0, P::Width, r.btnGetCmdWidth});
  steps.push_back({C::btnRun, 0, P::Top, r.btnRunTop});
  steps.push_back({C::btnRun, 0, P::Left, r.btnRunLeft});
  steps.push_back({C::btnRun, 0, P::Width, r.btnRunWidth});
  steps.push_back({C::txtInfo, 0, P::Width, r.txtInfoWidth});
  steps.push_back({C::txtCommand, 0, P::Width, r.txtCommandWidth});
  steps.push_back({C::Label11, 0, P::Top, r.label11Top});
  return steps;
}

std::string LayoutControlName(LayoutControl control, int row) {
  const std::string n = std::to_string(row);
  switch (control) {
    case LayoutControl::txtInfo:
      return "txtInfo";
    case LayoutControl::txtCommand:
      return "txtCommand";
    case LayoutControl::RowLabel:
      return "Label" + n;
    case LayoutControl::RowEdit:
      return "Edit" + n;
    case LayoutControl::RowCombo:
      return "ComboBox" + n;
    case LayoutControl::RowButton:
      return "Button" + n;
    case LayoutControl::cbxUpdateCmd:
      return "cbxUpdateCmd";
    case LayoutControl::cbxExitAfterRun:
      return "cbxExitAfterRun";
    case LayoutControl::btnGetCmd:
      return "btnGetCmd";
    case LayoutControl::btnRun:
      return "btnRun";
    case LayoutControl::Label11:
      return "Label11";
  }
  // Reached only by a value outside the enumerators, since each of them has its case above.
  return {};
}

}  // namespace quillrun
