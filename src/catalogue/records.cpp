#include "catalogue/records.h"

#include "app/run.h"
#include "catalogue/catalogue.h"

// The record file and the lists are not built yet.
void loadCollection(Run& run) { initCatalogue(run); }
int readRecordFile(Run&) { return 0; }
void readHaveList(Run&) {}
void writeMissList(Run&) {}
void writeHaveList(Run&) {}
