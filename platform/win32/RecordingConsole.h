#pragma once
#include <string>
#include <vector>

namespace quillrun {

// A batch command in a console window of its own whose output is kept in the batch's record, as
// a terminal window's is on Linux: quillrun.exe in its recording mode runs the program in that
// console and copies what it shows into the record file.
//
// Where the system has a pseudo console (CreatePseudoConsole, looked up when it runs, so that a
// system without one still starts Quillrun), the program runs on one: it still sees a console
// (colours, questions, Ctrl+C), everything it shows is copied to this console and to the record
// as it comes, and every key typed here is passed on. Elsewhere the program writes to this
// console itself and the record gets what the console holds when it ends: its screen buffer,
// made as tall as a console allows, so only output beyond that or cleared away is missing.
// wine (8) has CreatePseudoConsole, but the programs on it get no standard handles there and
// write nothing: it takes the second way.
//
// argv: "--record-console", the record file, the program's full path and its command line.
// Returns the program's exit code, 125 when it could not start.
int RunRecordingConsole(const std::vector<std::wstring>& argv);
inline constexpr const wchar_t* kRecordConsoleSwitch = L"--record-console";

// Whether programs here run on a pseudo console as above.
bool PseudoConsoleUsable();

}  // namespace quillrun
