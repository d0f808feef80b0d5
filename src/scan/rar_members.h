// Which members of RAR archives are images, and how they are identified.
#pragma once

#include <cstdint>

struct Run;
struct RarBudget;

void readRarArchive(Run& run, const char* name);
// Extracts one member and identifies it by its computed CRC. The budget is
// shared by the extractions from one archive (none: the call's own).
void readRarMember(Run& run, const char* member, uint32_t listedSize, const char* name, RarBudget* budget = nullptr);
// One record in Vorn_RAR.txt, and the same line in the message log.
void logRarError(Run& run, const char* text, const char* name);
