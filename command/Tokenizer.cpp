/*
 * Splits command lines into arguments with one state machine, Splitter, which gathers characters
 * in current_ and moves them to args_ at a separator outside quotes. A plain line goes through
 * Feed as a whole; a built command goes piece by piece into one Splitter, so neighbouring pieces
 * join into one argument unless a separator parts them. Take closes the last argument and moves
 * the list out, so it comes last.
 */
#include "command/Tokenizer.h"

namespace quillrun {

bool IsArgumentSeparator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

namespace {

class Splitter {
 public:
  void Feed(std::string_view text) {
    for (const char c : text) {
      if (c == '"') {
        quoted_ = !quoted_;
        started_ = true;
      } else if (!quoted_ && IsArgumentSeparator(c)) {
        Finish();
      } else {
        current_ += c;
        started_ = true;
      }
    }
  }

  // A row's value: its quotes group within it, and the quote state after it is the one before.
  void FeedValue(std::string_view text) {
    const bool quoted = quoted_;
    Feed(text);
    quoted_ = quoted;
  }

  void FeedLiteral(std::string_view text) {
    // An empty literal value starts no argument: it yields one only if something else in the same
    // argument does.
    if (text.empty()) return;
    current_ += text;
    started_ = true;
  }

  std::vector<std::string> Take() {
    Finish();
    return std::move(args_);
  }

 private:
  void Finish() {
    // started_ tells an empty quoted argument from none at all: a second blank in a row adds
    // nothing, while "" adds an empty string.
    if (!started_) return;
    args_.push_back(std::move(current_));
    current_.clear();
    started_ = false;
  }

  std::vector<std::string> args_;
  std::string current_;
  bool started_ = false;
  bool quoted_ = false;
};

}  // namespace

std::vector<std::string> TokenizeCommandLine(std::string_view line) {
  Splitter splitter;
  splitter.Feed(line);
  return splitter.Take();
}

std::vector<std::string> TokenizeCommand(const SegmentedCommand& command,
                                         const LiteralRows& literalRows) {
  using Kind = CommandPiece::Kind;
  Splitter splitter;
  for (const CommandPiece& piece : command.pieces) {
    const bool literal =
        piece.kind == Kind::Program ||
        (piece.kind == Kind::Value && piece.row >= 1 &&
         piece.row < static_cast<int>(literalRows.size()) && literalRows[piece.row]);
    if (piece.kind == Kind::Balance) continue;  // the quote state is kept without it
    if (literal)
      splitter.FeedLiteral(piece.text);
    else if (piece.kind == Kind::Value)
      splitter.FeedValue(piece.text);
    else
      splitter.Feed(piece.text);
  }
  return splitter.Take();
}

}  // namespace quillrun
