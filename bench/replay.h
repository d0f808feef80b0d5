/* The move attempts of a traced rename run, made again in the current
 * directory (written by collection_bench.py from strace). Records: 'N' src
 * dst (no-replace rename), 'L' src dst (link), 'U' path (unlink), 'D' path
 * (mkdir), each string NUL-ended. */
#ifndef VORN_BENCH_REPLAY_H
#define VORN_BENCH_REPLAY_H

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char replay_buf[1 << 24];

/* 0, with the counts set, or -1 when the file cannot be read. */
static int replay_attempts(const char* path, unsigned long* attempts, unsigned long* ok) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    const size_t n = fread(replay_buf, 1, sizeof replay_buf - 1, f);
    fclose(f);
    replay_buf[n] = 0;
    *attempts = *ok = 0;
    for (const char* p = replay_buf; p < replay_buf + n;) {
        const char kind = *p++;
        const char* a = p + 1;
        p = a + strlen(a) + 1;
        const char* b = p;
        if (kind == 'N' || kind == 'L') p = b + strlen(b) + 1;
        int r = -1;
        if (kind == 'N') r = renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE);
        else if (kind == 'L') r = link(a, b);
        else if (kind == 'U') r = unlink(a);
        else if (kind == 'D') r = mkdir(a, 0777);
        ++*attempts;
        if (r == 0) ++*ok;
    }
    return 0;
}

#endif
