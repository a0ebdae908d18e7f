#include "platform/win32/EventLoop.h"

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <utility>

#include "platform/win32/ProcessLauncher.h"

namespace quillrun {

namespace {

constexpr wchar_t kClassName[] = L"QuillrunEventLoop";
constexpr UINT kPosted = WM_APP + 1;
constexpr UINT kEnded = WM_APP + 2;
constexpr UINT kOutput = WM_APP + 3;
// Poll timers of programs without an end handle, apart from the ids After gives.
constexpr std::uintptr_t kPollTimer = std::uintptr_t{1} << 62;
constexpr UINT kPollMilliseconds = 20;

LRESULT CALLBACK LoopProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* loop = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (loop != nullptr &&
      (message == kPosted || message == kEnded || message == kOutput || message == WM_TIMER)) {
    loop->Handle(message, wParam);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

struct Win32EventLoop::Watched {
  std::function<void()> ended;
  std::function<void()> output;
  IRunningProgram* program = nullptr;
  HWND window = nullptr;
  std::uintptr_t key = 0;  // what the end's message carries
  HANDLE wait = nullptr;   // the thread pool's wait on the end handle, or
  bool polled = false;     // a poll timer
  HANDLE outputWait = nullptr;  // the pool's wait on the output event, if any

  // On a thread of the pool, once the program has ended.
  static void CALLBACK Signalled(void* context, BOOLEAN) {
    const auto* watched = static_cast<const Watched*>(context);
    PostMessageW(watched->window, kEnded, watched->key, 0);
  }
  // Each time the output event is set: at most one message waits for each batch of output.
  static void CALLBACK OutputWaiting(void* context, BOOLEAN) {
    const auto* watched = static_cast<const Watched*>(context);
    PostMessageW(watched->window, kOutput, watched->key, 0);
  }
};

Win32EventLoop::Win32EventLoop(Guard guard) : guard_(std::move(guard)) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = LoopProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when a loop before this one registered it
  window_ =
      CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
}

Win32EventLoop::~Win32EventLoop() {
  while (!watched_.empty()) Unwatch(*watched_.begin()->first);
  for (const auto& [id, fn] : timers_) KillTimer(static_cast<HWND>(window_), id);
  // Posted calls still queued are dropped with the window and its messages.
  DestroyWindow(static_cast<HWND>(window_));
}

void Win32EventLoop::Watch(IRunningProgram& program, std::function<void()> ended,
                           std::function<void()> output) {
  Unwatch(program);
  auto watched = std::make_unique<Watched>();
  watched->ended = std::move(ended);
  watched->output = std::move(output);
  watched->program = &program;
  watched->window = static_cast<HWND>(window_);
  watched->key = ++lastWatch_;
  const auto* waitable = dynamic_cast<const IWaitableProgram*>(&program);
  if (waitable == nullptr ||
      !RegisterWaitForSingleObject(&watched->wait, static_cast<HANDLE>(waitable->EndedHandle()),
                                   Watched::Signalled, watched.get(), INFINITE,
                                   WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
    watched->wait = nullptr;
    watched->polled = true;
    SetTimer(watched->window, kPollTimer | watched->key, kPollMilliseconds, nullptr);
  }
  // Output is waited for on its event; a program that has none offers no output to read.
  if (watched->output && waitable != nullptr && waitable->OutputHandle() != nullptr &&
      !RegisterWaitForSingleObject(
          &watched->outputWait, static_cast<HANDLE>(waitable->OutputHandle()),
          Watched::OutputWaiting, watched.get(), INFINITE, WT_EXECUTEINWAITTHREAD))
    watched->outputWait = nullptr;
  watched_[&program] = std::move(watched);
}

void Win32EventLoop::Unwatch(IRunningProgram& program) {
  const auto it = watched_.find(&program);
  if (it == watched_.end()) return;
  Watched& watched = *it->second;
  // Returns once a callback that has begun has finished: none can reach the entry afterwards. A
  // message it posted before finds no entry and is dropped.
  if (watched.wait != nullptr) UnregisterWaitEx(watched.wait, INVALID_HANDLE_VALUE);
  if (watched.outputWait != nullptr) UnregisterWaitEx(watched.outputWait, INVALID_HANDLE_VALUE);
  if (watched.polled) KillTimer(watched.window, kPollTimer | watched.key);
  watched_.erase(it);
}

IEventLoop::TimerId Win32EventLoop::After(int milliseconds, std::function<void()> fn) {
  TimerId id = ++lastTimer_;
  if (id == 0) id = lastTimer_ = 1;
  timers_[id] = std::move(fn);
  SetTimer(static_cast<HWND>(window_), id, static_cast<UINT>(milliseconds > 0 ? milliseconds : 0),
           nullptr);
  return id;
}

void Win32EventLoop::Cancel(TimerId id) {
  if (timers_.erase(id) > 0) KillTimer(static_cast<HWND>(window_), id);
}

void Win32EventLoop::Post(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(fn));
    wake = !wakePending_;
    wakePending_ = true;
  }
  // One message wakes the loop for every call queued meanwhile.
  if (wake && !PostMessageW(static_cast<HWND>(window_), kPosted, 0, 0)) {
    std::lock_guard<std::mutex> lock(mutex_);
    wakePending_ = false;  // the next call tries again
  }
}

void Win32EventLoop::Handle(unsigned message, std::uintptr_t wParam) {
  if (message == kPosted) {
    RunPosted();
  } else if (message == kEnded) {
    ProgramEnded(wParam);
  } else if (message == kOutput) {
    OutputWaiting(wParam);
  } else if ((wParam & kPollTimer) != 0) {
    Poll(wParam & ~kPollTimer);
  } else {
    TimerFired(wParam);
  }
}

void Win32EventLoop::RunPosted() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wakePending_ = false;
  }
  // One at a time: a call that opens a modal box leaves the rest to the box's loop.
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posted_.empty()) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    guard_(fn);
  }
}

void Win32EventLoop::ProgramEnded(std::uintptr_t key) {
  for (const auto& [program, watched] : watched_) {
    if (watched->key != key) continue;
    // The callback usually unwatches the program, which frees the entry.
    const std::function<void()> ended = watched->ended;
    guard_(ended);
    return;
  }
}

void Win32EventLoop::OutputWaiting(std::uintptr_t key) {
  for (const auto& [program, watched] : watched_) {
    if (watched->key != key) continue;
    const std::function<void()> output = watched->output;
    if (output) guard_(output);
    return;
  }
}

void Win32EventLoop::Poll(std::uintptr_t key) {
  for (const auto& [program, watched] : watched_) {
    if (watched->key != key) continue;
    if (!program->Poll()) return;
    KillTimer(watched->window, kPollTimer | key);
    watched->polled = false;
    const std::function<void()> ended = watched->ended;
    guard_(ended);
    return;
  }
}

void Win32EventLoop::TimerFired(std::uintptr_t id) {
  const auto it = timers_.find(static_cast<TimerId>(id));
  KillTimer(static_cast<HWND>(window_), id);
  if (it == timers_.end()) return;
  const std::function<void()> fn = std::move(it->second);
  timers_.erase(it);
  guard_(fn);
}

}  // namespace quillrun
