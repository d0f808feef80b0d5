// Where the build says so, libarchive (and libb2) are not linked but loaded
// by their sonames at the first 7z or RAR 5 archive: a run over plain files,
// ZIP, RAR and gzip loads neither, nor the libraries they bring.
#pragma once

// Why libarchive cannot be used in this run; null when it can (always in a
// build that links it). The first call loads it.
const char* libarchiveMissing();

// Whether BLAKE2sp can be computed in this run (libb2 linked, or loaded
// beside libarchive).
bool blake2spAvailable();
