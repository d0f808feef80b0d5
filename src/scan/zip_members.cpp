#include "scan/zip_members.h"

#include "app/run.h"

// The ZIP and gzip readers are not built yet: these entry points read nothing.
void readZipArchive(Run&, const char*) {}
void readGzipFile(Run&, const char*) {}
