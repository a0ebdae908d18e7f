#include "form/Layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <tuple>

#include "form/Placement.h"
#include "form/Template.h"

namespace quillrun {
namespace {

// N rows in use whose widest label (row 1) is widest pixels; the others are narrower and the
// unused rows have empty captions.
LayoutInput Input(int width, int height, int rowCount, int widest) {
  LayoutInput in;
  in.width = width;
  in.height = height;
  in.rowCount = rowCount;
  for (int k = 0; k < rowCount; ++k) in.labelWidths[static_cast<size_t>(k)] = std::max(0, widest - 3 * k);
  in.label1Left = 8;
  return in;
}

const RowLayout& Row(const LayoutResult& r, int k) { return r.rows.at(static_cast<size_t>(k - 1)); }

TEST(Layout, TemplateSizeWithThreeRows) {
  const LayoutResult r = ComputeLayout(Input(361, 630, 3, 70));
  EXPECT_EQ(r.A, 196);
  EXPECT_EQ(r.dW, 1);
  EXPECT_EQ(r.B, 98);
  EXPECT_EQ(r.Hx, 0);
  EXPECT_EQ(r.LW, 70);

  EXPECT_EQ(r.txtInfoWidth, 330);
  EXPECT_EQ(r.txtInfoHeight, 191);

  // Rows 1 to 3 in use, rows 4 to 10 hidden but placed on the same pitch.
  const int labelTops[] = {206, 234, 262, 290, 318, 346, 374, 402, 430, 458};
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE(k);
    const RowLayout& row = Row(r, k);
    EXPECT_EQ(row.labelTop, labelTops[k - 1]);
    EXPECT_EQ(row.editTop, labelTops[k - 1] - 4);
    EXPECT_EQ(row.comboTop, labelTops[k - 1] - 4);
    EXPECT_EQ(row.buttonTop, labelTops[k - 1] - 2);
    EXPECT_EQ(row.labelWidth, 70);
    EXPECT_EQ(row.editLeft, 83);
    EXPECT_EQ(row.editWidth, 172);
    EXPECT_EQ(row.comboLeft, 83);
    EXPECT_EQ(row.comboWidth, 122);
    EXPECT_EQ(row.buttonLeft, 265);
  }

  EXPECT_EQ(r.cbxUpdateCmdTop, 296);
  EXPECT_EQ(r.cbxExitAfterRunTop, 296);
  EXPECT_EQ(r.cbxExitAfterRunLeft, 176);
  EXPECT_EQ(r.btnGetCmdTop, 316);
  EXPECT_EQ(r.btnGetCmdWidth, 161);
  EXPECT_EQ(r.btnRunTop, 316);
  EXPECT_EQ(r.btnRunLeft, 176);
  EXPECT_EQ(r.btnRunWidth, 162);
  EXPECT_EQ(r.txtCommandTop, 388);
  EXPECT_EQ(r.txtCommandWidth, 330);
  EXPECT_EQ(r.txtCommandHeight, 173);
  EXPECT_EQ(r.label11Top, 564);
}

TEST(Layout, TemplateSizeWithAllTenRows) {
  const LayoutResult r = ComputeLayout(Input(361, 630, 10, 70));
  EXPECT_EQ(r.A, 0);
  EXPECT_EQ(r.B, 0);
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Row(r, k).labelTop, 108 + 28 * (k - 1));
    EXPECT_EQ(Row(r, k).editTop, 104 + 28 * (k - 1));
    EXPECT_EQ(Row(r, k).comboTop, 104 + 28 * (k - 1));
    EXPECT_EQ(Row(r, k).buttonTop, 106 + 28 * (k - 1));
  }
  EXPECT_EQ(Row(r, 10).labelTop, 360);
  EXPECT_EQ(r.cbxUpdateCmdTop, 394);
  EXPECT_EQ(r.cbxExitAfterRunTop, 394);
  EXPECT_EQ(r.btnGetCmdTop, 414);
  EXPECT_EQ(r.btnRunTop, 414);
  EXPECT_EQ(r.txtCommandTop, 486);
  EXPECT_EQ(r.txtCommandHeight, 75);
  EXPECT_EQ(r.txtInfoHeight, 93);
  EXPECT_EQ(r.label11Top, 564);
}

