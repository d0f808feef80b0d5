// The number of entries of the built-in catalogue; the run keeps counters
// per entry.
#pragma once

constexpr int CATALOGUE_SIZE = 166;
