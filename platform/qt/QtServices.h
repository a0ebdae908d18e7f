#pragma once
#include <string>

#include "form/Services.h"

class QWidget;

namespace quillrun {

// The error box: a modal critical message box titled "Quillrun" with the text as plain text
// and one OK button.
class QtErrorBox : public IErrorBox {
 public:
  // parent: the window the box is modal to; may be null.
  explicit QtErrorBox(QWidget* parent);
  void Show(const std::string& text) override;
  void ShowWithDetails(const std::string& text, const std::string& details) override;
  // A critical box with a button per action beside OK.
  int ShowWithActions(const std::string& text, const std::string& details,
                      const std::vector<std::string>& actions) override;

 private:
  QWidget* parent_;
};

// Opens an address with the desktop's handler; an invalid address or a failed open does nothing.
class QtShell : public IShell {
 public:
  void OpenUrl(const std::string& address) override;
  void OpenPath(const std::string& path) override;
};

}  // namespace quillrun
