/* The floor of a rename run: makes exactly the move attempts a traced run
 * made (read from ATTEMPTS, written by collection_bench.py from strace) in
 * the current directory, and nothing else. Records: 'N' src dst (no-replace
 * rename), 'L' src dst (link), 'U' path (unlink), each string NUL-ended.
 * Prints "attempts succeeded". */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: rename_replay ATTEMPTS\n", stderr);
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 1;
    static char buf[1 << 24];
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    unsigned long attempts = 0, ok = 0;
    for (const char* p = buf; p < buf + n;) {
        const char kind = *p++;
        const char* a = p + 1;
        p = a + strlen(a) + 1;
        const char* b = p;
        if (kind != 'U') p = b + strlen(b) + 1;
        int r = -1;
        if (kind == 'N') r = renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE);
        else if (kind == 'L') r = link(a, b);
        else if (kind == 'U') r = unlink(a);
        ++attempts;
        if (r == 0) ++ok;
    }
    printf("%lu %lu\n", attempts, ok);
    return 0;
}
