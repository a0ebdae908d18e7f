// The Windows desktop service: the task bar button's progress through ITaskbarList3 in each
// state, and the end's notice as a notification area icon with a balloon that a click (or the
// window raised) takes away, the click running the notice's action once.
#include <gtest/gtest.h>

#include "platform/win32/Desktop.h"

#include <objbase.h>
#include <shellapi.h>

namespace quillrun {
namespace {

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    window_ = CreateWindowExW(0, L"STATIC", L"Desktop test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                              0, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  void TearDown() override {
    DestroyWindow(window_);
    CoUninitialize();
  }
  HWND window_ = nullptr;
};

TEST_F(DesktopTest, ProgressGoesThroughEachStateAndAwayAtTheEnd) {
  Win32Desktop desktop;
  desktop.SetWindow(window_);
  for (const auto state : {IDesktop::Progress::Normal, IDesktop::Progress::Failed,
                           IDesktop::Progress::Paused}) {
    desktop.ShowProgress(0.5, state);
    EXPECT_EQ(desktop.TaskbarResult(), S_OK);
  }
  desktop.ShowProgress(2.0, IDesktop::Progress::Normal);  // beyond the end: full
  EXPECT_EQ(desktop.TaskbarResult(), S_OK);
  desktop.HideProgress();
  EXPECT_EQ(desktop.TaskbarResult(), S_OK);
}

TEST_F(DesktopTest, TheNoticeIsTakenAwayByAClickOrTheRaisedWindow) {
  Win32Desktop desktop;
  desktop.SetWindow(window_);
  int activated = 0;
  desktop.Notify("Form", "300 done, 3 failed", [&] { ++activated; });
  ASSERT_TRUE(desktop.NoticeShown());
  SendMessageW(desktop.NoticeWindow(), Win32Desktop::kNoticeMessage, 0, NIN_BALLOONUSERCLICK);
  EXPECT_EQ(activated, 1);
  EXPECT_FALSE(desktop.NoticeShown());
  SendMessageW(desktop.NoticeWindow(), Win32Desktop::kNoticeMessage, 0, NIN_BALLOONUSERCLICK);
  EXPECT_EQ(activated, 1);

  desktop.Notify("Form", "2 done", [&] { ++activated; });
  ASSERT_TRUE(desktop.NoticeShown());
  desktop.WindowRaised();
  EXPECT_FALSE(desktop.NoticeShown());
  EXPECT_EQ(activated, 1);
}

}  // namespace
}  // namespace quillrun
