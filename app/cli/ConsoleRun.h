#pragma once
#include "command/RunPlan.h"
#include "config/FormConfig.h"
#include "form/Services.h"

namespace quillrun {

// quillrun --run: the command, or the batch through the batch driver the windows use, on the
// console of the platform (command/Console.h), without a window.
//
// Each command's output is shown on standard output and, in a batch, kept in the batch's record.
// One command at a time keeps Quillrun's standard input and terminal, its output copied through
// as it comes; with several at a time (--jobs) each command's output is shown whole once it has
// ended, never mixed with another's; on a terminal, standard error keeps a status line of the
// batch meanwhile ("[17/300, 4 running, 2 failed, 1:12 left]"). Quillrun's own lines go to
// standard error: a failed file, a
// record that cannot be written, and at the end the summary of a batch that failed or was
// stopped ("quillrun: 12 of 300 commands failed").
struct RunRequest {
  bool batch = false;
  int jobs = 1;  // commands of a batch at a time; 0: one per processor core
  // The files of the configuration's newest record that failed or were not reached, instead of
  // those the FileList row selects now.
  bool retryFailed = false;
  // The files whose outputs are up to date do not run.
  bool skipUpToDate = false;
  // After the batch the folder is watched until a stop request; each file that comes runs
  // once it has not changed for settleMilliseconds.
  bool watch = false;
  int settleMilliseconds = kDefaultSettleMilliseconds;
  // Told the batch's end in a notice (--notify): the form's caption and the summary. None:
  // nothing is said beyond the console.
  IDesktop* desktop = nullptr;
};

// Returns the exit status: the command's own; for a batch 0 when every command succeeded, 1
// otherwise, 128 plus the signal that stopped it; 125, 126 or 127 for a start that failed
// (Quillrun's own error, a program that cannot be executed, one that is not found).
int RunOnConsole(const FormConfig& config, const FormValues& values, const RunRequest& request);

}  // namespace quillrun
