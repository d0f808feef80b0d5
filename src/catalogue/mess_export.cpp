#include "catalogue/mess_export.h"

#include "app/run.h"

// Not built yet.
void writeMessCrcFile(Run&) {}
