/*
 * Copies the parsed configuration into the window's state, the header's resolved place first
 * stored and then returned, the rows one call at a time.
 */
#include "rows/FormState.h"

namespace quillrun {

WindowPlace FormState::TakeHeader(const HeaderSpec& header, int screenWidth, int screenHeight) {
  ProgramPath = header.programPath;
  const WindowPlace place = ResolvePlace(header, screenWidth, screenHeight);
  FormWidth = place.width;
  FormHeight = place.height;
  FormLeft = place.left;
  FormTop = place.top;
  return place;
}

// row must be 1 to 10, as it indexes the tables unchecked.
void FormState::TakeRow(int row, const RowSpec& spec) {
  const auto k = static_cast<size_t>(row);
  RowPosition[k] = spec.position;
  RowSpaceAfter[k] = spec.spaceAfter ? 1 : 2;
  RowKind[k] = spec.kind;
  if (spec.kind == rkList) RowListValues[k] = spec.list.ListValues();
  if (spec.kind == rkFileList) {
    HasFileListRow = 1;
    // Row 3 is stored as 2; a later FileList row replaces an earlier one.
    FileListRow = row - 1;
  }
  if (spec.kind == rkCurrDir) {
    HasCurrDirRow = 1;
    CurrDirRow = row - 1;
  }
}

}  // namespace quillrun
