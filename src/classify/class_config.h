// The classification file VornInfo.cfg and its pattern matcher.
#pragma once

struct Run;

void readClassConfig(Run& run);

// Index of the first record whose pattern fits catalogue entry `entry`, or -1.
int matchClassPattern(const Run& run, int entry);
