#include "scan/rar_members.h"

#include "app/run.h"

// The RAR reader is not built yet: this entry point reads nothing.
void readRarArchive(Run&, const char*) {}
