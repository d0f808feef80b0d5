// The audit reports about the catalogue and the classification file.
#pragma once

struct Run;

void runAudits(Run& run);
