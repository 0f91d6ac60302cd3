// The server's command-line options that steer the AI: whether AI armies
// play, the AI's log and debugging output, and where neural networks are read
// from and saved to with the learning parameters given to new ones. None has
// a stored default: an absent flag is off, an absent value leaves the
// reader's own default.
//
// The records live in AIOptions.cpp with these readers, so a program that
// calls any reader (the server does, through aiOptionsRegistered) lists all
// seven in its usage text.
//
// Threads: parsed once on the main thread before others start; read anywhere.
#pragma once

#include <optional>
#include <string>

// "--ai-log": army log lines are written; without it only a one-time notice.
bool aiLogEnabled();
// "--no-ai": brains are made but stay inert.
bool aiDisabled();
// "--ai-debug": the AI's debugging output.
bool aiDebugEnabled();
// "--neuralnetdatadir": a directory of the operating system's filesystem;
// empty when absent or given empty.
std::string neuralNetDataDir();
// "--neural-learnrate" and "--neural-momentum": the value when given (a
// text that is not a number reads 0), none when absent.
std::optional<float> neuralLearnRate();
std::optional<float> neuralMomentum();
// "--neural-randomrate" is accepted and listed; nothing reads it.

// Referenced by the server's main so the records are linked into it.
void aiOptionsRegistered();
