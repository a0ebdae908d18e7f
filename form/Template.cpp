/*
 * Builds the table of controls and the Tab order on first use and hands out references to the same
 * constant objects from then on. The two lists are tied together only by control names, so a name
 * has to be spelled alike in both.
 */
#include "form/Template.h"

namespace quillrun {

namespace {

std::string Numbered(const char* prefix, int k) { return prefix + std::to_string(k); }

std::vector<ControlSpec> BuildControls() {
  using C = ControlClass;
  std::vector<ControlSpec> controls;
  // Fields go by position: name, class, row, left, top, width, height, caption, font. An entry
  // without a font gets the window font.
  controls.push_back({"txtInfo", C::InfoBox, 0, 8, 4, 329, 93, "", TemplateFont::Fixed});
  // Rows are 24 pixels apart in the template; the layout spreads them when the window is shown.
  auto rowTop = [](int k, int base) { return base + 24 * (k - 1); };
  for (int k = 1; k <= kTemplateRows; ++k)
    controls.push_back({Numbered("Label", k), C::RowLabel, k, 8, rowTop(k, 108), k == 10 ? 57 : 48,
                        20, Numbered("Label", k)});
  // At 28 high on a pitch of 24, row 1's box (104 to 132) overlaps row 2's (from 128) until the
  // layout applies its pitch of 28.
  for (int k = 1; k <= kTemplateRows; ++k)
    controls.push_back({Numbered("Edit", k), C::RowEdit, k, 96, rowTop(k, 104), 161, 28, ""});
  // Same place and size as the row's edit box, so only one of the two can be in view.
  for (int k = 1; k <= kTemplateRows; ++k)
    controls.push_back({Numbered("ComboBox", k), C::RowCombo, k, 96, rowTop(k, 104), 161, 28, ""});
  for (int k = 1; k <= kTemplateRows; ++k)
    controls.push_back(
        {Numbered("Button", k), C::RowButton, k, 264, rowTop(k, 106), 75, 25, "Search"});
  for (int k = 1; k <= kTemplateRows; ++k)
    controls.push_back({Numbered("OpenDialog", k), C::RowDialog, k, 0, 0, 0, 0, ""});
  controls.push_back({"btnRun", C::Button, 0, 176, 384, 162, 65, "Run", TemplateFont::Fixed});
  controls.push_back(
      {"btnGetCmd", C::Button, 0, 8, 384, 161, 65, "Get Command", TemplateFont::Fixed});
  controls.push_back({"txtCommand", C::InfoBox, 0, 8, 456, 330, 105, "", TemplateFont::Fixed});
  controls.push_back({"cbxUpdateCmd", C::CheckBox, 0, 8, 364, 161, 17, "Update Command"});
  controls.push_back({"cbxExitAfterRun", C::CheckBox, 0, 176, 364, 161, 17, "Exit after run"});
  controls.push_back({"Label11", C::LinkLabel, 0, 8, 564, 289, 20, "", TemplateFont::Link});
  return controls;
}

std::vector<std::string> BuildTabOrder() {
  // This order does not follow the places on screen (Edit4 comes after ComboBox1), so it can't be
  // derived from the table. It holds 36 names, each once; the row labels, the dialogs and Label11
  // are not among them.
  std::vector<std::string> order = {"Edit1", "Button1", "Edit2", "Edit3", "ComboBox1"};
  for (int k = 4; k <= 10; ++k) order.push_back(Numbered("Edit", k));
  for (int k = 2; k <= 5; ++k) order.push_back(Numbered("ComboBox", k));
  for (int k = 2; k <= 10; ++k) order.push_back(Numbered("Button", k));
  order.insert(order.end(), {"btnRun", "txtInfo"});
  for (int k = 6; k <= 10; ++k) order.push_back(Numbered("ComboBox", k));
  order.insert(order.end(), {"txtCommand", "btnGetCmd", "cbxUpdateCmd", "cbxExitAfterRun"});
  return order;
}

}  // namespace

const WindowSpec& WindowTemplate() {
  static const WindowSpec spec;
  return spec;
}

const std::vector<ControlSpec>& TemplateControls() {
  static const std::vector<ControlSpec> controls = BuildControls();
  return controls;
}

const std::vector<std::string>& TemplateTabOrder() {
  static const std::vector<std::string> order = BuildTabOrder();
  return order;
}

}  // namespace quillrun
