#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "config/Fields.h"
#include "config/RowKind.h"

namespace quillrun {

// One parameter line read into a row: what the window shows in it and what the command takes.
struct RowSpec {
  int line = 0;             // the line of the configuration file it came from
  int position = 0;         // field 1: the row whose value fills this line's command position
  bool spaceAfter = false;  // field 2 is exactly "SpaceAfterParam"
  RowKind kind = RowKind::rkNone;  // field 3
  std::string label;        // field 4
  // The edit box's text at start: field 5 (empty when the line has none); for a FileList row
  // fields 5 on joined by ";".
  std::string value;
  ListItems list;  // List rows: the choices, and the text the drop-down shows at start

  bool HasSearch() const;
};

// The row a parameter line of count fields describes. Throws QuillrunError
// "'<field 1>' is not a valid integer value" when field 1 is no integer.
RowSpec ParseRow(const FieldArray& fields, int count);

}  // namespace quillrun
