/* The physical floor of a scan: walks the tree below the current directory,
 * reads every regular file once and computes zlib's crc32 over it. Prints
 * "files bytes crc" so the benchmark can check it saw the same collection.
 *
 * With ATTEMPTS it is the floor of a rename run that must read every file to
 * know it: the same walk, then the move attempts of a traced run (see
 * replay.h), printed as a second line "attempts succeeded". */
#define _GNU_SOURCE
#include "replay.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

static unsigned char buf[1 << 20];
static unsigned long long files, bytes;
static unsigned long sink;

static void walk(int dirfd) {
    DIR* d = fdopendir(dirfd);
    if (!d) return;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY);
            if (sub >= 0) walk(sub);
        } else if (S_ISREG(st.st_mode)) {
            int fd = openat(dirfd, e->d_name, O_RDONLY);
            if (fd < 0) continue;
            unsigned long crc = crc32(0L, Z_NULL, 0);
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                crc = crc32(crc, buf, (uInt)n);
                bytes += (unsigned long long)n;
            }
            close(fd);
            sink ^= crc;
            ++files;
        }
    }
    closedir(d);
}

int main(int argc, char** argv) {
    if (argc > 2) {
        fputs("usage: floor [ATTEMPTS]\n", stderr);
        return 2;
    }
    int fd = open(".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return 1;
    walk(fd);
    printf("%llu %llu %08lx\n", files, bytes, sink);
    if (argc == 2) {
        unsigned long attempts, ok;
        if (replay_attempts(argv[1], &attempts, &ok) != 0) return 1;
        printf("%lu %lu\n", attempts, ok);
    }
    return 0;
}
