#pragma once
#include <string>
#include <vector>

namespace quillrun {

// The window template as data: every control of the main window with its name, class, place,
// size, caption and font, in the order the window declares them, and the tab order. Places are
// pixels of the client area; the window's own are its outer frame. Any front-end builds its
// window from this one table.

enum class ControlClass {
  InfoBox,    // the multi-line, editable text boxes (txtInfo, txtCommand)
  RowLabel,   // Label1..Label10
  RowEdit,    // Edit1..Edit10
  RowCombo,   // ComboBox1..ComboBox10: editable drop-down lists
  RowButton,  // Button1..Button10: the Search buttons
  RowDialog,  // OpenDialog1..OpenDialog10: not shown, no place
  Button,     // btnRun, btnGetCmd
  CheckBox,   // cbxUpdateCmd, cbxExitAfterRun: both checked at start
  LinkLabel,  // Label11: the website link
};

enum class TemplateFont {
  Window,  // "MS Sans Serif", 16 pixels
  Fixed,   // "Courier New", 16 pixels
  Link,    // the window font, underlined and blue
};

struct ControlSpec {
  std::string name;
  ControlClass kind;
  int row = 0;  // 1..10 for the row controls, 0 for the others
  int left = 0, top = 0, width = 0, height = 0;
  std::string caption;  // labels, buttons and check boxes ("" for the rest)
  TemplateFont font = TemplateFont::Window;
};

struct WindowSpec {
  std::string caption = "Form1";
  int left = 242, top = 66, width = 361, height = 630;
};

inline constexpr int kTemplateRows = 10;

const WindowSpec& WindowTemplate();
// Every control in declaration order.
const std::vector<ControlSpec>& TemplateControls();
// The names of the controls the Tab key visits, first to last.
const std::vector<std::string>& TemplateTabOrder();

}  // namespace quillrun
