#pragma once
#include <string>
#include <vector>

namespace quillrun {

// An entry of the window's menu, as a window shows it; id names it to the controller.
struct MenuEntry {
  std::string id;  // "-": a separator
  std::string text;
  bool enabled = true;
  std::vector<MenuEntry> entries = {};  // a submenu when not empty
  bool checkable = false;               // one of a group of choices, or a choice on its own
  bool checked = false;
  std::string shortcut = {};  // "Ctrl+O": the keys that choose it anywhere in the window
};

}  // namespace quillrun