TEST(Layout, NoConfigurationLoaded) {
  LayoutInput in;  // every label empty, zero width
  in.width = 361;
  in.height = 630;
  in.rowCount = 0;
  const LayoutResult r = ComputeLayout(in);
  EXPECT_EQ(r.A, 280);
  EXPECT_EQ(r.B, 140);
  EXPECT_EQ(r.LW, 30);
  EXPECT_EQ(r.txtInfoHeight, 233);
  EXPECT_EQ(Row(r, 1).labelTop, 248);
  EXPECT_EQ(r.cbxUpdateCmdTop, 254);
  EXPECT_EQ(r.cbxExitAfterRunTop, 254);
  EXPECT_EQ(r.btnGetCmdTop, 274);
  EXPECT_EQ(r.btnRunTop, 274);
  EXPECT_EQ(r.txtCommandTop, 346);
  EXPECT_EQ(r.txtCommandHeight, 215);
  EXPECT_EQ(Row(r, 1).editLeft, 43);
  EXPECT_EQ(Row(r, 1).editWidth, 212);
  EXPECT_EQ(Row(r, 1).comboLeft, 43);
  EXPECT_EQ(Row(r, 1).comboWidth, 122);
}

TEST(Layout, LargerWindowSpreadsWidthAndHeight) {
  const LayoutResult r = ComputeLayout(Input(481, 700, 3, 70));
  EXPECT_EQ(r.dW, 121);
  EXPECT_EQ(r.Hx, 60);
  EXPECT_EQ(r.B, 133);
  EXPECT_EQ(Row(r, 2).editWidth, 292);
  EXPECT_EQ(Row(r, 2).comboWidth, 242);
  EXPECT_EQ(Row(r, 2).buttonLeft, 385);
  EXPECT_EQ(r.cbxExitAfterRunLeft, 236);
  EXPECT_EQ(r.btnRunLeft, 236);
  EXPECT_EQ(r.btnGetCmdWidth, 221);
  EXPECT_EQ(r.btnRunWidth, 222);
  EXPECT_EQ(r.txtInfoWidth, 450);
  EXPECT_EQ(r.txtCommandWidth, 450);
  EXPECT_EQ(r.label11Top, 634);
}

TEST(Layout, WindowNarrowerAndShorterThanTemplate) {
  const LayoutResult r = ComputeLayout(Input(350, 601, 10, 40));
  EXPECT_EQ(r.B, -14);
  EXPECT_EQ(r.Hx, -5);
  EXPECT_EQ(r.LW, 40);
  EXPECT_EQ(Row(r, 1).editWidth, 191);
  EXPECT_EQ(Row(r, 1).comboWidth, 111);
  EXPECT_EQ(Row(r, 1).buttonLeft, 254);
  EXPECT_EQ(r.txtInfoWidth, 319);
  EXPECT_EQ(r.txtCommandWidth, 319);
  EXPECT_EQ(r.label11Top, 535);
  EXPECT_EQ(r.txtInfoHeight, 79);
  EXPECT_EQ(r.btnGetCmdWidth, 156);
}

TEST(Layout, TinyWindowGivesNegativeSizesUnclamped) {
  const LayoutResult r = ComputeLayout(Input(100, 100, 10, 40));
  EXPECT_EQ(r.B, -265);
  EXPECT_EQ(r.txtInfoHeight, -172);
  EXPECT_EQ(r.txtCommandHeight, -190);
  EXPECT_EQ(Row(r, 1).editWidth, -59);
  EXPECT_EQ(Row(r, 1).comboWidth, -139);
  EXPECT_EQ(r.btnGetCmdWidth, 31);  // Hx = -130
}

TEST(Layout, HalvesTruncateTowardZero) {
  // {W, H, N, Hx, B}
  const std::tuple<int, int, int, int, int> cases[] = {
      {361, 630, 10, 0, 0},   {363, 630, 10, 1, 0},  {351, 630, 10, -4, 0},
      {359, 630, 10, 0, 0},   {361, 631, 10, 0, 0},  {361, 629, 10, 0, 0},
      {361, 627, 10, 0, -1},  {361, 632, 10, 0, 1},  {361, 603, 9, 0, 0},
  };
  for (const auto& [w, h, n, hx, b] : cases) {
    SCOPED_TRACE(testing::Message() << "W=" << w << " H=" << h << " N=" << n);
    const LayoutResult r = ComputeLayout(Input(w, h, n, 40));
    EXPECT_EQ(r.Hx, hx);
    EXPECT_EQ(r.B, b);
  }
}

