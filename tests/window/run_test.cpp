// Run on a real window with the recording launcher: single launches, batches over a real tree,
// the directory changes and what is put back, "Exit after run", and the batch's nested moment.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>

#include "Fakes.h"
#include "command/CollectFiles.h"

using namespace quillrun;
using namespace quillrun::testing;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// What the window shows at one moment.
struct Moment {
  size_t launches = 0;
  std::string fileRow;  // the FileList row's text (empty without one)
  std::string command;
  std::string directory;
  bool operator==(const Moment&) const = default;
};

void PrintTo(const Moment& m, std::ostream* os) {
  *os << "{" << m.launches << ", \"" << m.fileRow << "\", \"" << m.command << "\", \""
      << m.directory << "\"}";
}

// A window whose program is <dir>/bin/prog; "@" in the parameter lines stands for <dir>.
struct RunWindow : WindowFixture {
  explicit RunWindow(std::string lines, bool exitAfterRun = false) {
    root = fs::canonical(dir).string();
    binDir = root + "/bin";
    fs::create_directories(binDir);
    program = binDir + "/prog";
    for (size_t at; (at = lines.find('@')) != std::string::npos;) lines.replace(at, 1, root);
    Load(Write("run.ini", program + (exitAfterRun ? ";ExitAfterStart" : ";") +
                              ";Run test;420;520\nSearch;Update;Exit;Get;Run\ninfo\n" + lines));
    EXPECT_TRUE(errors.shown.empty()) << errors.shown.front();
  }
  std::string Box() const { return FromQ(form->txtCommand->toPlainText()); }
  int FileRow() const { return form->HasFileListRow == 1 ? form->FileListRow + 1 : 0; }
  Moment Now() const {
    const int row = FileRow();
    return {launcher.launches.size(), row ? FromQ(form->RowEdits[row]->text()) : "", Box(),
            CurrentDirectory()};
  }
  // "P" stands for the program's path, "@" for the fixture's directory.
  std::string Expand(std::string text) const {
    if (text == "P" || text.rfind("P ", 0) == 0) text = program + text.substr(1);
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
    return text;
  }
  Args Expand(Args argv) const {
    for (std::string& a : argv) a = Expand(a);
    return argv;
  }
  void Touch(const std::string& file) const {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "x";
  }

  std::string root;
  std::string binDir;
  std::string program;
};

// Watches for QCoreApplication::quit reaching the application and notes the moment.
class QuitProbe : public QObject {
 public:
  explicit QuitProbe(const RunWindow& window) : window_(window) { qApp->installEventFilter(this); }
  ~QuitProbe() override { qApp->removeEventFilter(this); }
  std::vector<Moment> quits;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (target == qApp && event->type() == QEvent::Quit) quits.push_back(window_.Now());
    return false;
  }

 private:
  const RunWindow& window_;
};

// Runs action from inside the application's event loop, where the running program handles a
// click; quit takes effect only there. The loop ends after the action either way.
void InsideEventLoop(const std::function<void()>& action) {
  QTimer::singleShot(0, qApp, [&] {
    action();
    QCoreApplication::exit(0);
  });
  QApplication::exec();
}

