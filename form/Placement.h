#pragma once
#include <vector>

#include "config/FormConfig.h"
#include "form/Services.h"

namespace quillrun {

// Where the window opens. The header line's numbers are taken as far as a screen can show
// them: the outer frame is no smaller than the smallest useful window and no larger than the
// screen's available area, and lies wholly inside that area, so its title bar can be reached.

// The smallest useful window: drop-down lists (W - 239 wide) keep 81 pixels, and without rows
// both text boxes keep two lines. Windows with rows are laid out as for any size.
inline constexpr int kMinWindowWidth = 320;
inline constexpr int kMinWindowHeight = 280;

// The smallest outer size the user can give the window with rowCount rows whose label column
// is labelColumnWidth wide: the text boxes keep the height they keep at the smallest window
// without rows, the edit boxes the width the drop-downs keep there, and no control lies over
// another.
struct WindowSize {
  int width = 0;
  int height = 0;
};
WindowSize MinimumWindowSize(int rowCount, int labelColumnWidth);

// area is the screen's available area; a size of 0 or below means unknown, and then only the
// minimum and the largest widget size bound the window.
WindowPlace FitToScreen(const WindowPlace& wanted, const ScreenSize& area);

// Where a window of width x height that belongs to the form goes (its notes, its batch's
// output), so that the form stays in sight: beside the form's frame where the screen has room
// (right, left, below, above, gap apart, kept on the screen), else over the form, a little down
// and right. A side where it would cover another of the form's windows (taken) is passed over
// while another side has room. area: the screen's available area, unknown when empty.
struct Point {
  int x = 0;
  int y = 0;
};
Point PlaceBeside(const WindowPlace& form, int width, int height, const ScreenSize& area, int gap,
                  const std::vector<WindowPlace>& taken = {});

// Where the batch's output view goes, and how large it is, so that it never hides the form's
// Run/Stop button and progress line: beside the form as PlaceBeside puts it, at the wanted
// size cut to the screen's area where a side has room for that; else narrower (or lower), to
// no less than minimum, on the side with the most room; else over the form's upper part only,
// ending gap above keepClearTop (the top of the form's Run button, in screen coordinates),
// since everything below it is how the batch is watched and stopped. It lies within the area
// (then smaller than minimum where the area is).
WindowPlace PlaceOutputView(const WindowPlace& form, int keepClearTop, WindowSize wanted,
                            WindowSize minimum, const ScreenSize& area, int gap,
                            const std::vector<WindowPlace>& taken = {});

}  // namespace quillrun
