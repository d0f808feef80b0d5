// Which members of RAR archives are images, and how they are identified.
#pragma once

struct Run;

void readRarArchive(Run& run, const char* name);
