#include "classify/audits.h"

#include "app/run.h"

// Not built yet.
void runAudits(Run&) {}
