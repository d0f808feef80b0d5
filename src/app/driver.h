// One run: the phases from the command line to the closed report files.
#pragma once

struct Run;

// Runs the program on the words after the program name. Always returns 0,
// the exit status.
int runProgram(Run& run, int argc, const char* const* argv);