TEST(Layout, LabelColumnIsTheWidestLabelWithin30And203) {
  struct Case {
    std::array<int, 10> widths;
    int lw;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 30},
      {{12, 29, 5, 0, 0, 0, 0, 0, 0, 0}, 30},
      {{30, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 30},
      {{10, 20, 31, 0, 0, 0, 0, 0, 0, 0}, 31},
      {{48, 48, 48, 48, 48, 48, 48, 48, 48, 57}, 57},  // the last row can be the widest
      {{44, 120, 90, 0, 0, 0, 0, 0, 0, 0}, 120},
      {{203, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 203},
      {{90, 204, 0, 0, 0, 0, 0, 0, 0, 0}, 203},  // a wider label is cut to the column
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 2500}, 203},
  };
  for (const Case& c : cases) {
    LayoutInput in = Input(361, 630, 10, 0);
    in.labelWidths = c.widths;
    const LayoutResult r = ComputeLayout(in);
    SCOPED_TRACE(c.lw);
    EXPECT_EQ(r.LW, c.lw);
    for (int k = 1; k <= 10; ++k) {
      EXPECT_EQ(Row(r, k).labelWidth, c.lw);
      EXPECT_EQ(Row(r, k).editLeft, c.lw + 13);
      EXPECT_EQ(Row(r, k).comboLeft, c.lw + 13);
      // The drop-down's width does not follow the label column.
      EXPECT_EQ(Row(r, k).comboWidth, 122);
    }
  }
}

// However wide a label, a row's box and list end inside the window: at the text boxes' right
// edge at the most, the edit box left of its Search button.
TEST(Layout, NoRowReachesPastTheWindowsEdge) {
  for (const int width : {kMinWindowWidth, 361, 403, 540, 800, 1920}) {
    for (const int widest : {0, 150, 203, 260, 1000}) {
      SCOPED_TRACE(std::to_string(width) + " wide, label " + std::to_string(widest));
      // No narrower than the window lets itself be made for the labels.
      const LayoutInput in = Input(std::max(width, MinimumWindowSize(3, widest).width), 630, 3,
                                   widest);
      EXPECT_LE(in.width, std::max(width, 403));
      const LayoutResult r = ComputeLayout(in);
      const int rightEdge = 8 + r.txtInfoWidth;  // txtInfo's left is 8
      for (int k = 1; k <= 3; ++k) {
        EXPECT_LE(Row(r, k).comboLeft + Row(r, k).comboWidth, rightEdge);
        EXPECT_LE(Row(r, k).editLeft + Row(r, k).editWidth, Row(r, k).buttonLeft);
        EXPECT_GE(Row(r, k).editWidth, 81);
        EXPECT_LE(8 + Row(r, k).labelWidth, Row(r, k).editLeft);
      }
    }
  }
}

TEST(Layout, EditLeftFollowsLabel1Left) {
  LayoutInput in = Input(361, 630, 3, 70);
  in.label1Left = 20;
  const LayoutResult r = ComputeLayout(in);
  EXPECT_EQ(Row(r, 1).editLeft, 95);
  EXPECT_EQ(Row(r, 1).comboLeft, 95);
  EXPECT_EQ(Row(r, 1).editWidth, 172);
}

// For every row count and a spread of sizes, the controls keep their relative places: the check
// boxes 10 pixels below the last used row's 28-pixel edit box, the big buttons 20 below them,
// the command box 72 below the buttons, and the edit box's right edge 10 left of the Search
// button.
TEST(Layout, ControlsKeepTheirRelativePlaces) {
  for (int n = 0; n <= 10; ++n) {
    for (int h : {480, 629, 630, 631, 900}) {
      for (int w : {300, 361, 362, 800}) {
        for (int lw : {0, 45, 120}) {
          SCOPED_TRACE(testing::Message() << "N=" << n << " W=" << w << " H=" << h << " lw=" << lw);
          const LayoutResult r = ComputeLayout(Input(w, h, n, lw));
          const int lastEditBottom = r.B + 28 * n + 104;
          if (n > 0) {
            EXPECT_EQ(Row(r, n).editTop + 28, lastEditBottom);
          }
          EXPECT_EQ(r.cbxUpdateCmdTop, lastEditBottom + 10);
          EXPECT_EQ(r.btnGetCmdTop, lastEditBottom + 30);
          EXPECT_EQ(r.txtCommandTop, lastEditBottom + 102);
          EXPECT_EQ(Row(r, 1).editLeft + Row(r, 1).editWidth, w - 106);
          EXPECT_EQ(Row(r, 1).buttonLeft, w - 96);
          // Both text boxes share the free height; they differ by one pixel at most.
          const int freeHeight = h - 630 + r.A;
          EXPECT_LE(std::abs(freeHeight - 2 * r.B), 1);
          EXPECT_EQ(r.label11Top, h - 66);
        }
      }
    }
  }
}

