#include "classify/class_config.h"

#include <cstring>

#include "app/run.h"

// The classification file is not read yet: the default extensions apply.
void readClassConfig(Run& run) {
    if (run.extensionList[0] == '\0') std::strcpy(run.extensionList, ".rom.mx2");
}

int matchClassPattern(const Run&, int) { return -1; }
