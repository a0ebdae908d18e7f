/*
 * Checks a form configuration file and lists what is wrong with it, mistakes that still load
 * included. The file is read twice: ReadFormConfig gives the loader's own error and warnings, then
 * Checker::Run goes through the raw lines and judges their fields. Header and single rows are
 * checked first, then the rows against each other, and the findings, gathered in one list, are
 * sorted by line. Fields are views into stored line texts, so those texts must neither move nor
 * die while fields are in use. CheckConfiguration is the way in and turns an exception into a
 * finding.
 */
#include "config/Check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>

#include "command/OutputPattern.h"
#include "config/Error.h"
#include "config/FormConfig.h"
#include "config/IntConv.h"
#include "config/LineReader.h"

namespace quillrun {

namespace {

using Severity = Diagnostic::Severity;

// Every kind keyword a file may use, "Output" included: the checker must not call a kind
// unknown that the loader knows.
constexpr std::array<std::string_view, 8> kKinds = {"Const", "Text",     "Dir",     "File",
                                                    "List",  "FileList", "CurrDir", "Output"};

// Exact match, letter case and blanks included: "list" is no kind here and goes on to
// NearestKeyword for a hint.
bool IsKind(std::string_view word) {
  return std::find(kKinds.begin(), kKinds.end(), word) != kKinds.end();
}

// The cast matters: std::tolower is undefined for a negative char, which a byte of a UTF-8
// sequence can be.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool SameLetters(std::string_view a, std::string_view b) {
  // The sizes must be compared first, since this form of std::equal reads as many characters of b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// Takes off blanks and tabs at both ends and returns a view into text; text of nothing but blanks
// gives an empty view, so callers test empty() before front().
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Edits (insert, delete, replace, swap two neighbours) between two words, letter case aside.
size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] is the number of edits that turn the first i letters of a into the first j of b. Row 0
  // and column 0 stand for an empty word, hence one more of each than there are letters.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      // The cheapest of dropping a letter of a, adding one of b, or going on diagonally, which is
      // free when the letters agree.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of neighbours counts as one edit, not two replacements: for "Lsit" and "List",
      // d[3][3] becomes d[1][1] + 1 = 1, and the equal last letter keeps it at 1. The tests on i
      // and j keep the indexes two back within the words.
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// How a word misses a keyword it was likely meant to be: "letter case counts", "a blank before
// it", ...; nullopt when it is no near miss of that keyword.
std::optional<std::string> HowItMisses(std::string_view word, std::string_view keyword) {
  // The word must not be the keyword itself: an exact match would fall through to the test of
  // letters and be told that letter case counts. Callers compare for equality first.
  const std::string_view core = Trimmed(word);
  if (core != word && core == keyword) {
    const bool before = word.front() == ' ' || word.front() == '\t';
    const bool after = word.back() == ' ' || word.back() == '\t';
    return before && after ? "blanks around it" : before ? "a blank before it" : "a blank after it";
  }
  // Compares the trimmed word, so " list" against List is reported for its letter case, and the
  // blank goes unmentioned.
  if (SameLetters(core, keyword)) return std::string("letter case counts");
  // One letter is too little to guess from, and a word over three times the keyword's length is
  // given up before Distance builds a table for it: for List that is 13 characters or more.
  if (core.size() < 2 || word.size() > 3 * keyword.size()) return std::nullopt;
  // Short keywords allow one edit, since two would change half of a four-letter word: "Lst" is
  // near List, "Lt" is not. Longer keywords allow two.
  const size_t allowed = keyword.size() <= 4 ? 1 : 2;
  // An empty string is still a near miss, a misspelling with nothing further to explain; nullopt
  // means no near miss. Callers must test the optional, not the text.
  if (Distance(core, keyword) <= allowed) return std::string();
  return std::nullopt;
}

// The keyword among keywords that word most likely misses, and how.
struct NearMiss {
  // A view into the keywords array handed to NearestKeyword, so it stays valid only as long as
  // that array's characters do.
  std::string_view keyword;
  // Empty for a plain misspelling; QuotedWithHow then leaves out the parentheses.
  std::string how;
};
template <size_t N>
std::optional<NearMiss> NearestKeyword(std::string_view word,
                                       const std::array<std::string_view, N>& keywords) {
  // Letter case and blanks first: "filelist" is FileList, not File.
  std::optional<NearMiss> best;
  // Larger than any real distance, so the first near miss found is taken.
  size_t bestDistance = SIZE_MAX;
  for (std::string_view keyword : keywords) {
    const std::optional<std::string> how = HowItMisses(word, keyword);
    if (!how) continue;
    // A slip in case or blanks ranks as 0. A misspelling has a distance of at least 1, because a
    // distance of 0 would mean the same letters, which HowItMisses has already explained.
    const size_t distance = how->empty() ? Distance(Trimmed(word), keyword) : 0;
    // Strictly less, so that of two keywords equally near, the one earlier in the array wins.
    if (distance < bestDistance) {
      best = NearMiss{keyword, *how};
      bestDistance = distance;
    }
  }
  return best;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// "'x' (letter case counts)" or "'x'".
std::string QuotedWithHow(std::string_view word, const std::string& how) {
  return Quoted(word) + (how.empty() ? "" : " (" + how + ")");
}

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// A line's fields, viewing into the line.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> fields;
  FieldWalker walker(text, ";");
  for (std::string_view field; walker.Next(field);) fields.push_back(field);
  return fields;
}

// Counts fields from 1, as the messages do. A field beyond the end reads as empty, so callers that
// must tell a missing field from an empty one look at fields.size().
std::string_view Field(const std::vector<std::string_view>& fields, size_t k) {
  return k >= 1 && k <= fields.size() ? fields[k - 1] : std::string_view();
}

// The message of a loader's error or warning, written as the checker writes its own.
std::string AsDiagnosticText(std::string message) {
  // Lower-cases the first letter and drops full stops at the end, so that the text can follow
  // "error: " and be continued with a hint. RepeatsLoadError relies on the same change to
  // recognise the message again.
  if (!message.empty()) message.front() = Lower(message.front());
  while (!message.empty() && message.back() == '.') message.pop_back();
  return message;
}

// Whether a line read as the captions or the information line is a parameter line that the
// writer meant as a row: a position number, and a kind or SpaceAfterParam where they belong.
bool LooksLikeParameterLine(const std::vector<std::string_view>& fields) {
  // The size test comes first because fields[1] and fields[2] are read without Field's range
  // check.
  if (fields.size() < 3 || !ParseInt32(fields[0])) return false;
  // A near miss of a kind is enough: "1;;Txt;Name" counts as a parameter line, as Txt is one edit
  // from Text.
  return fields[1] == "SpaceAfterParam" || IsKind(fields[2]) || NearestKeyword(fields[2], kKinds);
}

// One row of the form with its place in the file. Copying or moving it after fields is filled can
// leave the views pointing into the old text, as a short std::string keeps its characters inside
// the object.
struct ParameterLine {
  int line = 0;
  std::string text;
  std::vector<std::string_view> fields;  // into text
  // Empty when the first field is not a 32-bit integer; checks that depend on the position pass
  // over such a row.
  std::optional<int32_t> position;
  // The third field as written, which need not be a known kind; a view into text like fields.
  std::string_view kind;
};

// Serves one file and one call of Run, which moves the findings out.
class Checker {
 public:
  Checker(std::string file, std::string_view currentDir, const ProgramFinder& findProgram)
      : file_(std::move(file)), currentDir_(currentDir), findProgram_(findProgram) {}