TEST(LayoutSteps, ListsEveryAssignmentInApplyOrder) {
  using C = LayoutControl;
  using P = LayoutProperty;
  const LayoutResult r = ComputeLayout(Input(361, 630, 3, 70));
  std::vector<LayoutStep> expected = {
      {C::txtInfo, 0, P::Height, 191},
      {C::txtCommand, 0, P::Top, 388},
      {C::txtCommand, 0, P::Height, 173},
  };
  for (int k = 1; k <= 10; ++k) {
    const int top = 98 + 28 * (k - 1);
    const std::vector<LayoutStep> row = {
        {C::RowLabel, k, P::Top, top + 108},  {C::RowEdit, k, P::Top, top + 104},
        {C::RowCombo, k, P::Top, top + 104},  {C::RowButton, k, P::Top, top + 106},
        {C::RowLabel, k, P::Width, 70},       {C::RowEdit, k, P::Left, 83},
        {C::RowEdit, k, P::Width, 172},       {C::RowCombo, k, P::Left, 83},
        {C::RowCombo, k, P::Width, 122},      {C::RowButton, k, P::Left, 265},
    };
    expected.insert(expected.end(), row.begin(), row.end());
  }
  const std::vector<LayoutStep> tail = {
      {C::cbxUpdateCmd, 0, P::Top, 296},    {C::cbxExitAfterRun, 0, P::Top, 296},
      {C::cbxExitAfterRun, 0, P::Left, 176}, {C::btnGetCmd, 0, P::Top, 316},
      {C::btnGetCmd, 0, P::Width, 161},     {C::btnRun, 0, P::Top, 316},
      {C::btnRun, 0, P::Left, 176},         {C::btnRun, 0, P::Width, 162},
      {C::txtInfo, 0, P::Width, 330},       {C::txtCommand, 0, P::Width, 330},
      {C::Label11, 0, P::Top, 564},
  };
  expected.insert(expected.end(), tail.begin(), tail.end());

  const std::vector<LayoutStep> steps = LayoutSteps(r);
  ASSERT_EQ(steps.size(), expected.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].control, expected[i].control);
    EXPECT_EQ(steps[i].row, expected[i].row);
    EXPECT_EQ(steps[i].property, expected[i].property);
    EXPECT_EQ(steps[i].value, expected[i].value);
  }
}

