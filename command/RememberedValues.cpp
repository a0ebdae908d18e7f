/*
 * Copies form values into rows that can be stored, and back into a form whose configuration may
 * have changed since. A List row travels as the chosen item's value and shown text, not as its
 * index, which an edited list could make wrong. Both directions pass over Const rows.
 */
#include "command/RememberedValues.h"

namespace quillrun {

std::vector<RememberedRow> ValuesToRemember(const FormConfig& config, const FormValues& values) {
  std::vector<RememberedRow> rows;
  for (int k = 1; k <= static_cast<int>(config.rows.size()) && k <= FormConfig::kMaxRows; ++k) {
    const RowSpec& spec = *config.Row(k);
    if (spec.kind == RowKind::rkConst) continue;
    const RowValue& value = values[static_cast<size_t>(k)];
    RememberedRow row{k, spec.kind, spec.label, value.text, false, {}};
    const auto& items = spec.list.items;
    const int chosen =
        spec.kind == RowKind::rkList ? ChosenItem(items, value.text, value.itemIndex) : -1;
    // Without a chosen item the row keeps the text it was given and hasItem stays false.
    if (chosen >= 0) {
      const ListItem& item = items[static_cast<size_t>(chosen)];
      row.hasItem = true;
      row.itemValue = item.value;
      row.text = item.display;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void RestoreRemembered(const FormConfig& config, const std::vector<RememberedRow>& remembered,
                       FormValues& values) {
  for (const RememberedRow& row : remembered) {
    const RowSpec* spec = config.Row(row.row);
    if (spec == nullptr || spec->kind != row.kind || spec->label != row.label ||
        spec->kind == RowKind::rkConst)
      continue;
    RowValue& value = values[static_cast<size_t>(row.row)];
    if (spec->kind != RowKind::rkList) {
      value.text = row.text;
      continue;
    }
    if (!row.hasItem) {
      value = {row.text, -1};  // typed: kept as typed
      continue;
    }
    const auto& items = spec->list.items;
    for (size_t i = 0; i < items.size(); ++i) {
      // Value and shown text must both match, and the index is taken from the list as it is now.
      // Without a match the row keeps the value it already had.
      if (items[i].value == row.itemValue && items[i].display == row.text) {
        value = {items[i].display, static_cast<int>(i)};
        break;
      }
    }
  }
}

}  // namespace quillrun
