// The form controller against a recording view and a recording launcher: what Run, the batch,
// Stop, the close question, Search, Exit after run and remembered values do, as tables of run
// modes, check boxes and outcomes. Real configuration files and real trees on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../helpers/FakeWatcher.h"
#include "../helpers/Fakes.h"
#include "../helpers/RecordingView.h"
#include "command/CollectFiles.h"
#include "form/FormController.h"
#include "platform/system/System.h"

namespace quillrun {
namespace {

using namespace quillrun::testing;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const char kSep = PathSeparator(NativePathRules());

// A path below the fixture's directory from one written with "/".
std::string Native(std::string path) {
  // Each slash is replaced in place; where the separator is "/" the text comes back as it was.
  for (char& c : path)
    if (c == '/') c = kSep;
  return path;
}

// A form whose program is <dir>/bin/prog, loaded by a controller started in <dir>. In the
// parameter lines "@" stands for <dir>; in expectations "P" for the program's path as well.
struct Form {
  // Builds the directories, the configuration file and the services before the controller, because
  // FormCreate at the end reads and uses all of them.
  explicit Form(std::string lines, bool exitAfterRun = false) {
    // The counter separates the fixtures of one process, and the clock value separates processes
    // running at the same time.
    static int counter = 0;
    root = (fs::temp_directory_path() /
            ("quillrun_controller_" + std::to_string(counter++) + "_" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
               .string();
    fs::create_directories(root);
    // The temporary directory may be reached through a link. The canonical spelling is taken so
    // that expected paths equal those derived from the current directory.
    root = fs::canonical(root).string();
    binDir = Native(root + "/bin");
    fs::create_directories(binDir);
    program = Native(binDir + "/prog");
    config = Native(root + "/run.ini");
    std::ofstream(config, std::ios::binary)
        << program + (exitAfterRun ? ";ExitAfterStart" : ";") + ";Run test;420;520\n" +
               "Search;Update;Exit;Get;Run\ninfo\n" + Expand(lines);
    // Batch records go to the fixture's own state directory.
    state = Native(root + "/state");
#ifdef _WIN32
    _putenv_s("LOCALAPPDATA", state.c_str());
#else
    // The environment belongs to the whole process, so a Form built later replaces the value set
    // by an earlier one that is still alive.
    setenv("XDG_STATE_HOME", state.c_str(), 1);
#endif
    services.dialogs = &dialogs;
    services.errorBox = &errors;
    services.shell = &shell;
    services.launcher = &launcher;
    // The view is the event loop as well. Work the controller posts and timers it sets go forward
    // when a test calls Settle or Advance, so time in these tests is under the test's control.
    services.loop = &view;
    services.values = &store;
    services.openConfiguration = [this](const std::string& path) { opened.push_back(path); };
    // The controller is created and the file loaded with the fixture's directory as the current
    // one. A relative CurrDir in the configuration is later taken against this directory, even
    // after the current directory has changed.
    InDirectory in(root);
    controller = std::make_unique<FormController>(view, services);
    // Set before loading, since the view calls back into the controller, for example when its
    // window is closed.
    view.controller = controller.get();
    // The tests compare the progress after single steps, so a refresh must not be held back by an
    // interval.
    controller->SetBatchRefreshInterval(0);
    // Guarded turns an error raised while loading into a shown message; without it the exception
    // would leave this constructor and the Notes tests could not look at the result.
    controller->Guarded([&] { controller->FormCreate({config}); });
  }
  // Virtual because ExitAfterRun keeps a Batch behind a pointer to Form.
  virtual ~Form() {
    // The controller goes first, while the view and services it points at still exist and before
    // its files are deleted.
    controller.reset();
    // With an error code, a directory that cannot be removed does not make the destructor throw.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Paths in lines and expectations are written with "/"; they hold no other "/".
  std::string Expand(std::string text) const {
    // "P" stands for the program just when it is the whole text or is followed by a blank, so
    // other words starting with that letter stay as they are. With it, P "a" becomes the program's
    // path followed by "a" in quotes.
    if (text == "P" || text.rfind("P ", 0) == 0) text = program + text.substr(1);
    // Runs until no "@" is left, so it relies on the root path holding none itself.
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
    return Native(text);
  }
  Args Expand(Args argv) const {
    for (std::string& a : argv) a = Expand(a);
    return argv;
  }
  // Creates the missing parent directories first, because opening a stream for writing does not
  // create them.
  void Touch(const std::string& file) const {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "x";
  }
  // Clicks and then lets the posted work run. With programs that end at once the whole run is over
  // on return; with held ones the batch is still waiting.
  void Run() {
    controller->btnRunClick();
    view.Settle();
  }

  // The controller works through pointers to these members, so they are declared before it and
  // outlive it.
  RecordingView view;
  RecordingErrorBox errors;
  FakeDialogs dialogs;
  RecordingShell shell;
  RecordingLauncher launcher;
  MemoryValueStore store;
  FormServices services;
  // Paths passed to openConfiguration; nothing is really opened.
  std::vector<std::string> opened;
  std::unique_ptr<FormController> controller;
  std::string root, binDir, program, config, state;
};

// The menu's entry with this id, anywhere in it; fails the test when there is none.
MenuEntry Entry(const std::vector<MenuEntry>& menu, const std::string& id) {
  // Looks at the top entries and at those one level below them, which is as deep as the search
  // goes.
  for (const MenuEntry& entry : menu) {
    if (entry.id == id) return entry;
    for (const MenuEntry& sub : entry.entries)
      if (sub.id == id) return sub;
  }
  // ADD_FAILURE records the failure without leaving the function, so the caller gets an empty
  // entry and the test carries on to its next check.
  ADD_FAILURE() << "no menu entry " << id;
  return {};
}

// What the window shows at one moment.
struct Moment {
  // The number of starts so far; combined with the two texts it shows what was on screen when a
  // given program started.
  size_t launches = 0;
  std::string fileRow;
  std::string command;
  // Compares all three members, which lets a test check them with one EXPECT_EQ.
  bool operator==(const Moment&) const = default;
};

// GoogleTest finds this by its name and argument type and prints the members on a mismatch, where
// it would otherwise print raw bytes.
void PrintTo(const Moment& m, std::ostream* os) {
  *os << "{" << m.launches << ", \"" << m.fileRow << "\", \"" << m.command << "\"}";
}

// With Update command ticked the box is rebuilt from the rows and its old text is lost; unticked,
// the box's text is split into arguments and left as it was. Either way one program starts, in the
// program's directory unless a CurrDir row names another.
TEST(RunSingle, StartsTheBoxTextOnceWithoutWaiting) {
  const struct {
    const char* name;
    const char* lines;
    bool update;
    const char* box;  // the box before Run
    Args argv;
    const char* directory;
    const char* boxAfter;
  } cases[] = {
      {"rebuilt",
       "1;SpaceAfterParam;Text;A;two words\n2;;Const;B;-x\n",
       true,
       "stale",
       {"P", "two words", "-x"},
       "@/bin",
       R"(P "two words" "-x")"},
      {"the user's text",
       "1;;Text;A;a\n",
       false,
       R"(other "a b" c$ ;x)",
       {"other", "a b", "c$", ";x"},
       "@/bin",
       R"(other "a b" c$ ;x)"},
      {"CurrDir row",
       "1;SpaceAfterParam;CurrDir;W;@/work\n2;;Text;A;a\n",
       true,
       "",
       {"P", "a"},
       "@/work",
       R"(P "a")"},
      // A relative CurrDir is taken against the directory Quillrun started in.
      {"relative CurrDir",
       "1;SpaceAfterParam;CurrDir;W;work\n2;;Text;A;a\n",
       true,
       "",
       {"P", "a"},
       "@/work",
       R"(P "a")"},
      // Paths keep their quotes and blanks; a typed value's quotes still group.
      {"paths stay whole",
       "1;SpaceAfterParam;File;F;@/a\"b c\".txt\n2;SpaceAfterParam;Dir;D;@/x y\"\n"
       "3;;Text;T;a\" \"b\n",
       true,
       "",
       {"P", "@/a\"b c\".txt", "@/x y\"", "a", "b"},
       "@/bin",
       "P \"@/a\"b c\".txt\" \"@/x y\"\"\" \"a\" \"b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Form f(c.lines);
    // The directory has to exist, because a CurrDir that cannot be entered stops the start.
    fs::create_directories(f.root + "/work");
    f.view.update = c.update;
    f.view.command = c.box;
    // Taken before the run to show that the directory is given to the launched program and not
    // entered by this process.
    const std::string here = CurrentDirectory();
    f.Run();
    ASSERT_EQ(f.launcher.launches.size(), 1u);
    const Launch& l = f.launcher.launches[0];
    EXPECT_EQ(l.argv, f.Expand(c.argv));
    EXPECT_FALSE(l.wait);
    EXPECT_EQ(l.directory, Native(f.Expand(c.directory)));
    EXPECT_EQ(f.view.command, f.Expand(c.boxAfter));
    EXPECT_EQ(CurrentDirectory(), here) << "Quillrun's own directory stays";
    EXPECT_TRUE(f.errors.shown.empty());
  }
}

TEST(RunSingle, ARelativeCurrDirMeansTheSameDirectoryAtEveryRun) {
  Form f("1;SpaceAfterParam;CurrDir;W;sub\n2;;Text;A;a\n");
  // The inner sub/sub exists on purpose. If the second run took "sub" against the new current
  // directory it would find a real directory there, and the comparison below would show the wrong
  // one.
  fs::create_directories(f.root + "/sub/sub");
  f.Run();
  {
    // Lives for this block only, so the second run alone starts from the other directory.
    InDirectory elsewhere(f.root + "/sub");
    f.Run();
  }
  ASSERT_EQ(f.launcher.launches.size(), 2u);
  EXPECT_EQ(f.launcher.launches[0].directory, Native(f.root + "/sub"));
  EXPECT_EQ(f.launcher.launches[1].directory, Native(f.root + "/sub"));
}

// A tree whose names hold blanks and a double quote; the masks fix the order.
struct Batch : Form {
  // Row 1 is a constant, row 2 a working directory and row 3 the file list; tests refer to the
  // rows by these numbers. The masks can be replaced to change what the batch finds.
  explicit Batch(bool exitAfterRun = false, const char* masks = "a b.txt;q'uote.txt;c.txt")
      : Form(std::string("1;SpaceAfterParam;Const;Mode;-x\n"
                         "2;SpaceAfterParam;CurrDir;Work in;@/work\n"
                         "3;;FileList;Files;@/tree;subdirs;") +
                 masks + "\n",
             exitAfterRun) {
    fs::create_directories(root + "/work");
    // Two of these names are there to be left out: other.log fits none of the default masks, and
    // the file in .hidden lies in a directory the walk does not enter.
    for (const char* name :
         {"a b.txt", "q'uote.txt", "c.txt", "other.log", "sub dir/a b.txt", ".hidden/a b.txt"})
      Touch(root + "/tree/" + name);
    // The FileList row's text as loaded. A batch shows single files in that row while it runs and
    // must put exactly this text back.
    specification = Native(root + "/tree") + ";subdirs;" + masks;
    // The expected order: the files of the top directory in the order of the masks, then those of
    // the subdirectory. Sorting by name would put c.txt before q'uote.txt.
    files = {Native(root + "/tree/a b.txt"), Native(root + "/tree/q'uote.txt"),
             Native(root + "/tree/c.txt"), Native(root + "/tree/sub dir/a b.txt")};
  }
  // The command as the box shows it for one file: the constant and the file in double quotes. The
  // CurrDir row adds nothing to it.
  std::string CommandFor(const std::string& file) const {
    return program + " \"-x\" \"" + file + "\"";
  }
  Moment Now() const { return {launcher.launches.size(), view.Text(3), view.command}; }
  std::string specification;
  std::vector<std::string> files;
};

TEST(RunBatch, OneWaitedStartPerFileInListOrderThenPutsBack) {
  Batch f;
  std::vector<Moment> during;
  // Called at each start, after the launch has been recorded, so the first moment already counts
  // one launch.
  f.launcher.onStart = [&] { during.push_back(f.Now()); };
  f.Run();
  ASSERT_FALSE(f.controller->BatchRunning());
  std::vector<std::string> collected;
  CollectFiles(f.specification, collected);
  // Checks the fixture's own list against the real collection first; if the two differ the
  // comparisons below would mean little.
  ASSERT_EQ(collected, f.files);
  ASSERT_EQ(f.launcher.launches.size(), f.files.size());
  for (size_t k = 0; k < f.files.size(); ++k) {
    SCOPED_TRACE(f.files[k]);
    const Launch& l = f.launcher.launches[k];
    // Each name is one argument, and the CurrDir row plays no part in a batch.
    EXPECT_EQ(l.argv, (Args{f.program, "-x", f.files[k]}));
    EXPECT_TRUE(l.wait);
    EXPECT_EQ(l.directory, f.binDir);
    // The row and the box show the file about to run; the next starts once this one ended.
    EXPECT_EQ(during[k], (Moment{k + 1, f.files[k], f.CommandFor(f.files[k])}));
  }
  // The row gets its specification back at the end, but the box keeps the command of the last
  // file.
  EXPECT_EQ(f.Now(), (Moment{4, f.specification, f.CommandFor(f.files.back())}));
  ASSERT_TRUE(f.view.progress);
  // Only the beginning is compared, since the path of the record that follows differs from run to
  // run.
  EXPECT_EQ(f.view.progress->text.rfind("4 done, 0 failed; record: ", 0), 0u)
      << f.view.progress->text;
  EXPECT_EQ(f.view.progress->value, 4u);
  EXPECT_EQ(f.view.title, "Run test");
  EXPECT_TRUE(f.errors.shown.empty());
}

// Get Command on a batch form leaves the box as built (the FileList row's specification in
// it) and says beside it how many files the batch has and the first one's command; the files
// are collected away from the window's thread.
TEST(GetCommand, OnABatchFormSaysHowManyFilesAndTheFirstCommand) {
  Batch f;
  const auto told = [&f] {
    const auto running = f.view.busy;
    // The files are counted on another thread, and the progress has a maximum of 0 until the
    // answer is there. Settle is therefore told to keep going for that long; the earlier condition
    // is put back afterwards.
    f.view.busy = [&f] { return f.view.progress && f.view.progress->maximum == 0; };
    f.view.Settle();
    f.view.busy = running;
    return f.view.progress ? f.view.progress->text : std::string("(nothing)");
  };
  f.controller->btnGetCmdClick();
  // The box shows the whole specification as one argument; a single file's command appears only in
  // the text beside it.
  EXPECT_EQ(f.view.command, f.program + " \"-x\" \"" + f.specification + "\"");
  EXPECT_EQ(told(), "4 files; the first runs as: " + f.CommandFor(f.files[0]));
  EXPECT_TRUE(f.launcher.launches.empty());

  // The empty second field leaves the subdirectories out, so just the one c.txt in the tree itself
  // is found.
  f.view.Type(3, Native(f.root + "/tree;;c.txt"));
  f.controller->btnGetCmdClick();
  EXPECT_EQ(told(), "1 file; the first runs as: " + f.CommandFor(f.files[2]));
  f.view.Type(3, Native(f.root + "/tree;;*.none"));
  f.controller->btnGetCmdClick();
  EXPECT_EQ(told(), "No file in " + Native(f.root + "/tree") + " matches *.none: nothing would run");

  // A walk given up for a batch that starts tells nothing over the batch's progress.
  f.view.Type(3, f.specification);
  f.controller->btnGetCmdClick();
  // Run follows without settling first, so the walk begun by Get Command may still be under way
  // when the batch starts.
  f.Run();
  ASSERT_TRUE(f.view.progress);
  EXPECT_EQ(f.view.progress->text.rfind("4 done, 0 failed; record: ", 0), 0u)
      << f.view.progress->text;
}

// With Update command unticked a FileList row does not make a batch. The box's text is started
// once, without waiting for its end, and the row is never changed.
TEST(RunBatch, WithoutUpdateCommandStartsTheBoxOnceAndLeavesTheRow) {
  Batch f;
  fs::create_directories(f.binDir + "/rel");
  f.view.update = false;
  // A relative CurrDir text is taken against the program's directory here.
  f.view.Type(2, "rel");
  f.view.command = "tool \"a b\"";
  f.Run();
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_EQ(f.launcher.launches[0].argv, (Args{"tool", "a b"}));
  EXPECT_FALSE(f.launcher.launches[0].wait);
  EXPECT_EQ(f.launcher.launches[0].directory, Native(f.binDir + "/rel"));
  EXPECT_EQ(f.Now(), (Moment{1, f.specification, "tool \"a b\""}));
}

// The message lists the masks and says "or below" because the specification includes
// subdirectories. The box keeps its text, since without a file no command was built.
TEST(RunBatch, ABatchThatFindsNoFileSaysSoAndStartsNothing) {
  Batch f(true, "*.none;*.jpg");
  f.view.command = "before";
  f.Run();
  EXPECT_EQ(f.Now(), (Moment{0, f.specification, "before"}));
  EXPECT_EQ(f.errors.shown, std::vector<std::string>{"No file in " + Native(f.root + "/tree") +
                                                     " or below matches *.none, *.jpg: nothing "
                                                     "was run."});
  EXPECT_EQ(f.view.quits, 0) << "Exit after run is not honoured when nothing ran";
  EXPECT_FALSE(f.view.locked);
  EXPECT_FALSE(f.controller->BatchRunning());
}

// The output name follows the input's place below the list's directory: for in/x/b.jpg the
// {subdir} is x and the {stem} is b, which gives out/x/b.png. The directory out/x has to be there
// before the program starts.
TEST(RunBatch, OutputRowsGetTheirDirectoriesBeforeEachCommand) {
  Form f(
      "1;SpaceAfterParam;FileList;F;@/in;subdirs;*.jpg\n2;;Output;O;@/out/{subdir}/{stem}.png\n");
  for (const char* name : {"in/a.jpg", "in/x/b.jpg", "in/y/c.jpg"}) f.Touch(f.Expand("@/") + name);
  f.Touch(f.Expand("@/out/y"));  // a file where c's directory would go
  f.Run();
  // Two of three: the command for y/c.jpg is not started because its directory cannot be made,
  // which is told at the end as that file's failure.
  ASSERT_EQ(f.launcher.launches.size(), 2u);
  EXPECT_EQ(f.launcher.launches[1].argv, f.Expand(Args{"P", "@/in/x/b.jpg", "@/out/x/b.png"}));
  EXPECT_TRUE(fs::is_directory(f.Expand("@/out/x")));
  ASSERT_EQ(f.errors.details.size(), 1u);
  EXPECT_EQ(f.errors.details[0].rfind(f.Expand("@/in/y/c.jpg") +
                                          ": not started: cannot make the "
                                          "directory " +
                                          f.Expand("@/out/y"),
                                      0),
            0u)
      << f.errors.details[0];
}

TEST(RunBatch, SkippingChosenInTheMenuListsTheUpToDateFilesAsSuch) {
  Form f("1;SpaceAfterParam;FileList;F;@/in;;*.jpg\n2;;Output;O;@/out/{stem}.png\n");
  for (const char* name : {"in/a.jpg", "in/b.jpg", "out/a.png"}) f.Touch(f.Expand("@/") + name);
  // The inputs are set an hour older than a.png, so the comparison does not depend on how finely
  // the file system keeps times.
  const auto old = fs::last_write_time(Native(f.Expand("@/out/a.png"))) - std::chrono::hours(1);
  for (const char* name : {"in/a.jpg", "in/b.jpg"})
    fs::last_write_time(Native(f.Expand("@/") + name), old);
  f.controller->MenuChosen("skipUpToDate");
  EXPECT_EQ(f.store.choices[f.config]["skip"], "up-to-date") << "remembered";
  f.Run();
  // b.jpg has no output yet and is run; a.jpg is skipped because its output is newer.
  ASSERT_EQ(f.launcher.launches.size(), 1u) << "a.png is newer than a.jpg";
  EXPECT_EQ(f.launcher.launches[0].argv, f.Expand(Args{"P", "@/in/b.jpg", "@/out/b.png"}));
  // The output list has an entry for a skipped file too, so its indexes follow the batch's files
  // and not the launches.
  EXPECT_EQ(f.controller->Output().Status(0), "up to date");
  EXPECT_EQ(f.controller->Output().Status(1), "done");
}

// The table goes through a run's possible ends, first with the box ticked and then without it.
// Quitting needs both the tick and a run that started what it was meant to start.
TEST(ExitAfterRun, QuitsOnceTheRunIsOverAndOnlyWhenChecked) {
  enum Mode { Single, SingleFailing, EmptyBox, Batched, FileListSingle };
  const struct {
    const char* name;
    Mode mode;
    // An attempt that fails counts as well, because the launcher records the request before it
    // answers with the failure.
    size_t launches;
    bool quits;  // when checked
  } cases[] = {
      {"single", Single, 1, true},
      // Quitting as if it had run would hide the failure.
      {"single, start fails", SingleFailing, 1, false},
      {"box never filled: nothing starts", EmptyBox, 0, false},
      {"batch", Batched, 4, true},
      {"FileList, single launch", FileListSingle, 1, true},
  };
  for (const auto& c : cases) {
    for (const bool checked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (checked ? ", checked" : ", unchecked"));
      const bool fileList = c.mode == Batched || c.mode == FileListSingle;
      // The mask "*.txt" matches three files in the tree and one in its subdirectory, which gives
      // the four launches of the batched case.
      std::unique_ptr<Form> f = fileList ? std::make_unique<Batch>(checked, "*.txt")
                                         : std::make_unique<Form>("1;;Text;A;a\n", checked);
      // The option in the configuration's first line sets the check box before anything has been
      // run.
      EXPECT_EQ(f->view.exitAfterRun, checked);
      if (c.mode == SingleFailing) f->launcher.failWith = StartResult::Error::NotFound;
      if (c.mode == FileListSingle) f->view.command = "tool x";
      // EmptyBox and FileListSingle leave the command as it is in the box; for EmptyBox that is no
      // text at all, so nothing can start.
      f->view.update = c.mode != EmptyBox && c.mode != FileListSingle;
      std::vector<Moment> quits;
      // Keeps what the window showed at the moment of quitting; looking after the run would not
      // tell whether the row had been put back before it.
      f->view.onQuit = [&] {
        quits.push_back({f->launcher.launches.size(), f->view.Text(3), f->view.command});
      };
      f->Run();
      EXPECT_EQ(f->launcher.launches.size(), c.launches);
      EXPECT_EQ(f->errors.shown.size(), c.quits ? 0u : 1u);
      if (!checked || !c.quits) {
        EXPECT_TRUE(quits.empty());
        continue;
      }
      // Once, after the last start; with a FileList row after the row has been put back.
      ASSERT_EQ(quits.size(), 1u);
      EXPECT_EQ(quits[0].launches, c.launches);
      if (fileList) {
        // The cast holds because fileList is true in just the cases where a Batch was built above.
        EXPECT_EQ(quits[0].fileRow, static_cast<Batch&>(*f).specification);
      }
    }
  }
}

// A launcher that throws, as opposed to one that returns a failure, puts a fixed text in the
// command box and on standard output. For a single run no error box opens and the program does not
// quit, although Exit after run is ticked.
TEST(RunErrors, AnExceptionInsideALaunchIsReportedInTheBoxAndOnStandardOutput) {
  {
    Form f("1;;Text;A;a\n", true);
    f.launcher.onStart = [] { throw std::bad_alloc(); };
    ::testing::internal::CaptureStdout();
    f.Run();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown error\n");
    EXPECT_EQ(f.view.command, "Unknown error");
    EXPECT_EQ(f.view.quits, 0);
    EXPECT_TRUE(f.errors.shown.empty());
  }
  // In a batch the file fails and the next one follows; the failure is listed at the end.
  {
    Batch f;
    f.launcher.onStart = [&] {
      // The launch is recorded before this is called, so a size of 1 means the first file; the
      // other three start normally.
      if (f.launcher.launches.size() == 1) throw std::bad_alloc();
    };
    ::testing::internal::CaptureStdout();
    f.Run();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown error\n");
    EXPECT_EQ(f.Now(), (Moment{4, f.specification, f.CommandFor(f.files.back())}));
    ASSERT_EQ(f.errors.shown.size(), 1u);
    // The first file appears in the failure list like one whose program failed, so the user is
    // told about it at the end.
    EXPECT_EQ(f.errors.details[0], f.files[0] + ": not started: Unknown error\n");
  }
}

// A launch count of 0 marks the cases refused before the launcher is asked; 1 marks those where it
// was asked and answered with a failure.
TEST(RunErrors, WhatCannotStartIsReportedAndStartsNothing) {
  const struct {
    const char* name;
    const char* lines;
    bool batch;
    bool update;
    std::optional<StartResult::Error> failure;
    size_t launches;
    std::string message;  // "@" for the fixture's directory
  } cases[] = {
      {"missing CurrDir", "1;SpaceAfterParam;CurrDir;W;@/gone\n2;;Text;A;a\n", false, true,
       std::nullopt, 0,
       "The working directory " + Native("@/gone") +
           " cannot be entered: {gone}. Nothing was started."},
      {"empty CurrDir", "1;SpaceAfterParam;CurrDir;W;\n2;;Text;A;a\n", false, true, std::nullopt, 0,
       "The row \"W\" names no working directory: nothing was started."},
      {"an empty command box", "1;;Text;A;a\n", false, false, std::nullopt, 0,
       "The command box names no program: nothing was started."},
      {"program not found", "1;;Text;A;a\n", false, true, StartResult::Error::NotFound, 1,
       "The program " + Native("@/bin/prog") + " cannot be started: not found."},
      // In a batch it would fail for every file alike: the batch stops at the first.
      {"batch, program not found", "1;;FileList;F;@;;run.ini\n", true, true,
       StartResult::Error::NotFound, 1,
       "The program " + Native("@/bin/prog") + " cannot be started: not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exit after run is ticked in all of these cases, so the check on quits below shows that it
    // was held back.
    Form f(c.lines, true);
    f.launcher.failWith = c.failure;
    f.view.update = c.update;
    f.Run();
    EXPECT_EQ(f.launcher.launches.size(), c.launches);
    // The system's own words for a directory that does not exist.
    std::string message = f.Expand(c.message);
    // The wording for a missing directory comes from the system and differs between platforms, so
    // it is filled in here from the same function for the same path.
    if (const size_t at = message.find("{gone}"); at != std::string::npos)
      message.replace(at, 6, DirectoryProblem(f.Expand("@/gone")).value_or(""));
    EXPECT_EQ(f.errors.shown, std::vector<std::string>{message});
    EXPECT_EQ(f.view.quits, 0) << "Exit after run is not honoured when nothing started";
    EXPECT_FALSE(f.controller->BatchRunning());
  }
}

// A batch of four files whose programs run until the test ends them.
struct HeldBatch : Batch {
  // An empty outcome leaves a program running. Because the constructor already starts the run, a
  // test begins with the first file's program alive and the batch waiting for it.
  explicit HeldBatch(bool exitAfterRun = false) : Batch(exitAfterRun) {
    launcher.outcome = [](const Launch&) { return std::optional<ExitStatus>(); };
    Run();
  }
  // Ends the program started last; settling then lets the controller notice it and start the next
  // file. Without an argument the program ends with exit code 0.
  void EndCurrent(ExitStatus status = {}) {
    launcher.programs.back()->End(status);
    view.Settle();
  }
};

// Walks the batch one program at a time. The second ends with exit code 3, and the following steps
// show that one failure does not stop the batch.
TEST(RunBatch, ShowsProgressAndLocksTheFormWhileItRuns) {
  HeldBatch f;
  for (size_t k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(f.launcher.launches.size(), k);
    const std::string progress = std::to_string(k) + " of 4";
    EXPECT_EQ(f.view.progress, (RecordingView::Progress{progress, k, 4}));
    // The escaped bytes are an em dash in UTF-8, set between the form's own title and the
    // progress.
    EXPECT_EQ(f.view.title, "Run test \xe2\x80\x94 " + progress);
    EXPECT_EQ(f.view.Text(3), f.files[k - 1]);
    EXPECT_EQ(f.view.runCaption, "Stop");
    EXPECT_TRUE(f.view.locked);
    EXPECT_TRUE(f.controller->BatchRunning());
    f.EndCurrent(k == 2 ? ExitStatus{false, 3} : ExitStatus{});
  }
  ASSERT_FALSE(f.controller->BatchRunning());
  // A failed file counts as done too, so the text reads 4 done and 1 failed, not 3 and 1.
  EXPECT_EQ(f.view.progress->text.rfind("4 done, 1 failed; record: ", 0), 0u)
      << f.view.progress->text;
  EXPECT_EQ(f.view.title, "Run test");
  EXPECT_EQ(f.view.runCaption, "Run");
  EXPECT_FALSE(f.view.locked);
  EXPECT_EQ(f.view.Text(3), f.specification);
  ASSERT_EQ(f.errors.shown.size(), 1u);
  EXPECT_EQ(f.errors.shown[0].rfind("1 of 4 files failed.\n", 0), 0u) << f.errors.shown[0];
  EXPECT_EQ(f.errors.details[0], f.files[1] + ": exit code 3\n    no output\n");
  // The next Run brings the website link back.
  f.view.update = false;
  f.view.command = "tool";
  f.Run();
  EXPECT_FALSE(f.view.progress);
}

TEST(RunBatch, StopEndsTheRunningCommandsGroupAndStartsNoFurtherFile) {
  for (const bool stubborn : {false, true}) {
    SCOPED_TRACE(stubborn ? "a program that ignores SIGTERM" : "a program that ends");
    HeldBatch f(true);
    // The first file ends normally, so the stop hits the second one and the text later reads
    // "stopped at 2 of 4".
    f.EndCurrent();
    ASSERT_EQ(f.launcher.launches.size(), 2u);
    FakeProgramState& running = *f.launcher.programs[1];
    // Decides whether the fake program ends on the first request or goes on until it is killed.
    running.endsOnTerminate = !stubborn;
    f.controller->btnRunClick();  // Run reads "Stop"
    f.view.Settle();
    EXPECT_EQ(running.terminations, 1);
    // A program that ended on the request lets the batch finish at once; a stubborn one keeps it
    // running until the kill.
    EXPECT_EQ(f.controller->BatchRunning(), stubborn);
    // The group is killed once the grace period is over, whether or not the command itself
    // ended on the request: what it started may not have.
    f.view.Advance(kStopGraceMilliseconds - 1);
    // One millisecond before the grace period is over nothing has been killed; the next one brings
    // exactly one kill.
    EXPECT_EQ(running.kills, 0);
    f.view.Advance(1);
    EXPECT_EQ(running.kills, 1);
    ASSERT_FALSE(f.controller->BatchRunning());
    EXPECT_EQ(f.launcher.launches.size(), 2u);
    EXPECT_EQ(f.view.Text(3), f.specification);
    EXPECT_EQ(f.view.progress->text.rfind("stopped at 2 of 4, 0 failed; record: ", 0), 0u);
    EXPECT_TRUE(f.errors.shown.empty()) << "the stopped command is no failure";
    EXPECT_EQ(f.view.quits, 0) << "a stopped batch does not end Quillrun";
  }
}

// Answering No leaves the batch untouched. Answering Yes requests the stop, and the window closes
// only when the batch has really ended.
TEST(RunBatch, ClosingTheWindowAsksWhetherToStop) {
  const struct {
    const char* name;
    bool yes;
    bool endsWhileAsking;  // the batch ends while the question is open
  } cases[] = {{"no", false, false}, {"yes", true, false}, {"yes, ended meanwhile", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldBatch f;
    f.dialogs.yesNoAnswers.push_back(c.yes);
    if (c.endsWhileAsking) {
      // Runs while the question is open and ends the batch before the answer is used. The Yes that
      // follows must still close the window but must not ask the program to end a second time.
      f.dialogs.onAsk = [&] {
        f.controller->StopBatch();
        f.view.Settle();
      };
    }
    f.view.CloseWindow();
    ASSERT_EQ(
        f.dialogs.questions,
        std::vector<std::string>{"A batch is running (1 of 4). Stop it and close the window?"});
    if (!c.yes) {
      EXPECT_FALSE(f.view.closed);
      EXPECT_EQ(f.launcher.programs[0]->terminations, 0);
      f.EndCurrent();
      EXPECT_EQ(f.launcher.launches.size(), 2u) << "the batch goes on";
      continue;
    }
    EXPECT_EQ(f.launcher.programs[0]->terminations, 1);
    f.view.Settle();
    EXPECT_FALSE(f.controller->BatchRunning());
    EXPECT_TRUE(f.view.closed) << "closed once the batch has stopped";
    EXPECT_EQ(f.launcher.launches.size(), 1u);
  }
}

TEST(RunBatch, StopWhileCollectingStartsNothing) {
  Batch f;
  // Clicked directly and not through Run, because settling would carry the batch past the stage in
  // which it collects files.
  f.controller->btnRunClick();
  EXPECT_TRUE(f.controller->BatchRunning());
  EXPECT_EQ(f.view.progress->text, "collecting files\xe2\x80\xa6");
  EXPECT_TRUE(f.view.locked);
  f.controller->StopBatch();
  f.view.Settle();
  EXPECT_FALSE(f.controller->BatchRunning());
  EXPECT_TRUE(f.launcher.launches.empty());
  EXPECT_FALSE(f.view.locked);
  EXPECT_EQ(f.view.Text(3), f.specification);
  // Closing while the files are collected closes once the walk has ended, without a question.
  Batch g;
  g.controller->btnRunClick();
  g.view.CloseWindow();
  g.view.Settle();
  EXPECT_TRUE(g.view.closed);
  EXPECT_TRUE(g.dialogs.questions.empty());
  EXPECT_TRUE(g.launcher.launches.empty());
}

// This way of closing asks no question: the batch is stopped, then the window closes and the
// program quits, though Exit after run is not ticked.
TEST(RunBatch, StopSignalsEndTheBatchCloseTheWindowAndTheProgram) {
  HeldBatch f;
  f.controller->StopAndClose();
  f.view.Settle();
  EXPECT_FALSE(f.controller->BatchRunning());
  EXPECT_TRUE(f.view.closed);
  EXPECT_EQ(f.view.quits, 1);
  EXPECT_TRUE(f.dialogs.questions.empty());
  // Without a batch the window closes and the program ends at once.
  Form g("1;;Text;A;a\n");
  g.controller->StopAndClose();
  EXPECT_TRUE(g.view.closed);
  EXPECT_EQ(g.view.quits, 1);
}

TEST(RunBatch, EachBatchIsRecorded) {
  Batch f;
  const std::string state = f.root + "/state";
#ifdef _WIN32
  _putenv_s("LOCALAPPDATA", state.c_str());
  const std::string recordDir = Native(state + "/Quillrun");
#else
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  const std::string recordDir = state + "/quillrun";
#endif
  f.launcher.outcome = [&](const Launch& l) {
    // The second file ends with exit code 3 and the third by signal 9; the first member of
    // ExitStatus tells the two kinds apart. The others end with exit code 0.
    return std::optional<ExitStatus>(l.argv.back() == f.files[1]   ? ExitStatus{false, 3}
                                     : l.argv.back() == f.files[2] ? ExitStatus{true, 9}
                                                                   : ExitStatus{});
  };
  f.Run();
#ifndef _WIN32
  unsetenv("XDG_STATE_HOME");
#endif
  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(recordDir)) records.push_back(entry.path());
  // One run leaves one entry in the directory, which the error box then has to name.
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(f.errors.shown.size(), 1u);
  EXPECT_NE(f.errors.shown[0].find("The batch's record: "), std::string::npos);
  EXPECT_NE(f.errors.shown[0].find(records[0].filename().string()), std::string::npos);
  std::ifstream file(records[0] / "batch.log");
  std::vector<std::string> lines, values;
  for (std::string line; std::getline(file, line);)
    (line.rfind("value\t", 0) == 0 ? values : lines).push_back(line);
  // The value lines were set aside above because their number depends on the rows. What remains is
  // four lines of heading, one for each of the four files and a closing one: 4 + 4 + 1 = 9.
  ASSERT_EQ(lines.size(), 9u);
  // The values the batch ran with, by row: number, kind, label, text, item chosen, its value.
  EXPECT_FALSE(values.empty());
  EXPECT_EQ(lines[2], "configuration\t" + f.config);
  EXPECT_EQ(lines[3], "files\t4");
  // The file's number and its status, parted by tabs. An exit code stands as a plain number and a
  // signal is written out.
  const std::string expected[] = {"1\t0\t", "2\t3\t", "3\tsignal 9\t", "4\t0\t"};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(lines[4 + k].rfind(expected[k], 0), 0u) << lines[4 + k];
    // number, status, seconds, path, and the command line as --dry-run writes it
    std::vector<std::string> fields;
    std::stringstream line(lines[4 + k]);
    for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 5u) << lines[4 + k];
    EXPECT_EQ(fields[3], f.files[k]);
#ifdef _WIN32
    EXPECT_EQ(fields[4].rfind("cd /d ", 0), 0u) << fields[4];
#else
    EXPECT_EQ(fields[4].rfind("cd -- ", 0), 0u) << fields[4];
#endif
  }
  // Both the exit code and the signal count as failures, hence two.
  EXPECT_EQ(lines[8].substr(lines[8].rfind('\t') + 1), "4 done, 2 failed");
}

// --- The output view, several commands at a time, the failed files again -------------------

TEST(BatchOutputView, CapturedOutputIsShownLiveKeptInTheRecordAndTold) {
  // Follows the first file's output from its first bytes to the end: shown while the program runs,
  // stored unchanged in the record, and quoted in the failure box.
  Batch f;
  f.controller->MenuChosen("output:view");
  EXPECT_EQ(f.store.choices[f.config]["output"], "view") << "remembered for this form";
  f.launcher.outcome = [](const Launch&) { return std::optional<ExitStatus>(); };
  f.Run();
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_TRUE(f.launcher.launches[0].captured);
  // The view keeps one flag for each opening of the output: false here, where the batch or the
  // menu opens it, and true when the failure box opens it on the failed files.
  EXPECT_EQ(f.view.outputViews, std::vector<bool>{false}) << "the view opens with the batch";
  FakeProgramState& first = *f.launcher.programs[0];
  // Escape sequences for bold text and a percentage without a line feed, as a program writes them
  // to a terminal.
  first.output.push_back("\x1b[1mreading\x1b[0m a b.txt\n10%");
  // The carriage return goes back to the start of the line, so "55%" replaces "10%" in what is
  // shown.
  first.output.push_back("\r55%");
  f.view.Settle();
  EXPECT_EQ(f.controller->Output().Output(0), "reading a b.txt\n55%") << "live, as shown";
  EXPECT_EQ(f.controller->Output().Status(0), "running");
  f.controller->MenuChosen("showOutput");
  EXPECT_EQ(f.view.outputViews, (std::vector<bool>{false, false}));
  // Overwrites the percentage as well; the longer text covers all of it, so no rest of "55%"
  // remains.
  first.output.push_back("\rerror: insufficient image data\n");
  first.End({false, 1});
  f.view.Settle();
  for (size_t k = 1; k < 4; ++k) {
    f.launcher.programs[k]->End({});
    f.view.Settle();
  }
  ASSERT_FALSE(f.controller->BatchRunning());
  // The record keeps the bytes as they came; the view and the box show what a terminal shows.
  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(Native(f.state + "/quillrun")))
    records.push_back(entry);
  ASSERT_EQ(records.size(), 1u);
  // The record's file is named with the file's number in the batch, its name and a further ".txt".
  std::ifstream kept(records[0] / "1 a b.txt.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}),
            "\x1b[1mreading\x1b[0m a b.txt\n10%\r55%\rerror: insufficient image data\n");
  EXPECT_EQ(f.controller->Output().Output(0), "reading a b.txt\nerror: insufficient image data");
  EXPECT_EQ(f.controller->Output().StateOf(0), BatchOutput::State::Failed);
  ASSERT_EQ(f.errors.details.size(), 1u);
  // The box quotes the output as the view shows it, each line indented by four blanks below the
  // file's name and exit code.
  EXPECT_EQ(f.errors.details[0], f.files[0] +
                                     ": exit code 1\n    reading a b.txt\n"
                                     "    error: insufficient image data\n");
  EXPECT_EQ(f.errors.actions[0], (std::vector<std::string>{"Show the output", "Run them again"}));
}

TEST(BatchOutputView, TheFailureBoxOpensTheOutputOnTheFailedFiles) {
  Batch f;
  f.launcher.outcome = [&](const Launch& l) {
    return std::optional<ExitStatus>(ExitStatus{false, l.argv.back() == f.files[2] ? 2 : 0});
  };
  // Presses the first button of the failure box, "Show the output".
  f.errors.pressed = {0};
  f.Run();
  EXPECT_EQ(f.view.outputViews, std::vector<bool>{true});
  // By default the output is not captured by the form. The launch instead carries the path of a
  // file in the record, which is how the output is kept in that case.
  EXPECT_FALSE(f.launcher.launches[0].captured) << "terminal windows unless chosen";
  EXPECT_NE(f.launcher.launches[0].outputRecord.find("1 a b.txt.txt"), std::string::npos)
      << "the wrapper keeps each command's output in the record";
}

TEST(SeveralAtATime, NeverMoreThanChosenAndTheChoiceIsRemembered) {
  HeldBatch f;  // one at a time
  EXPECT_EQ(f.launcher.launches.size(), 1u);
  f.controller->StopBatch();
  // Moves time past the grace period, so that nothing of the stopped batch is left waiting when
  // the next one starts.
  f.view.Advance(kStopGraceMilliseconds);
  f.controller->MenuChosen("jobs:2");
  EXPECT_EQ(f.controller->Jobs(), 2);
  f.controller->btnRunClick();
  f.view.Settle();
  // The launcher's list goes on from the stopped batch: one launch there and two here make three,
  // and this batch's programs begin at index 1.
  ASSERT_EQ(f.launcher.launches.size(), 3u) << "two at once";
  // With several running, the first number counts finished files; with one at a time it names the
  // file being run.
  EXPECT_EQ(f.view.progress->text, "0 of 4, 2 running");
  f.launcher.programs[2]->End({});  // the second of this batch ends first
  f.view.Settle();
  ASSERT_EQ(f.launcher.launches.size(), 4u);
  EXPECT_EQ(f.view.progress->text, "1 of 4, 2 running");
  // Stop ends every running command.
  f.controller->StopBatch();
  f.view.Settle();
  // Indexes 1 and 3 are the programs still running; the one at index 2 has already ended.
  EXPECT_EQ(f.launcher.programs[1]->terminations, 1);
  EXPECT_EQ(f.launcher.programs[3]->terminations, 1);
  EXPECT_FALSE(f.controller->BatchRunning());
  // The next start of this form takes the choice; another form takes its own option.
  RecordingView next;
  // A second controller with the same services, and so the same store, stands for the next start
  // of the program.
  FormController again(next, f.services);
  again.FormCreate({f.config});
  EXPECT_EQ(again.Jobs(), 2);
  Form g("#quillrun: jobs=0 output=view\n1;;FileList;F;@;;*.none\n");
  EXPECT_EQ(g.controller->Jobs(), 0);
  EXPECT_EQ(g.controller->BatchOutputMode(), FormOptions::BatchOutput::View);
}

TEST(RunFailedAgain, OnlyTheFilesThatFailedOrWereNotReached) {
  Batch f;
  f.launcher.outcome = [&](const Launch& l) {
    return std::optional<ExitStatus>(ExitStatus{false, l.argv.back() == f.files[1] ? 3 : 0});
  };
  f.errors.pressed = {1};  // "Run them again" in the failure box
  f.Run();
  // Four from the batch and one from running the failed file again. That file fails a second time,
  // which does not start a further round.
  ASSERT_EQ(f.launcher.launches.size(), 5u);
  EXPECT_EQ(f.launcher.launches[4].argv.back(), f.files[1]);
  // After Stop, the menu runs the stopped file and those never reached.
  HeldBatch h;
  // One file is done, the second is stopped and two were never started, so three are left to run
  // again.
  h.EndCurrent();
  h.controller->StopBatch();
  h.view.Settle();
  ASSERT_FALSE(h.controller->BatchRunning());
  // From here on programs end by themselves, so the repeated run finishes within one Settle.
  h.launcher.outcome = [](const Launch&) { return std::optional<ExitStatus>(ExitStatus{}); };
  // With a value changed since the batch, the user is asked first; No runs nothing.
  h.view.SetRow(2, RowKind::rkCurrDir, {h.Expand("@/elsewhere"), -1});
  h.controller->MenuChosen("runFailedAgain");
  ASSERT_EQ(h.dialogs.questions.size(), 1u);
  EXPECT_NE(h.dialogs.questions[0].find("values have changed"), std::string::npos);
  // No answer was prepared, which counts as No, so still only the two starts from before are
  // there.
  EXPECT_EQ(h.launcher.launches.size(), 2u);
  h.dialogs.yesNoAnswers = {true};
  h.controller->MenuChosen("runFailedAgain");
  h.view.Settle();
  std::vector<std::string> again;
  for (size_t k = 2; k < h.launcher.launches.size(); ++k)
    again.push_back(h.launcher.launches[k].argv.back());
  EXPECT_EQ(again, (std::vector<std::string>{h.files[1], h.files[2], h.files[3]}));
  // The repeated files all succeeded, so nothing is left to run again and the entry is greyed out.
  EXPECT_FALSE(Entry(h.controller->Menu(), "runFailedAgain").enabled) << "all done now";
}

// --- Search ---------------------------------------------------------------------------------

struct BrowseCase {
  const char* kind;
  const char* text;
  // The directory picked in the dialog, or nothing for Cancel.
  std::optional<std::string> answer;
  const char* start;   // where the directory dialog opens
  const char* result;  // the row's text afterwards
};

// Cancel leaves the row exactly as it was, for every kind.
TEST(Browse, EveryRowKind) {
  // For a FileList row the dialog gets just the directory part and replaces just that part; the
  // subdirs field and the masks stay. The text written back ends with a semicolon: "/data" becomes
  // "/work;". After Cancel none is added.
  const BrowseCase cases[] = {
      {"Dir", "/data", "/work", "/data", "/work"},
      {"Dir", "/data", std::nullopt, "/data", "/data"},
      {"Dir", "rel/dir", "/", "rel/dir", "/"},
      {"CurrDir", "/data", "/work", "/data", "/work"},
      {"CurrDir", "/data", std::nullopt, "/data", "/data"},
      {"CurrDir", "", std::nullopt, "", ""},
      {"FileList", "/data;subdirs;*.txt;*.log", "/work", "/data", "/work;subdirs;*.txt;*.log;"},
      {"FileList", "/data;subdirs;*.txt;*.log", std::nullopt, "/data", "/data;subdirs;*.txt;*.log"},
      {"FileList", "/data", "/work", "/data", "/work;"},
      {"FileList", "/data", std::nullopt, "/data", "/data"},
      {"FileList", "", "/work", "", "/work;"},
      {"FileList", "", std::nullopt, "", ""},
      {"FileList", "/a;;*.txt;", std::nullopt, "/a", "/a;;*.txt;"},
      {"FileList", "/a;;*.txt", "/b", "/a", "/b;;*.txt;"},
      {"FileList", "/work;subdirs;*.txt;", "/x", "/work", "/x;subdirs;*.txt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " '" + c.text + "'");
    Form f(std::string("1;;") + c.kind + ";Row;x\n");
    // Typed over the configured value, so the dialog has to start from what the row shows now.
    f.view.Type(1, c.text);
    f.dialogs.directoryAnswers.push_back(c.answer);
    f.controller->BrowseRow(1);
    EXPECT_EQ(f.dialogs.directoryStarts, std::vector<std::string>{c.start});
    EXPECT_EQ(f.view.Text(1), c.result);
  }
}

// The row remembers its dialog's directory apart from its text. The configured file gives the
// directory /data, and picking /picked/one.txt changes the file offered next time but not that
// directory. The second row has a state of its own, which is empty.
TEST(Browse, FileRowKeepsItsDialogStateAndCancelKeepsTheText) {
  Form f("1;;File;Input;" + Native("/data/in.txt") + "\n2;;File;Other\n");
  f.dialogs.fileAnswers = {std::string("/picked/one.txt"), std::nullopt};
  f.controller->BrowseRow(1);
  EXPECT_EQ(f.view.Text(1), "/picked/one.txt");
  f.controller->BrowseRow(1);  // Cancel
  EXPECT_EQ(f.view.Text(1), "/picked/one.txt");
  f.controller->BrowseRow(2);  // Cancel on an empty row
  EXPECT_EQ(f.view.Text(2), "");
  using Opening = std::pair<std::string, std::string>;
  EXPECT_EQ(f.dialogs.fileOpenings,
            (std::vector<Opening>{
                {Native("/data"), ""}, {Native("/data"), "/picked/one.txt"}, {"", ""}}));
}

TEST(Browse, OtherKindsOpenNothing) {
  Form f("1;;Const;C;v\n2;;Text;T;v\n3;;List;L;a=A\n4;;Odd;U;v\n");
  // Goes one past the last row, so asking for a row that does not exist must do nothing as well.
  for (int k = 1; k <= 5; ++k) f.controller->BrowseRow(k);
  EXPECT_TRUE(f.dialogs.directoryStarts.empty());
  EXPECT_TRUE(f.dialogs.fileOpenings.empty());
  EXPECT_EQ(f.view.Text(2), "v");
}

// --- Remembered values ----------------------------------------------------------------------

const char* kRememberLines =
    "1;SpaceAfterParam;Const;Fixed;-k\n"
    "2;SpaceAfterParam;Text;Name;default name\n"
    "3;SpaceAfterParam;List;Level;-1=Fast;-9=Best\n"
    "4;;Dir;Folder;/tmp\n";

// Values are stored at a run and again when the window closes. The folder is changed after the
// run, so "/var" can reach the next start through the close alone.
TEST(Remember, RunAndCloseStoreTheRowsWhereTheNextStartFindsThem) {
  Form f(kRememberLines);
  f.view.Type(2, "typed name");
  // Index 1 is the second item: its label "Best" is shown in the row and its value "-9" goes into
  // the command.
  f.view.Choose(3, 1);
  f.Run();
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  f.view.Type(4, "/var");
  f.view.CloseWindow();
  ASSERT_TRUE(f.view.closed);

  RecordingView next;
  FormController again(next, f.services);
  again.FormCreate({f.config});
  // Loading puts the configuration's values into the rows; the stored ones are laid over them in
  // this separate step.
  again.RestoreRemembered();
  EXPECT_EQ(next.Text(1), "-k");
  EXPECT_EQ(next.Text(2), "typed name");
  EXPECT_EQ(next.rows[3].value, (RowValue{"Best", 1}));
  EXPECT_EQ(next.Text(4), "/var");
  EXPECT_EQ(again.BuildCommand(), f.program + R"( "-k" "typed name" "-9" "/var")");
  // --set wins over what was remembered.
  again.ApplySettings({"2=from the command line", "3=Fast"});
  // Settings are applied after the stored values and so replace them. A list item can be given by
  // its label: "Fast" selects index 0.
  EXPECT_EQ(next.Text(2), "from the command line");
  EXPECT_EQ(next.rows[3].value, (RowValue{"Fast", 0}));
}

TEST(Remember, TheMenuPutsBackTheConfigurationsValuesAndOpensRecentFiles) {
  Form f(kRememberLines);
  f.view.Type(2, "typed");
  f.view.Choose(3, 1);
  f.Run();
  const MenuEntry reset = Entry(f.controller->Menu(), "useConfigurationValues");
  EXPECT_EQ(reset.text, "Use the configuration's values");
  EXPECT_TRUE(reset.enabled);
  f.controller->MenuChosen(reset.id);
  EXPECT_EQ(f.view.Text(2), "default name");
  // The row shows the first label again with index -1, the state from before the user chose an
  // item.
  EXPECT_EQ(f.view.rows[3].value, (RowValue{"Fast", -1}));
  // The stored values are removed too; otherwise the next start would bring back what was just
  // reset.
  EXPECT_TRUE(f.store.Load(f.config).empty());
  const MenuEntry recent = Entry(f.controller->Menu(), "recentConfigurations");
  ASSERT_EQ(recent.entries.size(), 1u);
  EXPECT_EQ(recent.entries[0].text, f.config);
  f.controller->MenuChosen(recent.entries[0].id);
  EXPECT_EQ(f.opened, std::vector<std::string>{f.config});
  // During a batch the rows are the batch's: the menu leaves them alone.
  HeldBatch b;
  EXPECT_FALSE(Entry(b.controller->Menu(), "useConfigurationValues").enabled);
}

// Both runs and the menu choice fail to write. The runs still start their programs, and the user
// gets a single note and no error box.
TEST(Remember, AStoreThatCannotBeWrittenNeverStopsARunAndIsToldOnce) {
  Form f(kRememberLines);
  f.store.failWrites = true;
  f.view.Type(2, "typed");
  f.Run();
  f.Run();
  f.controller->MenuChosen("jobs:2");
  EXPECT_EQ(f.launcher.launches.size(), 2u);
  EXPECT_TRUE(f.errors.shown.empty());
  ASSERT_EQ(f.view.notes.size(), 1u);
  EXPECT_NE(f.view.notes[0][0].find("could not save this form's values"), std::string::npos);
}

TEST(Remember, ABatchRemembersTheFileListNotTheFileItRuns) {
  HeldBatch f;
  f.view.CloseWindow();  // asked, answered No: nothing closes, but nothing is stored either
  // Called while row 3 shows the file being run, so storing the visible text would lose the list.
  f.controller->RememberValues();
  const std::vector<RememberedRow> rows = f.store.Load(f.config);
  // Two of the three rows are stored, and the FileList row is the second of them.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].text, f.specification);
}

// --- The checks on loading -----------------------------------------------------------------

// A note line: its start ("line 4: warning: ") and a fragment of its text.
struct Note {
  // The start is compared at the beginning of the line and the fragment anywhere in it, so the
  // rest of the wording may change without touching the table.
  std::string start;
  std::string fragment;
};

// Every problem the checks find is shown once, together, after loading: the loader's own error
// in the error box alone, everything else in the notes, and the form does what it did without
// them.
TEST(Notes, EveryProblemOnceAndTheFormWorksOn) {
  const struct {
    const char* name;
    std::string lines;
    std::vector<std::string> errors;  // the error box; "@" for the fixture's directory
    std::vector<Note> notes;          // between the heading and the closing line
    // How many rows are loaded in spite of the problems; a line with an unreadable position does
    // not count.
    size_t rows;
  } cases[] = {
      {"clean", "1;SpaceAfterParam;Text;A;a\n2;;List;L;-v=Verbose;=Normal\n", {}, {}, 2},
      {"warnings only",
       "1;SpaceAfterParam;Filelist;F;@;;*.txt\n2;;List;L;Verbose;-q=Quiet\n",
       {},
       {{"line 4: warning: ", "'Filelist'"}, {"line 5: warning: ", "'Verbose' has no '='"}},
       2},
      // The bad line is told once, in the error box; the warning before it in the notes.
      {"a bad position after a warning",
       "1;;List;L;Verbose\nx;;Text;T;t\n",
       {"@/run.ini, line 5: 'x' is not a valid integer value."},
       {{"line 4: warning: ", "'Verbose' has no '='"}},
       1},
      {"lines after the tenth",
       [] {
         std::string lines;
         for (int k = 1; k <= 11; ++k) lines += std::to_string(k) + ";;Text;R;v\n";
         return lines;
       }(),
       {"@/run.ini, line 14: The window has ten rows: the parameter lines after the tenth were "
        "not loaded."},
       {},
       10},
      {"errors the loader does not see",
       "1;SpaceAfterParam;Text;A;a\n3;;Text;B;b\n",
       {},
       {{"line 5: error: ", "the position 3 names no row"},
        {"line 5: error: ", "no position names this row (row 2)"}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Form f(c.lines);
    std::vector<std::string> errors;
    for (const std::string& e : c.errors) errors.push_back(f.Expand(e));
    EXPECT_EQ(f.errors.shown, errors);
    EXPECT_EQ(f.controller->RowCount(), static_cast<int>(c.rows));
    if (c.notes.empty()) {
      // The streamed text is evaluated only when the check fails, that is when there is a note to
      // read.
      EXPECT_TRUE(f.view.notes.empty()) << f.view.notes.front().at(1);
      continue;
    }
    ASSERT_EQ(f.view.notes.size(), 1u);
    const std::vector<std::string>& lines = f.view.notes[0];
    // The heading and the closing line come on top of the notes, hence the two.
    ASSERT_EQ(lines.size(), c.notes.size() + 2) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.front(), "The checks found in " + f.config + ":");
    for (size_t k = 0; k < c.notes.size(); ++k) {
      EXPECT_EQ(lines[k + 1].rfind(c.notes[k].start, 0), 0u) << lines[k + 1];
      EXPECT_NE(lines[k + 1].find(c.notes[k].fragment), std::string::npos) << lines[k + 1];
    }
    EXPECT_EQ(lines.back(), std::string(CommandLineProgram()) + " --check lists them again.");
    // Nothing the notes say changes what Run starts.
    f.errors.shown.clear();
    f.Run();
    EXPECT_EQ(f.launcher.launches.size(), 1u);
    EXPECT_EQ(f.launcher.launches[0].argv[0], f.program);
  }
}

TEST(Notes, AProgramThatCannotStartIsFoundAsRunWouldLookForIt) {
  Form f("1;;Text;A;a\n");
  std::vector<std::string> asked;
  RecordingView view;
  // A copy, so that the changed search applies to this controller and the fixture's own stays as
  // it is.
  FormServices services = f.services;
  services.findProgram = [&](const std::string& program) {
    asked.push_back(program);
    // No path was found and a reason is given; the reason has to appear in the note.
    return ProgramFound{std::nullopt, "not executable"};
  };
  FormController controller(view, services);
  controller.LoadConfig(f.config);
  // The program is searched for with the full path from the configuration, the same text that Run
  // would start.
  EXPECT_EQ(asked.front(), f.program);
  ASSERT_EQ(view.notes.size(), 1u);
  ASSERT_EQ(view.notes[0].size(), 3u);
  EXPECT_EQ(
      view.notes[0][1].rfind(
          "line 1: error: the program '" + f.program + "' cannot be started: not executable", 0),
      0u)
      << view.notes[0][1];
}

// A file that cannot be read says so in the error box alone; without a file the information
// box says how to get one.
TEST(Notes, WithoutAConfigurationTheInformationBoxSaysHowToGetOne) {
  Form f("1;;Text;A;a\n");
  // An empty directory, so that starting without an argument finds no default file there.
  fs::create_directories(f.root + "/empty");
  const std::vector<std::string> help = {"No configuration file is loaded.",
                                         "Open one with Ctrl+O or the menu (right click).",
                                         std::string("To write one, ") + ConfigurationHelp() + "."};
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "a named file that is missing" : "no argument, no Quillrun.ini");
    InDirectory in(f.root + "/empty");
    RecordingView view;
    RecordingErrorBox errors;
    FormServices services = f.services;
    services.errorBox = &errors;
    FormController controller(view, services);
    controller.FormCreate(named ? Args{"gone.ini"} : Args{});
    EXPECT_EQ(view.info, help);
    EXPECT_EQ(view.title, "Form1");
    EXPECT_TRUE(view.notes.empty());
    // A file named but missing is an error to report; having named none is not.
    EXPECT_EQ(errors.shown.size(), named ? 1u : 0u);
    EXPECT_EQ(controller.RowCount(), 0);
  }
  // The fixture's form has a configuration and shows the information text from that file's third
  // line.
  EXPECT_EQ(f.view.info, std::vector<std::string>{"info"});
}

// --- The menu: another configuration -----------------------------------------------------------

TEST(Menu, OpenConfigurationOpensTheChosenFileInAWindowOfItsOwn) {
  Form f("1;;Text;A;a\n");
  const MenuEntry open = Entry(f.controller->Menu(), "openConfiguration");
  EXPECT_EQ(open.text, "Open configuration\u2026");
  EXPECT_EQ(open.shortcut, "Ctrl+O");
  EXPECT_TRUE(open.enabled);
  // The first dialog returns a file and the second is cancelled, so two openings lead to one
  // opened configuration.
  f.dialogs.configurationAnswers = {f.Expand("@/other.ini"), std::nullopt};
  f.controller->MenuChosen(open.id);
  f.controller->MenuChosen(open.id);  // Cancel
  // The dialog opens beside the loaded file; the chosen one opens as a recent one does.
  EXPECT_EQ(f.dialogs.configurationStarts, (std::vector<std::string>{f.root, f.root}));
  EXPECT_EQ(f.opened, std::vector<std::string>{f.Expand("@/other.ini")});
  // Without a file loaded it opens in the directory Quillrun started in.
  fs::create_directories(f.root + "/empty");
  InDirectory in(f.root + "/empty");
  RecordingView view;
  FormController none(view, f.services);
  none.FormCreate({});
  none.MenuChosen(open.id);
  EXPECT_EQ(f.dialogs.configurationStarts.back(), Native(f.root + "/empty"));
  // A window that cannot open another offers nothing.
  FormServices alone = f.services;
  // Without this service the controller has nowhere to send a chosen file, so the entry is
  // disabled.
  alone.openConfiguration = nullptr;
  FormController single(view, alone);
  EXPECT_FALSE(Entry(single.Menu(), "openConfiguration").enabled);
}

// --- The user's own changes ------------------------------------------------------------------

TEST(CommandBox, TheUsersEditUnticksUpdateCommandSoRunStartsWhatTheBoxShows) {
  Form f("1;;Text;A;a\n");
  f.controller->btnGetCmdClick();
  EXPECT_TRUE(f.view.update) << "the controller's own text is no edit";
  f.view.command = "other \"x y\"";
  // Called here as the view does for an edit by the user. Changing the box's text alone unticks
  // nothing, which is how the controller's own text leaves the tick in place.
  f.controller->CommandEdited();
  EXPECT_FALSE(f.view.update);
  f.Run();
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_EQ(f.launcher.launches[0].argv, (Args{"other", "x y"}));
  EXPECT_EQ(f.view.command, "other \"x y\"");
  // During a batch the box shows the batch's commands; nothing there is the user's.
  HeldBatch b;
  b.controller->CommandEdited();
  EXPECT_TRUE(b.view.update);
}

TEST(Drop, EachRowKindTakesWhatItCanUse) {
  Form f(
      "1;;Text;Text;t\n2;;File;File;@/old.txt\n3;;Dir;Dir;@/old\n4;;CurrDir;Work;@/old\n"
      "5;;FileList;Files;@/old;subdirs;*.txt;*.log\n6;;List;List;a=A;b=B\n7;;Const;Const;-k\n"
      "8;;Output;Output;@/out/{stem}.png\n9;;Odd;Odd;o\n");
  // Creates the folder as well as the file, so both can be dropped below.
  f.Touch(f.Expand("@/in/a b.txt"));
  const std::string file = f.Expand("@/in/a b.txt"), folder = f.Expand("@/in");
  // The first entry is a filler that makes the index equal to the row number. The List row shows
  // the label of its first item.
  const std::vector<std::string> texts = {
      "",  "t",  "@/old.txt",        "@/old", "@/old", "@/old;subdirs;*.txt;*.log",
      "A", "-k", "@/out/{stem}.png", "o"};
  const struct {
    int row;
    std::vector<std::string> dropped;  // "F": the file, "D": its folder
    const char* text;                  // the row afterwards; nullptr: unchanged, refused
  } cases[] = {
      {1, {"F"}, "@/in/a b.txt"},
      {1, {"D"}, "@/in"},
      {1, {"F", "D"}, nullptr},  // one value, one path
      {2, {"F"}, "@/in/a b.txt"},
      {2, {"D"}, nullptr},  // a folder is no file
      {3, {"D"}, "@/in"},
      {3, {"F"}, "@/in"},  // a file's folder
      {4, {"D"}, "@/in"},
      {4, {"F"}, "@/in"},
      {5, {"D"}, "@/in;subdirs;*.txt;*.log;"},  // the masks stay
      {5, {"F"}, "@/in;subdirs;*.txt;*.log;"},
      {5, {"F", "F"}, nullptr},
      {6, {"F"}, nullptr},
      {7, {"F"}, nullptr},
      {8, {"D"}, nullptr},
      {9, {"F"}, "@/in/a b.txt"},
      {1, {}, nullptr},
      {10, {"F"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " <- " + ::testing::PrintToString(c.dropped));
    // All rows are set back before each case, so a drop accepted earlier cannot affect the next
    // one.
    for (int k = 1; k <= 9; ++k)
      f.view.SetRow(k, f.controller->KindOf(k), {f.Expand(texts[k]), -1});
    std::vector<std::string> paths;
    for (const std::string& d : c.dropped) paths.push_back(d == "F" ? file : folder);
    // The question asked while dragging has to agree with what the drop does: a refused drop
    // leaves the rows as they were.
    EXPECT_EQ(f.controller->AcceptsDrop(c.row, paths), c.text != nullptr);
    f.controller->RowDropped(c.row, paths);
    for (int k = 1; k <= 9; ++k) {
      // At most one row may change; the loop also checks that the other eight kept their texts.
      const bool target = k == c.row && c.text != nullptr;
      EXPECT_EQ(f.view.Text(k), f.Expand(target ? c.text : texts[k])) << "row " << k;
    }
  }
  // A dropped file is the File row's dialog's last choice.
  f.view.SetRow(2, RowKind::rkFile, {"", -1});
  f.controller->RowDropped(2, {file});
  f.controller->BrowseRow(2);
  EXPECT_EQ(f.dialogs.fileOpenings.back().second, file);
  // The root is a folder like any other.
  if (kSep == '/') {
    f.controller->RowDropped(3, {"/"});
    EXPECT_EQ(f.view.Text(3), "/");
  }
  // While a batch runs the rows are the batch's.
  HeldBatch b;
  // Row 3 holds the file being run at this moment, and a drop must not replace it.
  const std::string running = b.view.Text(3);
  EXPECT_FALSE(b.controller->AcceptsDrop(3, {folder}));
  b.controller->RowDropped(3, {folder});
  EXPECT_EQ(b.view.Text(3), running);
}

}  // namespace
}  // namespace quillrun

namespace quillrun {
namespace {

// With watching on, the batch does not end after the files already there. It stays active and runs
// new files as they settle, until it is stopped.
TEST(Watch, WatchOnRunsANewFileOnceSettledAndStopEndsTheWatch) {
  Form f("#quillrun: watch=on settle=0.5\n1;SpaceAfterParam;FileList;F;@/in;;*.txt\n");
  // Shared with the watcher the controller creates, so the test can send events to it and see
  // afterwards whether it still exists.
  const auto watcher = std::make_shared<FakeWatcherState>();
  // Replaced before Run, because the watcher is created when the batch starts.
  f.controller->Services().folderWatcher = [watcher] {
    return std::make_unique<FakeWatcher>(watcher);
  };
  EXPECT_TRUE(Entry(f.controller->Menu(), "watch").checked);
  f.Touch(f.Expand("@/in/a.txt"));
  f.launcher.outcome = [](const Launch&) { return std::optional<ExitStatus>(ExitStatus{false, 2}); };
  f.Run();
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  ASSERT_TRUE(f.controller->BatchRunning()) << "the batch goes on, watching";
  EXPECT_EQ(watcher->root, f.Expand("@/in"));
  EXPECT_EQ(f.view.progress->text.rfind("Watching ", 0), 0u) << f.view.progress->text;
  EXPECT_TRUE(f.errors.shown.empty()) << "a failure does not end the watch, nor show its box yet";

  const std::string b = f.Expand("@/in/b.txt");
  f.Touch(b);
  watcher->Tell(FolderEvent::Kind::Changed, b);
  // The configured 0.5 seconds are 500 milliseconds: after 499 the file still waits, and one more
  // starts it.
  f.view.Advance(499);
  EXPECT_EQ(f.launcher.launches.size(), 1u) << "not yet settled";
  f.view.Advance(1);
  ASSERT_EQ(f.launcher.launches.size(), 2u);
  EXPECT_EQ(f.launcher.launches[1].argv.at(1), b);
  EXPECT_EQ(f.controller->Output().Size(), 2u) << "the output view lists it as it comes";
  // The counts go on from the files run at the start: a.txt and b.txt are both done, and both
  // ended with exit code 2.
  EXPECT_NE(f.view.progress->text.find(": 2 done, 2 failed"), std::string::npos)
      << f.view.progress->text;

  // Escape (the view's Stop) ends the watch; the failure box comes once, at the end.
  f.controller->StopBatch();
  f.view.Settle();
  EXPECT_FALSE(f.controller->BatchRunning());
  EXPECT_FALSE(watcher->alive);
  // Two failures but one box, since it is held back until the watch ends.
  ASSERT_EQ(f.errors.shown.size(), 1u);
  EXPECT_EQ(f.errors.shown[0].rfind("2 of 2 files failed.", 0), 0u) << f.errors.shown[0];

  // The menu's choice is remembered for the form.
  f.controller->MenuChosen("watch");
  EXPECT_FALSE(f.controller->Choices().watch);
  RecordingView next;
  FormController again(next, f.services);
  again.FormCreate({f.config});
  EXPECT_FALSE(again.Choices().watch);
}

}  // namespace
}  // namespace quillrun
