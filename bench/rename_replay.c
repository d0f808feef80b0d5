/* The floor of a rename run: makes exactly the move attempts (and directory
 * creations) a traced run made, read from ATTEMPTS (see replay.h), in the
 * current directory, and nothing else. Prints "# attempts succeeded". */
#define _GNU_SOURCE
#include "replay.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: rename_replay ATTEMPTS\n", stderr);
        return 2;
    }
    unsigned long attempts, ok;
    if (replay_attempts(argv[1], &attempts, &ok) != 0) return 1;
    printf("# %lu %lu\n", attempts, ok);
    return 0;
}
