// The catalogue as a MESS CRC file, on standard output.
#pragma once

struct Run;

void writeMessCrcFile(Run& run);
