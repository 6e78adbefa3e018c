// The program's side of a dialog process (a program of its own beside the
// executable, run once per dialog), as Linux and macOS share it. Each
// dialog gets a private temporary folder (0700) holding its input file;
// the dialog process writes the output file only when the user saves, so
// its existence is the answer. A dialog is killed when it runs past the
// time limit (300 s). Folder and files are removed whatever happens. The
// kinds of dialog and the input's content are the back-end's business.
//
// `run` blocks its caller (a settings command thread, never the main
// thread) until the dialog process has ended; `start_detached` returns at
// once and leaves the wait and the clean-up to a background thread (the
// alerts). `end_all` ends every dialog still open. Callable from any
// thread; logs nothing.
#pragma once

#include <chrono>
#include <string>

#include "core/ui/dialog_requests.h"

namespace sayvel::dialog_process {

inline constexpr std::chrono::seconds DIALOG_TIME_LIMIT{300};

// An answer: saved (with the output file's bytes), cancelled, or failed
// (with the reason); the reply the core's dialog requests read.
using Result = dialog_requests::Reply;
using Outcome = Result::Outcome;

// Runs `dialog_executable() kind INPUT OUTPUT` with `input` as the bytes of
// the input file and an output file whose name ends in `output_ext`
// (".txt", ".json"); the process's standard output and error go to a log
// file in the folder. `limited`: whether the time limit applies (an alert
// may stay up as long as the user leaves it). Never throws: a dialog that
// cannot be started or runs out of time is a failure, with the reason.
Result run(const std::string& kind, const std::string& input, const std::string& output_ext,
           bool limited = true);

// `run` with the time limit, as a runner of core/dialog_requests.
inline Result run_request(const std::string& kind, const std::string& input,
                          const std::string& output_ext) {
  return run(kind, input, output_ext);
}

// Starts the same, without a time limit, and returns at once; a background
// thread waits for the process and removes the folder. Throws
// std::runtime_error (or std::system_error) when it cannot be started.
void start_detached(const std::string& kind, const std::string& input,
                    const std::string& output_ext);

// Ends every dialog process still open and removes their folders, so that
// none outlives the program (a key typed into an orphaned dialog would
// stay in a temporary file). Their waiting threads then see no answer.
void end_all();

// The dialog executable: `sayvel-dialog` beside the running executable,
// or, where there is none, `<prefix>/libexec/sayvel/sayvel-dialog` for an
// executable in `<prefix>/bin`; unless set (tests).
//
// A settings dialog whose program has gone (ended by a signal, crashed)
// closes itself without an answer, and a dialog process that outlives
// its program removes its folder when it ends; an alert stays up until
// it is dismissed.
std::string dialog_executable();
void set_dialog_executable(const std::string& path);
// The time limit of `run` (tests shorten it).
void set_time_limit(std::chrono::milliseconds limit);

}  // namespace sayvel::dialog_process
