// The record of entries found: VornMSX2.db, the Have, Miss and duplicate lists.
#pragma once

struct Run;

void loadCollection(Run& run);
int readRecordFile(Run& run);
void readHaveList(Run& run);
void writeMissList(Run& run);
void writeHaveList(Run& run);
