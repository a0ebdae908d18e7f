// The Win32 event loop: the end of a real program, a polled program's end, timers, a cancelled
// timer and calls posted from another thread all arrive while a message box is open, whose own
// loop runs them.
#include <gtest/gtest.h>

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/EventLoop.h"
#include "platform/win32/ProcessLauncher.h"
#include "tests/helpers/Fakes.h"

namespace quillrun {
namespace {

using quillrun::testing::FakeProgram;
using quillrun::testing::FakeProgramState;

// Closes this thread's message box once done() holds, or after twenty seconds; done's last word.
bool g_done = false;
std::function<bool()> g_check;
void CALLBACK CloseBoxWhenDone(HWND, UINT, UINT_PTR timer, DWORD) {
  static const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  g_done = g_check();
  if (!g_done && std::chrono::steady_clock::now() < deadline) return;
  KillTimer(nullptr, timer);
  HWND box = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM found) {
        *reinterpret_cast<HWND*>(found) = window;
        return IsWindowVisible(window) ? FALSE : TRUE;
      },
      reinterpret_cast<LPARAM>(&box));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST(Win32EventLoop, EverythingArrivesWhileAModalBoxIsOpen) {
  std::vector<std::string> arrived;
  Win32EventLoop loop([&](const std::function<void()>& fn) { fn(); });

  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::string recorder = win32::Narrow(self.substr(0, self.rfind(L'\\'))) + "\\recorder.exe";
  SetEnvironmentVariableW(L"QUILLRUN_RECORD", L"NUL");
  SetEnvironmentVariableW(L"QUILLRUN_RECORD_SLEEP_MS", L"300");
  StartResult started = ProcessLauncher().Start({{recorder}, {}, true});
  SetEnvironmentVariableW(L"QUILLRUN_RECORD_SLEEP_MS", nullptr);
  ASSERT_TRUE(started.Started()) << started.reason;
  IRunningProgram& real = *started.program;
  loop.Watch(real, [&] {
    arrived.push_back("real program ended");
    loop.Unwatch(real);
  });
  // A program without an end handle is polled.
  auto state = std::make_shared<FakeProgramState>();
  FakeProgram polled(state);
  loop.Watch(polled, [&] {
    arrived.push_back("polled program ended");
    loop.Unwatch(polled);
  });
  loop.After(200, [&] { state->End(ExitStatus{}); });
  loop.After(100, [&] { arrived.push_back("timer"); });
  const IEventLoop::TimerId cancelled = loop.After(150, [&] { arrived.push_back("cancelled"); });
  loop.Cancel(cancelled);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 3; ++i)
      loop.Post([&, i] { arrived.push_back("posted " + std::to_string(i)); });
  });

  g_check = [&] { return arrived.size() >= 6; };
  SetTimer(nullptr, 0, 50, CloseBoxWhenDone);
  MessageBoxW(nullptr, L"The loop runs under this box.", L"Quillrun test", MB_OK);
  poster.join();
  EXPECT_TRUE(g_done);
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(arrived, (std::vector<std::string>{"polled program ended", "posted 0", "posted 1",
                                               "posted 2", "real program ended", "timer"}));
  SetEnvironmentVariableW(L"QUILLRUN_RECORD", nullptr);
}

}  // namespace
}  // namespace quillrun