  std::vector<Diagnostic> Run();

 private:
  void Add(int line, Severity severity, std::string text) {
    diagnostics_.push_back({file_, line, severity, std::move(text)});
  }
  void CheckHeader(int line, const std::vector<std::string_view>& fields, const FormConfig& config);
  void CheckProgram(int line, std::string_view field, const std::string& program);
  bool CheckMisplacedRow(int line, const std::vector<std::string_view>& fields, bool captions);
  void CheckParameterLine(const ParameterLine& p);
  void CheckListItems(const ParameterLine& p);
  void CheckFileList(const ParameterLine& p);
  void CheckValue(const ParameterLine& p, std::string_view kind);
  void CheckOutputPattern(const ParameterLine& p);
  void CheckRowsTogether(const std::vector<ParameterLine>& lines, bool rowsShifted);

  std::string file_;
  // This view and the finder below are not copied, so what they refer to must outlive the Checker.
  std::string_view currentDir_;
  const ProgramFinder& findProgram_;
  std::vector<Diagnostic> diagnostics_;
};

std::vector<Diagnostic> Checker::Run() {
  // The expanded path is used for reading; findings carry file_, the path as the caller gave it.
  const std::string path = ExpandPath(file_, NativePathRules(), currentDir_);
  const FormConfig config = ReadFormConfig(path, currentDir_);
  // The file could not be read at all, so this one finding is the whole answer.
  if (config.problem != FileProblem::Ok) {
    Add(0, Severity::Error,
        AsDiagnosticText(config.error ? config.error->message : "cannot be read"));
    // A member is not moved by a plain return, so without std::move the list would be copied.
    return std::move(diagnostics_);
  }

  // The loader stops at the first error and reads ten rows; the checker reads every line the
  // loader would have read had the file been sound, and one line more to see the eleventh.
  std::optional<std::pair<int, std::string>> header, captions, info;
  std::vector<ParameterLine> lines;
  // Set when reading broke off with an exception. The lines read before that are still checked,
  // but a missing header is then no proof that the file lacks one.
  bool readFailed = false;
  try {
    LineReader reader(path);
    std::string text;
    // Fills the three in file order and stops at the end of the file, so a later one can be set
    // only if those before it are.
    for (auto* block : {&header, &captions, &info}) {
      if (!reader.ReadUsedLine(text)) break;
      *block = std::pair{reader.LineNumber(), text};
    }
    // Without an information line there are no rows to read, hence the test of info.
    while (info && lines.size() < FormConfig::kMaxRows && reader.ReadUsedLine(text)) {
      ParameterLine& p = lines.emplace_back();
      p.line = reader.LineNumber();
      p.text = std::move(text);
    }
  } catch (const QuillrunError&) {
    readFailed = true;  // the loader's error says why
  }
  // Splitting waits until all lines are in: emplace_back may move the elements to new memory, and
  // views taken earlier into short texts would then dangle.
  for (ParameterLine& p : lines) {
    p.fields = Split(p.text);
    p.position = ParseInt32(Field(p.fields, 1));
    p.kind = Field(p.fields, 3);
  }

  if (config.error) {
    // A bad position number is told below, at its line, with a hint.
    const int line = config.error->line;
    // Looks for a row on the error's line whose position did not parse. CheckParameterLine reports
    // that row itself, so adding the loader's message too would tell the same mistake twice.
    const bool positionError = std::any_of(lines.begin(), lines.end(), [&](const ParameterLine& p) {
      return p.line == line && !p.position;
    });
    if (!positionError) Add(line, Severity::Error, AsDiagnosticText(config.error->message));
  }
  for (const ConfigError& warning : config.warnings)
    Add(warning.line, Severity::Warning, AsDiagnosticText(warning.message));

  if (!header) {
    if (!readFailed)
      Add(0, Severity::Error, "the file has no header line, so it names no program to run");
    return std::move(diagnostics_);
  }
  CheckHeader(header->first, Split(header->second), config);
  // Set when a row stands in the place of the captions or information line; every later row number
  // is then off, and CheckRowsTogether leaves the positions alone.
  bool rowsShifted = false;
  if (captions) rowsShifted |= CheckMisplacedRow(captions->first, Split(captions->second), true);
  if (info) rowsShifted |= CheckMisplacedRow(info->first, Split(info->second), false);
  for (const ParameterLine& p : lines) CheckParameterLine(p);
  CheckRowsTogether(lines, rowsShifted);

  // Findings about rows together come after those of single lines, so sorting brings each to its
  // line; a stable sort keeps the order of discovery within a line.
  std::stable_sort(diagnostics_.begin(), diagnostics_.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  return std::move(diagnostics_);
}

void Checker::CheckHeader(int line, const std::vector<std::string_view>& fields,
                          const FormConfig& config) {
  const std::string_view program = Field(fields, 1);
  if (program.empty())
    Add(line, Severity::Error, "the header line names no program: its first field is empty");
  else
    CheckProgram(line, program, config.ProgramPath());

  const std::string_view exit = Field(fields, 2);
  // An empty field is the normal way to leave the box unticked and needs no warning.
  if (!exit.empty() && exit != "ExitAfterStart") {
    const std::optional<std::string> how = HowItMisses(exit, "ExitAfterStart");
    if (how) {
      Add(line, Severity::Warning,
          QuotedWithHow(exit, *how) + " is not ExitAfterStart: Exit after run stays unticked");
    } else if (ParseInt32(Field(fields, 3))) {
      // A number in the third field suggests that the empty second field was forgotten: in
      // "tool;My form;800;600" the caption stands second and the width third, where the caption
      // belongs.
      Add(line, Severity::Warning,
          "the header's second field is " + Quoted(exit) +
              ", where ExitAfterStart or nothing belongs; the caption is the third field "
              "(program;;caption;width;height)");
    } else {
      Add(line, Severity::Warning,
          "the header's second field is " + Quoted(exit) +
              ": only ExitAfterStart ticks Exit after run, anything else leaves it unticked");
    }
  }

  // In the order of header fields 4 to 7, each with what is used instead when the number cannot be
  // read; the loop below pairs entry k with field k + 4.
  static constexpr const char* kNumbers[][2] = {
      {"width", "the screen's width is used"},
      {"height", "the screen's height less 28 is used"},
      {"left edge", "the window is centred across the screen"},
      {"top edge", "the window is centred down the screen"},
  };
  for (size_t k = 0; k < 4; ++k) {
    const std::string_view number = Field(fields, k + 4);
    // An empty number is a choice of the default, not a mistake. The test also makes number.back()
    // below valid.
    if (number.empty() || ParseInt32(number)) continue;
    std::string hint;
    // The hint is worked out from a number already refused: a blank at the end explains it, and so
    // does a field of digits alone, such as 3000000000, which can fail only by its size. Anything
    // else gets no hint.
    if (number.back() == ' ' || number.back() == '\t')
      hint = " (nothing may follow the digits, not even a blank)";
    else if (std::all_of(number.begin(), number.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
      hint = " (beyond the 32-bit range)";
    Add(line, Severity::Warning,
        std::string("the window's ") + kNumbers[k][0] + " " + Quoted(number) + " is not a number" +
            hint + ": " + kNumbers[k][1]);
  }
}

// Takes both the field as written and the path the loader made of it: the path is what is tested,
// the field tells which advice fits.
void Checker::CheckProgram(int line, std::string_view field, const std::string& program) {
  const ProgramFound found = findProgram_(program);
  if (found.path) return;
  std::string text;
  // CheckConfigFile serves here just to tell a directory from other failures, for which the
  // finder's own reason is shown.
  if (CheckConfigFile(program) == FileProblem::Directory)
    text = "the program " + Quoted(program) + " is a directory";
  else
    text = "the program " + Quoted(program) +
           " cannot be started: " + (found.reason.empty() ? "not found" : found.reason);
  const char separator = PathSeparator(NativePathRules());
  // No separator means a bare name. The finder is asked again with the name as written, and if
  // that succeeds its path is offered as the one to write.
  if (field.find(separator) == std::string_view::npos) {
    // A bare name is taken against the directory Quillrun starts in, never looked up.
    const ProgramFound onPath = findProgram_(std::string(field));
    text += "; a program without a directory is taken against the directory Quillrun starts in";
    if (onPath.path) text += ": write its full path, " + *onPath.path;
  } else if (program != field) {
    // The path differs from the field, so the loader changed it; the reader is told how, as the
    // path in the message is not the one in the file.
    text += " (a relative path is taken against the directory Quillrun starts in)";
  }
  Add(line, Severity::Error, text);
}

// Returns whether the line is a misplaced row, which Run collects in rowsShifted.
bool Checker::CheckMisplacedRow(int line, const std::vector<std::string_view>& fields,
                                bool captions) {
  if (!LooksLikeParameterLine(fields)) return false;
  Add(line, Severity::Error,
      captions ? "this parameter line stands where the captions line belongs, so its fields "
                 "became the buttons' captions; is the captions line missing?"
               : "this parameter line stands where the information line belongs, so its fields "
                 "became the information box's lines; is the captions or the information line "
                 "missing?");
  return true;
}

// Goes through the fields from left to right, then hands the row to the check of its kind. A bad
// position ends it at once, because the loader stops at such a line.
void Checker::CheckParameterLine(const ParameterLine& p) {
  const std::string_view position = Field(p.fields, 1);
  if (!p.position) {
    // The hints are tried from the widest cause to the narrowest: a line of blanks, a '#' after a
    // blank, then a number with blanks around it. The first test also makes front() valid in the
    // second.
    std::string text = Quoted(position) + " is not a valid integer value";
    if (Trimmed(p.text).empty())
      text += " (a line of blanks is not skipped as an empty line is)";
    else if (Trimmed(p.text).front() == '#')
      text += " (a '#' after a blank does not make a comment)";
    else if (ParseInt32(Trimmed(position)))
      text += " (nothing may follow the number, not even a blank)";
    Add(p.line, Severity::Error,
        text + "; loading stops here: this line and the lines after it are not loaded");
    return;
  }

  const std::string_view space = Field(p.fields, 2);
  // Set when the kind slid into the second field. The third then holds a label, and calling that
  // an unknown kind would only confuse.
  bool kindShifted = false;
  if (!space.empty() && space != "SpaceAfterParam") {
    if (const std::optional<std::string> how = HowItMisses(space, "SpaceAfterParam")) {
      Add(p.line, Severity::Warning,
          QuotedWithHow(space, *how) +
              " is not SpaceAfterParam: this piece is glued to the next one in one argument");
    } else if (IsKind(space) && !IsKind(p.kind)) {
      // In "2;List;Mode;a=b" the second field is a kind and the third, Mode, is not, so the advice
      // is to write 2;;List; and so on. The checks by kind are skipped as well, since all fields
      // are one place off.
      kindShifted = true;
      Add(p.line, Severity::Warning,
          "the second field holds the kind " + Quoted(space) +
              ": the SpaceAfterParam field is left out, so the row loads as a Text row (write " +
              std::string(position) + ";;" + std::string(space) + ";label;value)");
    } else {
      Add(p.line, Severity::Warning,
          "the second field is " + Quoted(space) +
              ": only SpaceAfterParam ends the argument after this piece; anything else glues "
              "it to the next one");
    }
  }

  // A near miss is checked as the kind it was meant to be, so one run names every mistake.
  std::string_view meant = p.kind;
  if (!IsKind(p.kind) && !kindShifted) {
    if (p.kind.empty()) {
      Add(p.line, Severity::Warning, "no kind in the third field: the row loads as a Text row");
    } else if (const std::optional<NearMiss> near = NearestKeyword(p.kind, kKinds)) {
      // The keyword views into kKinds, not into near, so it may be used after near is gone.
      meant = near->keyword;
      Add(p.line, Severity::Warning,
          "unknown kind " + QuotedWithHow(p.kind, near->how) + "; did you mean " +
              Quoted(near->keyword) + "? The row loads as a Text row");
    } else {
      std::string kinds;
      for (std::string_view kind : kKinds) kinds += (kinds.empty() ? "" : ", ") + std::string(kind);
      Add(p.line, Severity::Warning,
          "unknown kind " + Quoted(p.kind) + ": the row loads as a Text row (the kinds: " + kinds +
              ")");
    }
  }
  // Dir, File and CurrDir rows have no check of their own here.
  if (meant == "List") CheckListItems(p);
  if (meant == "FileList") CheckFileList(p);
  if (meant == "Const" || meant == "Text") CheckValue(p, meant);
  if (meant == "Output") CheckOutputPattern(p);
}

// The kind is the one meant, which may differ from p.kind when that was misspelt.
void Checker::CheckValue(const ParameterLine& p, std::string_view kind) {
  const std::string label(Field(p.fields, 4));
  const std::string_view value = Field(p.fields, 5);
  // Fields 6 on: the rest of a value that held a ';'.
  if (p.fields.size() > 5) {
    // Finds where the sixth field starts in the line and takes everything from there, later ';'
    // included: in "1;;Const;Sep;a;b;c" the value is a and the rest "b;c". The subtraction of
    // pointers is valid only because the fields view into p.text.
    const std::string_view rest = std::string_view(p.text).substr(
        static_cast<size_t>(p.fields[5].data() - p.text.data()));
    Add(p.line, Severity::Warning,
        "the value of the " + std::string(kind) + " " + Quoted(label) + " is cut at a ';': " +
            Quoted(value) + " is its value and " + Quoted(rest) +
            " after it is not used (a value cannot hold a ';')");
  }
  // A fixed "-o file" as one piece reaches the program as one argument: "-o file", a blank
  // inside. An option's value is meant; a script after -c holds blanks rightly.
  const size_t blank = value.find_first_of(" \t");
  if (kind == "Const" && Field(p.fields, 2) == "SpaceAfterParam" && !value.empty() &&
      value.front() == '-' && blank != std::string_view::npos) {
    // Split at the first blank alone, so "-m two words" gives "-m" and "two words" and the
    // option's value keeps its inner blank.
    const std::string_view first = value.substr(0, blank);
    const std::string_view second = Trimmed(value.substr(blank));
    Add(p.line, Severity::Warning,
        "the Const " + Quoted(label) + " " + Quoted(value) +
            " holds a blank, yet goes to the program as one argument, which it likely rejects: "
            "write it as two rows, " +
            Quoted(first) + " and " + Quoted(second));
  }
}

void Checker::CheckOutputPattern(const ParameterLine& p) {
  const std::string label(Field(p.fields, 4));
  for (const std::string_view word : UnknownOutputPlaceholders(Field(p.fields, 5))) {
    // The words come without braces, which suits the search for a near keyword; the braces are put
    // back for the message.
    const std::string written = "{" + std::string(word) + "}";
    if (const std::optional<NearMiss> near = NearestKeyword(word, kOutputPlaceholders)) {
      Add(p.line, Severity::Warning,
          "unknown placeholder " + QuotedWithHow(written, near->how) + " in the Output " +
              Quoted(label) + "; did you mean " + Quoted("{" + std::string(near->keyword) + "}") +
              "? It stays as written in each command");
    } else {
      std::string names;
      for (std::string_view name : kOutputPlaceholders)
        names += (names.empty() ? "{" : ", {") + std::string(name) + "}";
      Add(p.line, Severity::Warning,
          "unknown placeholder " + Quoted(written) + " in the Output " + Quoted(label) +
              ": it stays as written in each command (the placeholders: " + names +
              "; {{ and }} write a brace)");
    }
  }
}

void Checker::CheckListItems(const ParameterLine& p) {
  const std::string label(Field(p.fields, 4));
  // Items start at the fifth field, so with fewer fields there are none, and the check of single
  // items has nothing to do.
  if (p.fields.size() < 5) {
    Add(p.line, Severity::Error,
        "the List " + Quoted(label) + " has no items: its drop-down offers nothing to choose");
    return;
  }
  // One warning for the line, naming a few: a list may hold thousands.
  constexpr size_t kNamed = 3;
  // Holds the first few items without '=' for the message, while count goes on over all of them:
  // five such items read as three names "and 2 more".
  std::vector<std::string_view> bare;
  size_t count = 0;
  for (size_t k = 5; k <= p.fields.size(); ++k) {
    // An item that starts with '=' passes, as that is how an entry says it adds nothing to the
    // command. An empty item has no '=' and is counted.
    if (p.fields[k - 1].find('=') != std::string_view::npos) continue;
    if (bare.size() < kNamed) bare.push_back(p.fields[k - 1]);
    ++count;
  }
  if (count == 0) return;
  std::string names;
  for (std::string_view item : bare) names += (names.empty() ? "" : ", ") + Quoted(item);
  if (count > bare.size()) names += " and " + std::to_string(count - bare.size()) + " more";
  Add(p.line, Severity::Warning,
      std::string(count == 1 ? "the item " : "the items ") + names +
          (count == 1 ? " has" : " have") + " no '=', so choosing " + (count == 1 ? "it" : "one") +
          " puts nothing into the command; write value=shown text, or =shown text when "
          "nothing is meant");
}

void Checker::CheckFileList(const ParameterLine& p) {
  // Fields 5 on are the FileList string: directory;subdirs;mask;mask...
  const std::string_view recursion = Field(p.fields, 6);
  // Remembers that a mask was found in the place of subdirs. For "1;;FileList;Logs;logs;*.log"
  // that warning says enough, and the one about a missing mask at the end is held back.
  bool maskInSwitch = false;
  if (!recursion.empty() && recursion != "subdirs") {
    if (const std::optional<std::string> how = HowItMisses(recursion, "subdirs")) {
      Add(p.line, Severity::Warning,
          QuotedWithHow(recursion, *how) + " is not subdirs: subdirectories are not searched");
    } else if (HasWildcard(recursion)) {
      maskInSwitch = true;
      Add(p.line, Severity::Warning,
          Quoted(recursion) +
              " stands where subdirs or nothing belongs, so it is no mask: the masks start at "
              "the file list's third field (directory;;" +
              std::string(recursion) + ")");
    } else {
      Add(p.line, Severity::Warning,
          Quoted(recursion) +
              " stands where subdirs or nothing belongs: subdirectories are not searched");
    }
  }
  bool anyMask = false;
  for (size_t k = 7; k <= p.fields.size(); ++k) {
    const std::string_view mask = p.fields[k - 1];
    // A mask that is empty or blank selects nothing and does not count as one.
    if (Trimmed(mask).empty()) continue;
    anyMask = true;
    if (Trimmed(mask) == mask) continue;
    // The mask differs from its trimmed form and is not empty, so at least one of before and after
    // is true.
    const bool before = mask.front() == ' ' || mask.front() == '\t';
    const bool after = mask.back() == ' ' || mask.back() == '\t';
    Add(p.line, Severity::Warning,
        "the mask " + Quoted(mask) + " has " +
            (before && after ? "blanks around it"
             : before        ? "a blank before it"
                             : "a blank after it") +
            ": it matches only names with " + (before && after ? "those blanks" : "that blank") +
            "; write " + Quoted(Trimmed(mask)));
  }
  if (!anyMask && !maskInSwitch)
    Add(p.line, Severity::Warning,
        "the file list has no mask, so a batch selects no file (directory;subdirs;*.log)");
}

// Looks first at kinds that may count once, then at positions, then at rows that no position
// names. Rows are numbered from 1 in the order of their lines, and 0 stands for no row.
void Checker::CheckRowsTogether(const std::vector<ParameterLine>& lines, bool rowsShifted) {
  const int rowCount = static_cast<int>(lines.size());
  // The rows as the loader would set them up; the last FileList and CurrDir rows count.
  int lastFileList = 0, lastCurrDir = 0;
  // The last rows must be known before any warning, because each warning names the line of the row
  // that wins.
  for (int r = 1; r <= rowCount; ++r) {
    const ParameterLine& p = lines[static_cast<size_t>(r - 1)];
    if (!p.position) continue;
    // Compares the kind as written, not as meant: a misspelt FileList loads as a Text row and so
    // makes no batch.
    if (p.kind == "FileList") lastFileList = r;
    if (p.kind == "CurrDir") lastCurrDir = r;
  }
  auto lineOf = [&](int row) { return lines[static_cast<size_t>(row - 1)].line; };
  for (int r = 1; r <= rowCount; ++r) {
    const ParameterLine& p = lines[static_cast<size_t>(r - 1)];
    if (!p.position) continue;
    if (p.kind == "FileList" && r != lastFileList)
      Add(p.line, Severity::Error,
          "a second FileList row stands on line " + std::to_string(lineOf(lastFileList)) +
              ": only the last one makes the batch, and this row's text goes to the program as "
              "a plain value, not as files");
    if (p.kind == "CurrDir" && r != lastCurrDir)
      Add(p.line, Severity::Warning,
          "another CurrDir row stands on line " + std::to_string(lineOf(lastCurrDir)) +
              ": only the last one sets the working directory, this one is not used");
    if (p.kind == "CurrDir" && r == lastCurrDir && lastFileList != 0)
      Add(p.line, Severity::Warning,
          "a batch does not use the CurrDir row: with the FileList row on line " +
              std::to_string(lineOf(lastFileList)) +
              " each command of a batch starts in the program's directory");
  }

  // Positions: each names the row whose value fills that place of the command. With rows taken
  // for the captions or information line, the numbers say nothing until that is mended.
  if (rowsShifted) return;
  std::map<int32_t, int> firstLineOf;
  // Indexed by row number from 1, hence one element more than there are rows; element 0 stays
  // unused.
  std::vector<bool> named(static_cast<size_t>(rowCount) + 1, false);
  bool allRead = true;
  for (const ParameterLine& p : lines) {
    if (!p.position) {
      allRead = false;
      continue;
    }
    const int32_t position = *p.position;
    // Also guards the index into named below: with three rows, positions 0 and 4 are reported and
    // go no further.
    if (position < 1 || position > rowCount) {
      Add(p.line, Severity::Error,
          "the position " + std::to_string(position) + " names no row (the file has " +
              std::to_string(rowCount) + " parameter line" + (rowCount == 1 ? "" : "s") +
              "): this place of the command gets an empty value");
      continue;
    }
    named[static_cast<size_t>(position)] = true;
    // emplace leaves an existing entry alone, so each repeat points back to the first line with
    // that position, not to the one just before it.
    const auto [first, isNew] = firstLineOf.emplace(position, p.line);
    if (!isNew)
      Add(p.line, Severity::Warning,
          "the position " + std::to_string(position) + " is also on line " +
              std::to_string(first->second) + ": row " + std::to_string(position) +
              "'s value goes into the command twice");
  }
  if (!allRead) return;  // a row named on a line that did not load is not known
  // A repeated position often shows up here too: with positions 1, 2, 2 on three rows, the third
  // line repeats 2, and row 3 is then named by nothing.
  for (int r = 1; r <= rowCount; ++r) {
    const ParameterLine& p = lines[static_cast<size_t>(r - 1)];
    // A CurrDir row gives the working directory, not a piece of the command, so it may go unnamed.
    if (named[static_cast<size_t>(r)] || p.kind == "CurrDir") continue;
    Add(p.line, Severity::Error,
        "no position names this row (row " + std::to_string(r) +
            "), so its value never reaches the command");
  }
}

}  // namespace

// Gives "form.cfg:12: error: text", or "form.cfg: error: text" when line is 0.
std::string Diagnostic::Formatted() const {
  const char* kind = severity == Severity::Error ? "error" : "warning";
  if (line > 0) return file + ":" + std::to_string(line) + ": " + kind + ": " + text;
  return file + ": " + kind + ": " + text;
}

std::vector<Diagnostic> CheckConfiguration(const std::string& path, std::string_view currentDir,
                                           const ProgramFinder& findProgram) {
  // An exception drops the findings gathered so far, and the caller gets this one error in their
  // place, so a failed check cannot pass for a file without mistakes.
  try {
    return Checker(path, currentDir, findProgram).Run();
  } catch (const std::exception& e) {
    // Memory, most likely: the file is no less wrong for it.
    return {{path, 0, Severity::Error, std::string("cannot be checked: ") + e.what()}};
  }
}

// Tells whether a finding is the load error over again, so that a caller showing both can leave
// one out. Comparing just the beginning lets a finding match that adds a hint after the loader's
// words.
bool RepeatsLoadError(const Diagnostic& diagnostic, const ConfigError& loadError) {
  const std::string words = AsDiagnosticText(loadError.message);
  return diagnostic.severity == Severity::Error && diagnostic.line == loadError.line &&
         diagnostic.text.compare(0, words.size(), words) == 0;
}

// Gives nullopt for an empty list. The first finding sets the result, and after that only an error
// replaces it, so a later warning cannot lower it.
std::optional<Diagnostic::Severity> WorstSeverity(const std::vector<Diagnostic>& diagnostics) {
  std::optional<Severity> worst;
  for (const Diagnostic& d : diagnostics)
    if (!worst || d.severity == Severity::Error) worst = d.severity;
  return worst;
}

}  // namespace quillrun
