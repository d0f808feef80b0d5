#include "rename/rename.h"

#include "app/run.h"

// The executor is not built yet: nothing is renamed or counted.
int renameImage(Run&, const char*, const char*) { return 0; }
