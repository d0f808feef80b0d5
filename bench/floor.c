/* The physical floor of a scan: walks the tree below the current directory,
 * then reads every regular file once and computes its CRC-32, with N threads
 * taking the files in turn.
 *
 *     floor [-j N] [-z] [ATTEMPTS]
 *
 * -j N: threads (default 1). -z: zlib's crc32 (default: libdeflate_crc32).
 * Prints "files bytes sink", then the CRC of every file the program takes
 * for an MSX2 image (size and signature), one a line, in walk order, so the
 * benchmark can check both sides saw the same images.
 *
 * With ATTEMPTS it is the floor of a rename run that must read every file to
 * know it: the same reads, then the move attempts of a traced run (see
 * replay.h), printed as a last line "# attempts succeeded". */
#define _GNU_SOURCE
#include "replay.h"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum { CHUNK = 1 << 20, MIN_IMAGE = 16384, MAX_IMAGE = 1049600 };

struct file {
    char* path; /* from the start directory */
    unsigned crc;
    unsigned long long size;
    int image;
};

static struct file* files;
static size_t count, capacity;
static size_t next_file; /* taken with __atomic_fetch_add */
static int use_zlib;
static unsigned long long bytes;

static int root;

static void add(const char* path) {
    if (count == capacity) {
        capacity = capacity ? capacity * 2 : 4096;
        files = realloc(files, capacity * sizeof *files);
        if (!files) exit(1);
    }
    files[count].path = strdup(path);
    if (!files[count].path) exit(1);
    ++count;
}

/* prefix: the directory's path from the start directory, "" or "a/b/". */
static void walk(int dirfd, const char* prefix) {
    DIR* d = fdopendir(dirfd);
    if (!d) return;
    struct dirent* e;
    char path[4096];
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if ((size_t)snprintf(path, sizeof path, "%s%s", prefix, e->d_name) >= sizeof path - 1) continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY);
            strcat(path, "/");
            if (sub >= 0) walk(sub, path);
        } else if (S_ISREG(st.st_mode)) {
            add(path);
        }
    }
    closedir(d);
}

static unsigned crc_update(unsigned crc, const unsigned char* p, size_t n) {
    return use_zlib ? (unsigned)crc32_z(crc, p, n) : libdeflate_crc32(crc, p, n);
}

static void read_one(struct file* f, unsigned char* buf) {
    int fd = openat(root, f->path, O_RDONLY);
    if (fd < 0) return;
    unsigned crc = 0;
    unsigned long long size = 0;
    int signed_image = 0;
    ssize_t n;
    while ((n = read(fd, buf, CHUNK)) > 0) {
        if (size == 0 && n >= 2) signed_image = buf[0] == 'A' && buf[1] == 'B';
        if (size == 0 && n == 262144) signed_image |= memcmp(buf + 64, "\x44\xee\x44\x44", 4) == 0;
        crc = crc_update(crc, buf, (size_t)n);
        size += (unsigned long long)n;
    }
    close(fd);
    f->crc = crc;
    f->size = size;
    f->image = signed_image && size >= MIN_IMAGE && size <= MAX_IMAGE;
}

static void* reader(void* unused) {
    (void)unused;
    unsigned char* buf = aligned_alloc(4096, CHUNK);
    if (!buf) exit(1);
    for (;;) {
        size_t i = __atomic_fetch_add(&next_file, 1, __ATOMIC_RELAXED);
        if (i >= count) break;
        read_one(&files[i], buf);
    }
    free(buf);
    return NULL;
}

int main(int argc, char** argv) {
    int threads = 1;
    const char* attempts_file = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-j") == 0 && i + 1 < argc) threads = atoi(argv[++i]);
        else if (strcmp(argv[i], "-z") == 0) use_zlib = 1;
        else if (!attempts_file && argv[i][0] != '-') attempts_file = argv[i];
        else threads = 0;
    }
    if (threads < 1 || threads > 256) {
        fputs("usage: floor [-j N] [-z] [ATTEMPTS]\n", stderr);
        return 2;
    }
    root = open(".", O_RDONLY | O_DIRECTORY);
    if (root < 0) return 1;
    walk(dup(root), "");
    pthread_t pool[256];
    for (int t = 1; t < threads; ++t)
        if (pthread_create(&pool[t], NULL, reader, NULL) != 0) return 1;
    reader(NULL);
    for (int t = 1; t < threads; ++t) pthread_join(pool[t], NULL);
    unsigned sink = 0;
    for (size_t i = 0; i < count; ++i) {
        sink ^= files[i].crc;
        bytes += files[i].size;
    }
    printf("%zu %llu %08x\n", count, bytes, sink);
    for (size_t i = 0; i < count; ++i)
        if (files[i].image) printf("%08x\n", files[i].crc);
    if (attempts_file) {
        unsigned long attempts, ok;
        if (replay_attempts(attempts_file, &attempts, &ok) != 0) return 1;
        printf("# %lu %lu\n", attempts, ok);
    }
    return 0;
}
