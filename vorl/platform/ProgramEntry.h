// vorl::programEntry: the whole of each program's main.
//
//   int main(int argc, char** argv) { return vorl::programEntry(argc, argv); }
//
// The arguments arrive as UTF-8 bytes here and are passed on unchanged: this
// platform has no wide command line to convert. The entry copies them into
// storage of its own and hands that copy to vorl::engineMain, whose result is
// the exit code. When the copy cannot be allocated it shows the "Fatal Error"
// box "Out of memory - aborting" and returns 0 without starting the engine.
//
// Main thread, once per process.
#pragma once

#include <cstdint>

namespace vorl {

int32_t programEntry(int argc, char** argv);

// A start-up error with no platform to show it: an SDL message box when video
// is up (a box must never block a headless run), and always the title and the
// text on standard error, without allocating.
void showStartupErrorBox(const char* title, const char* text);

}  // namespace vorl