TEST(RunSingle, StartsTheBoxTextOnceWithoutWaiting) {
  const struct {
    const char* name;
    const char* lines;
    bool update;
    const char* box;       // the box before Run
    Args argv;
    const char* directory;
    const char* boxAfter;  // the box after Run
  } cases[] = {
      {"rebuilt", "1;SpaceAfterParam;Text;A;two words\n2;;Const;B;-x\n", true, "stale",
       {"P", "two words", "-x"}, "@/bin", R"(P "two words" "-x")"},
      {"the user's text", "1;;Text;A;a\n", false, R"(other "a b" c$ ;x)",
       {"other", "a b", "c$", ";x"}, "@/bin", R"(other "a b" c$ ;x)"},
      {"box never filled", "1;;Text;A;a\n", false, "", {}, "@/bin", ""},
      {"CurrDir row", "1;SpaceAfterParam;CurrDir;W;@/work\n2;;Text;A;a\n", true, "",
       {"P", "a"}, "@/work", R"(P "a")"},
      {"missing CurrDir stays put", "1;SpaceAfterParam;CurrDir;W;@/gone\n2;;Text;A;a\n", true, "",
       {"P", "a"}, "@", R"(P "a")"},
      // Paths keep their quotes and blanks; a typed value's quotes still group; a no-break
      // space reaches the program as it is, not as the box's plain blank.
      {"paths stay whole", "1;SpaceAfterParam;File;F;@/a\"b c\".txt\n2;SpaceAfterParam;Dir;D;@/x y\"\n"
       "3;SpaceAfterParam;Text;T;a\" \"b\n4;;Text;N;no\xc2\xa0" "break\n", true, "",
       {"P", "@/a\"b c\".txt", "@/x y\"", "a", "b", "no\xc2\xa0" "break"}, "@/bin",
       "P \"@/a\"b c\".txt\" \"@/x y\"\" \"a\" \"b\" \"no break\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunWindow w(c.lines);
    fs::create_directories(w.root + "/work");
    InDirectory in(w.root);
    w.form->cbxUpdateCmd->setChecked(c.update);
    w.form->txtCommand->setPlainText(c.box);
    w.form->btnRun->click();

    ASSERT_EQ(w.launcher.launches.size(), 1u);
    const Launch& l = w.launcher.launches[0];
    EXPECT_EQ(l.argv, w.Expand(c.argv));
    EXPECT_FALSE(l.wait);
    EXPECT_EQ(l.directory, w.Expand(c.directory));
    EXPECT_EQ(w.Box(), w.Expand(c.boxAfter));
    EXPECT_EQ(CurrentDirectory(), l.directory) << "nothing is put back";
  }
}

TEST(RunSingle, RelativeCurrDirFollowsTheDirectoryOfTheMoment) {
  RunWindow w("1;SpaceAfterParam;CurrDir;W;sub\n2;;Text;A;a\n");
  fs::create_directories(w.root + "/sub/sub");
  InDirectory in(w.root);
  w.form->btnRun->click();
  w.form->btnRun->click();
  ASSERT_EQ(w.launcher.launches.size(), 2u);
  EXPECT_EQ(w.launcher.launches[0].directory, w.root + "/sub");
  EXPECT_EQ(w.launcher.launches[1].directory, w.root + "/sub/sub");
  EXPECT_EQ(CurrentDirectory(), w.root + "/sub/sub");
}

// A tree whose names hold blanks, a double quote and a line break; the masks fix the order.
struct BatchWindow : RunWindow {
  explicit BatchWindow(bool exitAfterRun = false, const char* masks = "a b.txt;q\"uote.txt;new?line.txt")
      : RunWindow(std::string("1;SpaceAfterParam;Const;Mode;-x\n"
                              "2;SpaceAfterParam;CurrDir;Work in;@/work\n"
                              "3;;FileList;Files;@/tree;subdirs;") +
                      masks + "\n",
                  exitAfterRun) {
    fs::create_directories(root + "/work");
    for (const char* name : {"a b.txt", "q\"uote.txt", "new\nline.txt", "other.log",
                             "sub dir/a b.txt", ".hidden/a b.txt"})
      Touch(root + "/tree/" + name);
    specification = root + "/tree;subdirs;" + masks;
    files = {root + "/tree/a b.txt", root + "/tree/q\"uote.txt", root + "/tree/new\nline.txt",
             root + "/tree/sub dir/a b.txt"};
  }
  std::string CommandFor(const std::string& file) const {
    return program + " \"-x\" \"" + file + "\"";
  }
  std::string specification;
  std::vector<std::string> files;
};

TEST(RunBatch, OneWaitedStartPerFileInListOrderThenPutsBack) {
  BatchWindow w;
  InDirectory in(w.root);
  std::vector<Moment> during;
  w.launcher.onStart = [&] { during.push_back(w.Now()); };
  w.form->btnRun->click();

  std::vector<std::string> collected;
  CollectFiles(w.specification, collected);
  ASSERT_EQ(collected, w.files);
  ASSERT_EQ(w.launcher.launches.size(), w.files.size());
  for (size_t k = 0; k < w.files.size(); ++k) {
    SCOPED_TRACE(w.files[k]);
    const Launch& l = w.launcher.launches[k];
    // Each name is one argument, and the CurrDir row plays no part in a batch.
    EXPECT_EQ(l.argv, (Args{w.program, "-x", w.files[k]}));
    EXPECT_TRUE(l.wait);
    EXPECT_EQ(l.directory, w.binDir);
    // The program gets its directory; Quillrun's own stays where it was.
    EXPECT_EQ(during[k], (Moment{k + 1, w.files[k], w.CommandFor(w.files[k]), w.root}));
  }
  EXPECT_EQ(w.Now(), (Moment{4, w.specification, w.CommandFor(w.files.back()), w.root}));
}

TEST(RunBatch, WithoutUpdateCommandStartsTheBoxOnceAndLeavesTheRow) {
  BatchWindow w;
  fs::create_directories(w.binDir + "/rel");
  InDirectory in(w.root);
  w.form->cbxUpdateCmd->setChecked(false);
  // A relative CurrDir text is taken against the program's directory here.
  w.form->RowEdits[2]->setText("rel");
  w.form->txtCommand->setPlainText("tool \"a b\"");
  w.form->btnRun->click();
  ASSERT_EQ(w.launcher.launches.size(), 1u);
  EXPECT_EQ(w.launcher.launches[0].argv, (Args{"tool", "a b"}));
  EXPECT_FALSE(w.launcher.launches[0].wait);
  EXPECT_EQ(w.launcher.launches[0].directory, w.binDir + "/rel");
  EXPECT_EQ(w.Now(), (Moment{1, w.specification, "tool \"a b\"", w.root}));
}

TEST(RunBatch, NothingFoundStartsNothingAndPutsBack) {
  BatchWindow w(false, "*.none");
  InDirectory in(w.root);
  w.form->txtCommand->setPlainText("before");
  w.form->btnRun->click();
  EXPECT_EQ(w.Now(), (Moment{0, w.specification, "before", w.root}));
}

TEST(ExitAfterRun, QuitsOnceTheRunIsOverAndOnlyWhenChecked) {
  enum Mode { Single, SingleFailing, EmptyBox, Batch, EmptyBatch, FileListSingle };
  const struct {
    const char* name;
    Mode mode;
    size_t launches;
  } cases[] = {
      {"single", Single, 1},           {"single, start fails", SingleFailing, 1},
      {"box never filled", EmptyBox, 1}, {"batch", Batch, 4},
      {"empty batch", EmptyBatch, 0},  {"FileList, single launch", FileListSingle, 1},
  };
  for (const auto& c : cases) {
    for (const bool checked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (checked ? ", checked" : ", unchecked"));
      const bool batch = c.mode == Batch || c.mode == EmptyBatch || c.mode == FileListSingle;
      std::optional<BatchWindow> batchWindow;
      std::optional<RunWindow> singleWindow;
      if (batch) {
        batchWindow.emplace(checked, c.mode == EmptyBatch ? "*.none" : "*.txt");
      } else {
        singleWindow.emplace("1;;Text;A;a\n", checked);
      }
      RunWindow* w = batch ? static_cast<RunWindow*>(&*batchWindow) : &*singleWindow;
      EXPECT_EQ(w->form->cbxExitAfterRun->isChecked(), checked);
      InDirectory in(w->root);
      w->launcher.succeed = c.mode != SingleFailing;
      w->form->cbxUpdateCmd->setChecked(c.mode != EmptyBox && c.mode != FileListSingle);
      QuitProbe probe(*w);
      InsideEventLoop([&] { w->form->btnRun->click(); });

      EXPECT_EQ(w->launcher.launches.size(), c.launches);
      if (!checked) {
        EXPECT_TRUE(probe.quits.empty());
        continue;
      }
      ASSERT_FALSE(probe.quits.empty());
      // The first request comes after the last start; with a FileList row the last one comes
      // after the row and the directory have been put back.
      EXPECT_EQ(probe.quits.front().launches, c.launches);
      if (batch) {
        EXPECT_EQ(probe.quits.back().fileRow, batchWindow->specification);
        EXPECT_EQ(probe.quits.back().directory, w->root);
      }
    }
  }
}