// Where the window opens for the header's numbers: never smaller than the smallest useful
// window, never larger than the available area, and wholly inside it.
TEST(FitToScreen, Table) {
  const ScreenSize screen{800, 600};
  const ScreenSize panel{1000, 700, 100, 24};  // an area that starts below a top panel
  const ScreenSize highDpi{640, 512};           // 1280 by 1024 at a scale of 2
  const ScreenSize tiny{300, 200};              // smaller than the smallest useful window
  const ScreenSize unknown{};
  constexpr int kBig = (1 << 24) - 1;
  const int w = kMinWindowWidth, h = kMinWindowHeight;
  const struct {
    const char* name;
    WindowPlace wanted;
    ScreenSize area;
    WindowPlace fitted;
  } cases[] = {
      {"fits as asked", {400, 300, 200, 150}, screen, {400, 300, 200, 150}},
      {"the whole screen", {800, 600, 0, 0}, screen, {800, 600, 0, 0}},
      {"zero", {0, 0, 10, 10}, screen, {w, h, 10, 10}},
      {"one", {1, 1, 10, 10}, screen, {w, h, 10, 10}},
      {"negative", {-5, -300, 10, 10}, screen, {w, h, 10, 10}},
      {"smallest integer", {INT32_MIN, INT32_MIN, 10, 10}, screen, {w, h, 10, 10}},
      {"huge", {1'000'000, 1'000'000, 0, 0}, screen, {800, 600, 0, 0}},
      {"largest integers", {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, screen, {800, 600, 0, 0}},
      {"centred and too tall", {560, 680, 40, -84}, highDpi, {560, 512, 40, 0}},
      {"off the right and bottom", {400, 300, 700, 500}, screen, {400, 300, 400, 300}},
      {"far off the left and top", {400, 300, -5000, -5000}, screen, {400, 300, 0, 0}},
      {"above a top panel", {400, 300, 0, 0}, panel, {400, 300, 100, 24}},
      {"past the panel's area", {2000, 300, 0, 650}, panel, {1000, 300, 100, 424}},
      {"a screen below the minimum", {100, 100, 50, 50}, tiny, {300, 200, 0, 0}},
      {"no screen known: the minimum", {0, 0, 10, 10}, unknown, {w, h, 10, 10}},
      {"no screen known: widget bounds", {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX}, unknown,
       {kBig, kBig, -kBig, 0}},
  };
  for (const auto& c : cases) {
    const WindowPlace p = FitToScreen(c.wanted, c.area);
    EXPECT_EQ(std::tie(p.width, p.height, p.left, p.top),
              std::tie(c.fitted.width, c.fitted.height, c.fitted.left, c.fitted.top))
        << c.name;
  }
}

// At the smallest size the user can give the window, for every row count and label column,
// no control lies over the next one down or across, and the text boxes and edit boxes keep
// what they keep in the smallest window without rows.
TEST(MinimumWindowSize, NothingOverlaps) {
  for (int rows = 0; rows <= 10; ++rows) {
    for (const int labels : {0, 30, 70, 200}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, labels " + std::to_string(labels));
      const WindowSize size = MinimumWindowSize(rows, labels);
      EXPECT_GE(size.width, kMinWindowWidth);
      EXPECT_GE(size.height, kMinWindowHeight);
      LayoutInput input{size.width, size.height, rows, {}, 8};
      input.labelWidths.fill(labels);
      const LayoutResult l = ComputeLayout(input);
      EXPECT_GE(l.txtInfoHeight, 58);
      EXPECT_GE(l.txtCommandHeight, 40);
      int bottom = 4 + l.txtInfoHeight;  // txtInfo's top is 4
      for (int k = 0; k < rows; ++k) {
        const RowLayout& row = l.rows[static_cast<size_t>(k)];
        EXPECT_LE(bottom, row.editTop);
        bottom = row.editTop + 28;
        EXPECT_LE(8 + row.labelWidth, row.editLeft);
        EXPECT_LE(row.editLeft + row.editWidth, row.buttonLeft);
        EXPECT_GE(row.editWidth, 81);
        EXPECT_GE(row.comboWidth, 81);
      }
      EXPECT_LE(bottom, l.cbxUpdateCmdTop);
      EXPECT_LE(l.cbxUpdateCmdTop + 17, l.btnRunTop);
      EXPECT_LE(l.btnRunTop + 65, l.txtCommandTop);
      EXPECT_LE(l.txtCommandTop + l.txtCommandHeight, l.label11Top);
      EXPECT_LE(8 + l.btnGetCmdWidth, l.btnRunLeft);
      EXPECT_LE(8 + 161, l.cbxExitAfterRunLeft);  // the check boxes' template width
    }
  }
}

// A front-end that finds its controls by name finds every control the layout sets, and the
// right one: a row step names that row's control of its class.
TEST(LayoutControlName, NamesTemplateControls) {
  const LayoutResult layout = ComputeLayout(LayoutInput{361, 630, 3, {}, 8});
  for (const LayoutStep& step : LayoutSteps(layout)) {
    const std::string name = LayoutControlName(step.control, step.row);
    const auto& controls = TemplateControls();
    const auto found = std::find_if(controls.begin(), controls.end(),
                                    [&](const ControlSpec& c) { return c.name == name; });
    ASSERT_NE(found, controls.end()) << name;
    EXPECT_EQ(found->row, step.row) << name;
  }
  EXPECT_EQ(LayoutControlName(LayoutControl::RowCombo, 10), "ComboBox10");
  EXPECT_EQ(LayoutControlName(LayoutControl::Label11, 0), "Label11");
}

// A window of the form's (notes, the batch's output) goes beside the form where the screen has
// room, in line with it, and over it only when no side has room.
TEST(PlaceBeside, TheFirstSideWithRoomInLineWithTheForm) {
  const ScreenSize screen{1000, 800, 0, 0};
  const struct {
    WindowPlace form;
    int width, height;
    int x, y;
  } cases[] = {
      {{400, 300, 100, 100}, 300, 200, 508, 100},  // right
      {{400, 300, 500, 100}, 300, 200, 192, 100},  // left
      {{400, 300, 300, 700}, 300, 200, 300, 492},  // no room right, left or below: above
      {{900, 300, 50, 100}, 300, 200, 50, 408},    // below
      {{900, 700, 50, 50}, 300, 200, 90, 90},      // no room anywhere: over it
      {{400, 300, 100, 100}, 300, 900, 508, 0},    // taller than the screen: top of it
  };
  for (const auto& c : cases) {
    const Point at = PlaceBeside(c.form, c.width, c.height, screen, 8);
    EXPECT_EQ(at.x, c.x) << c.form.left << "," << c.form.top;
    EXPECT_EQ(at.y, c.y) << c.form.left << "," << c.form.top;
  }
  EXPECT_EQ(PlaceBeside({400, 300, 100, 100}, 300, 200, ScreenSize{}, 8).x, 508);  // unknown screen

  // Another of the form's windows keeps its side while another side has room.
  const WindowPlace form{300, 200, 350, 300};
  const WindowPlace right{300, 200, 658, 300}, left{300, 200, 42, 300};
  const struct {
    std::vector<WindowPlace> taken;
    int x, y;
  } sides[] = {
      {{right}, 42, 300},                           // left
      {{right, left}, 350, 508},                    // below
      {{{200, 100, 900, 450}}, 42, 300},            // a corner over the right side is enough
      {{right, left, {900, 800, 0, 0}}, 658, 300},  // every side covers one: the first with room
  };
  for (const auto& c : sides) {
    const Point at = PlaceBeside(form, 300, 200, screen, 8, c.taken);
    EXPECT_EQ(at.x, c.x) << c.taken.size();
    EXPECT_EQ(at.y, c.y) << c.taken.size();
  }
}

// The output view never hides the form's Run/Stop button and progress line, and fits the
// screen's area at any scale: beside the form, narrower or lower where it must be, else over
// the form's rows only. At twice the scale a 1600x1000 screen is 800x500 logical pixels.
TEST(PlaceOutputView, BesideTheFormOrOverItsRowsWithinTheScreen) {
  const WindowSize wanted{760, 520}, minimum{360, 240};
  const ScreenSize at1x{1600, 1000, 0, 0}, at2x{800, 500, 0, 0};
  const struct {
    const char* name;
    ScreenSize area;
    WindowPlace form;
    int keepClearTop;
    WindowPlace view;  // width, height, left, top
  } cases[] = {
      {"1x, room on the right", at1x, {361, 630, 100, 100}, 514, {760, 520, 469, 100}},
      {"1x, form in the middle: narrower, left", at1x, {361, 630, 620, 185}, 599,
       {612, 520, 0, 185}},
      {"1x, wide form: lower, below it", at1x, {1200, 400, 200, 100}, 380, {760, 492, 200, 508}},
      {"1x, a screen the size of the form: over its rows", {400, 640, 0, 0}, {361, 630, 0, 0}, 414,
       {400, 406, 0, 0}},
      {"2x, form on the left: narrower, right", at2x, {361, 500, 0, 0}, 330, {431, 500, 369, 0}},
      {"2x, form in the middle: over its rows", at2x, {361, 500, 219, 0}, 330, {760, 322, 40, 0}},
      {"2x, Run below the screen's edge", at2x, {361, 500, 219, 0}, 900, {760, 500, 40, 0}},
      {"2x, a screen below the view's minimum", {300, 200, 0, 0}, {300, 200, 0, 0}, 150,
       {300, 142, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlace view = PlaceOutputView(c.form, c.keepClearTop, wanted, minimum, c.area, 8);
    EXPECT_EQ(view.width, c.view.width);
    EXPECT_EQ(view.height, c.view.height);
    EXPECT_EQ(view.left, c.view.left);
    EXPECT_EQ(view.top, c.view.top);
    // Within the screen, and clear of the form's Run button and progress line.
    EXPECT_GE(view.left, c.area.left);
    EXPECT_GE(view.top, c.area.top);
    EXPECT_LE(view.left + view.width, c.area.left + c.area.width);
    EXPECT_LE(view.top + view.height, c.area.top + c.area.height);
    const bool besideOrAbove = view.left >= c.form.left + c.form.width ||
                               view.left + view.width <= c.form.left ||
                               view.top >= c.form.top + c.form.height ||
                               view.top + view.height <= c.keepClearTop;
    EXPECT_TRUE(besideOrAbove);
  }
  const WindowPlace unknown = PlaceOutputView({361, 630, 100, 100}, 514, wanted, minimum, {}, 8);
  EXPECT_EQ(unknown.width, 760);
  EXPECT_EQ(unknown.left, 469);
}

}  // namespace
}  // namespace quillrun
