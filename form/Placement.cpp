#include "form/Placement.h"

#include <algorithm>
#include <cstdint>

#include "form/Layout.h"

namespace quillrun {

namespace {

// The largest size a widget takes; with no screen known, sizes and places stay within it so
// that no rectangle arithmetic overflows.
constexpr int kWidgetLimit = (1 << 24) - 1;

// One axis: the size within [minimum, the area's], then the start within the area. A screen
// smaller than the minimum wins over it.
void FitAxis(int32_t& start, int32_t& size, int areaStart, int areaSize, int minimum) {
  if (areaSize <= 0) {
    areaStart = -kWidgetLimit;
    areaSize = 2 * kWidgetLimit;
    size = std::min(size, kWidgetLimit);
  }
  size = std::min(std::max(size, minimum), areaSize);
  const int64_t last = int64_t{areaStart} + areaSize - size;
  start = static_cast<int32_t>(std::clamp<int64_t>(start, areaStart, last));
}

}  // namespace

WindowSize MinimumWindowSize(int rowCount, int labelColumnWidth) {
  // Each row takes its 28 pixels from the free height the text boxes share. An edit box is the
  // window's width less the label column and 119, a drop-down the width less 239. The right-hand
  // check box starts half the extra width right of 176, not before the left one's box ends at
  // 8 + 161: from a width of 345 on.
  constexpr int kCheckBoxesApart = 345;
  const int rows = std::clamp(rowCount, 0, 10);
  const int label = std::clamp(labelColumnWidth, 0, kMaxLabelColumn);  // a wider label is cut
  const int edits = label + 119 + (kMinWindowWidth - 239);
  return {std::max({kMinWindowWidth, kCheckBoxesApart, edits}), kMinWindowHeight + 28 * rows};
}

WindowPlace FitToScreen(const WindowPlace& wanted, const ScreenSize& area) {
  WindowPlace place = wanted;
  FitAxis(place.left, place.width, area.left, area.width, kMinWindowWidth);
  FitAxis(place.top, place.height, area.top, area.height, kMinWindowHeight);
  return place;
}

Point PlaceBeside(const WindowPlace& form, int width, int height, const ScreenSize& area, int gap,
                  const std::vector<WindowPlace>& taken) {
  const int right = form.left + form.width, bottom = form.top + form.height;
  const Point over{form.left + 40, form.top + 40};
  if (area.width <= 0 || area.height <= 0) return {right + gap, form.top};
  const int areaRight = area.left + area.width, areaBottom = area.top + area.height;
  // In line with the form, kept on the screen where it fits.
  const int left = std::max(area.left, std::min(form.left, areaRight - width));
  const int top = std::max(area.top, std::min(form.top, areaBottom - height));
  const struct {
    bool room;
    Point at;
  } sides[] = {
      {right + gap + width <= areaRight, {right + gap, top}},
      {form.left - gap - width >= area.left, {form.left - gap - width, top}},
      {bottom + gap + height <= areaBottom, {left, bottom + gap}},
      {form.top - gap - height >= area.top, {left, form.top - gap - height}},
  };
  const auto free = [&](Point at) {
    return std::none_of(taken.begin(), taken.end(), [&](const WindowPlace& t) {
      return at.x < t.left + t.width && t.left < at.x + width && at.y < t.top + t.height &&
             t.top < at.y + height;
    });
  };
  for (const auto& side : sides)
    if (side.room && free(side.at)) return side.at;
  for (const auto& side : sides)
    if (side.room) return side.at;
  return over;
}

WindowPlace PlaceOutputView(const WindowPlace& form, int keepClearTop, WindowSize wanted,
                            WindowSize minimum, const ScreenSize& area, int gap,
                            const std::vector<WindowPlace>& taken) {
  if (area.width <= 0 || area.height <= 0) {
    const Point at = PlaceBeside(form, wanted.width, wanted.height, area, gap, taken);
    return {wanted.width, wanted.height, at.x, at.y};
  }
  const int areaRight = area.left + area.width, areaBottom = area.top + area.height;
  const int right = form.left + form.width, bottom = form.top + form.height;
  const int width = std::min(wanted.width, area.width);
  const int height = std::min(wanted.height, area.height);
  const int minWidth = std::min(minimum.width, width), minHeight = std::min(minimum.height, height);
  // In line with the form, kept on the screen.
  const auto across = [&](int w) { return std::clamp(form.left, area.left, areaRight - w); };
  const auto down = [&](int h) { return std::clamp(form.top, area.top, areaBottom - h); };

  // Beside the form at the whole size.
  const bool roomAtFullSize = right + gap + width <= areaRight ||
                              form.left - gap - width >= area.left ||
                              bottom + gap + height <= areaBottom ||
                              form.top - gap - height >= area.top;
  if (roomAtFullSize) {
    const Point at = PlaceBeside(form, width, height, area, gap, taken);
    return {width, height, at.x, at.y};
  }
  // Narrower beside it, or lower above or below it, where the most room is.
  const int roomRight = areaRight - right - gap, roomLeft = form.left - gap - area.left;
  const int roomBelow = areaBottom - bottom - gap, roomAbove = form.top - gap - area.top;
  if (std::max(roomRight, roomLeft) >= minWidth) {
    if (roomRight >= roomLeft) return {roomRight, height, right + gap, down(height)};
    return {roomLeft, height, area.left, down(height)};
  }
  if (std::max(roomBelow, roomAbove) >= minHeight) {
    if (roomBelow >= roomAbove) return {width, roomBelow, across(width), bottom + gap};
    return {width, roomAbove, across(width), area.top};
  }
  // Over the form's rows, above what watches and stops the batch.
  const int clearTop = std::clamp(keepClearTop - gap, area.top, areaBottom);
  return {width, clearTop - area.top, across(width), area.top};
}

}  // namespace quillrun