TEST(RunErrors, AnExceptionInsideALaunchIsReportedInTheBoxAndOnStandardOutput) {
  // Single launch: the exit flag is still honoured afterwards.
  {
    RunWindow w("1;;Text;A;a\n", true);
    InDirectory in(w.root);
    w.launcher.onStart = [] { throw std::bad_alloc(); };
    QuitProbe probe(w);
    ::testing::internal::CaptureStdout();
    InsideEventLoop([&] { w.form->btnRun->click(); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown error\n");
    EXPECT_EQ(w.Box(), "Unknown error");
    EXPECT_EQ(probe.quits.size(), 1u);
    EXPECT_TRUE(w.errors.shown.empty());
  }
  // Batch: the next file follows.
  {
    BatchWindow w;
    InDirectory in(w.root);
    w.launcher.onStart = [&] {
      if (w.launcher.launches.size() == 1) throw std::bad_alloc();
    };
    ::testing::internal::CaptureStdout();
    w.form->btnRun->click();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown error\n");
    EXPECT_EQ(w.Now(), (Moment{4, w.specification, w.CommandFor(w.files.back()), w.root}));
    EXPECT_TRUE(w.errors.shown.empty());
  }
}

// The batch lets the window handle pending events once before each start, after the box shows
// the next command: whatever the user does then is handled there, nested inside the batch.
TEST(RunBatch, WhatTheUserDoesWhileTheWindowCatchesUp) {
  const struct {
    const char* name;
    std::function<void(BatchWindow&)> act;  // posted from inside the first start
    std::vector<Args> argv;                 // every start, in order
  } cases[] = {
      {"edits the box: the edited text is started",
       [](BatchWindow& w) {
         w.form->txtCommand->setPlainText(ToQ(w.Expand("P edited \"@/tree/q\"uote.txt\"")));
       },
       {{"P", "-x", "@/tree/a b.txt"},
        {"P", "edited", "@/tree/quote.txt"},
        {"P", "-x", "@/tree/new\nline.txt"},
        {"P", "-x", "@/tree/sub dir/a b.txt"}}},
      // The nested Run takes the row's text, a file's path by then, as its specification.
      {"clicks Run: the nested Run finds nothing and the batch goes on",
       [](BatchWindow& w) { w.form->btnRun->click(); },
       {{"P", "-x", "@/tree/a b.txt"},
        {"P", "-x", "@/tree/q\"uote.txt"},
        {"P", "-x", "@/tree/new\nline.txt"},
        {"P", "-x", "@/tree/sub dir/a b.txt"}}},
      {"closes the window: the batch goes on to its end",
       [](BatchWindow& w) { w.form->close(); },
       {{"P", "-x", "@/tree/a b.txt"},
        {"P", "-x", "@/tree/q\"uote.txt"},
        {"P", "-x", "@/tree/new\nline.txt"},
        {"P", "-x", "@/tree/sub dir/a b.txt"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchWindow w;
    InDirectory in(w.root);
    w.form->show();
    bool posted = false;
    w.launcher.onStart = [&] {
      if (posted) return;
      posted = true;
      QMetaObject::invokeMethod(w.form.get(), [&] { c.act(w); }, Qt::QueuedConnection);
    };
    QuitProbe probe(w);
    InsideEventLoop([&] { w.form->btnRun->click(); });
    std::vector<Args> argv;
    for (const Launch& l : w.launcher.launches) {
      argv.push_back(l.argv);
      EXPECT_EQ(l.directory, w.binDir);
      EXPECT_TRUE(l.wait);
    }
    std::vector<Args> expected;
    for (const Args& a : c.argv) expected.push_back(w.Expand(a));
    EXPECT_EQ(argv, expected);
    EXPECT_EQ(w.Now().fileRow, w.specification);
    EXPECT_EQ(w.Now().directory, w.root);
  }
}

}  // namespace
