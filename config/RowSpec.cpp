/*
 * Builds a RowSpec from the numbered fields of one parameter line. The kind in field 3 decides how
 * the fields from 5 on are taken: as list choices, as one joined text, or as a single value.
 */
#include "config/RowSpec.h"

#include "config/IntConv.h"

namespace quillrun {

bool RowSpec::HasSearch() const {
  return kind == RowKind::rkDir || kind == RowKind::rkFile || kind == RowKind::rkFileList ||
         kind == RowKind::rkCurrDir;
}

RowSpec ParseRow(const FieldArray& fields, int count) {
  auto field = [&](int k) { return FieldOf(fields, count, k); };
  RowSpec row;
  // Throws before anything else is read when field 1 is no integer. The row's line number is not
  // set here and stays 0.
  row.position = StrToInt(field(1));
  row.spaceAfter = field(2) == "SpaceAfterParam";
  row.kind = RowKindFromKeyword(field(3));
  row.label = field(4);
  switch (row.kind) {
    case RowKind::rkList: {
      std::vector<std::string_view> texts;
      for (int k = 5; k <= count; ++k) texts.push_back(field(k));
      row.list = ParseListItems(texts);
      break;
    }
    case RowKind::rkFileList:
      row.value = field(5);
      for (int k = 6; k <= count; ++k) row.value.append(";").append(field(k));
      break;
    default:
      row.value = field(5);
      break;
  }
  return row;
}

}  // namespace quillrun
