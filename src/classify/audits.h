// The audit reports about the catalogue and the classification file.
#pragma once

struct Run;

void runAudits(Run& run);

// Reports 3 and 4 for one name: echoes its outermost open...close groups
// (not when quiet) and reports it with `label` ("()" or "[]") when its
// brackets do not balance.
void auditBrackets(Run& run, const char* name, char open, char close, const char* label);
