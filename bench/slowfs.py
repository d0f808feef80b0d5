#!/usr/bin/env python3
"""A slow file system for the benchmark: a FUSE pass-through of SOURCE at
MOUNTPOINT that waits a fixed time in every open and every read, as a
network share or a slow disk makes each of them wait.

    slowfs.py SOURCE MOUNTPOINT [--delay-ms 2]

Runs in the foreground until unmounted (fusermount -u MOUNTPOINT). Requests
are served by many threads, so waits overlap as they would on a share.
Uses Debian's python3-fusepy (libfuse 2).
"""
import argparse
import errno
import os
import sys
import time

try:
    import fusepy as fuse
except ImportError:
    import fuse


class SlowPassThrough(fuse.Operations):
    def __init__(self, source, delay):
        self.source = os.path.realpath(source)
        self.delay = delay

    def real(self, path):
        return self.source + path

    def wait(self):
        time.sleep(self.delay)

    # -- what is slow: opens and reads
    def open(self, path, flags):
        self.wait()
        return os.open(self.real(path), flags)

    def create(self, path, mode, fi=None):
        self.wait()
        return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        self.wait()
        return os.pread(fh, size, offset)

    # -- the rest passes through
    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid", "st_atime",
                                            "st_mtime", "st_ctime", "st_ino", "st_dev")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise fuse.FuseOSError(errno.EACCES)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def link(self, target, source):
        os.link(self.real(source), self.real(target))

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times, follow_symlinks=False)

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                                            "f_files", "f_flag", "f_frsize", "f_namemax")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("mountpoint")
    ap.add_argument("--delay-ms", type=float, default=2.0)
    a = ap.parse_args()
    if not os.path.isdir(a.source):
        sys.exit("slowfs: no directory %s" % a.source)
    fuse.FUSE(SlowPassThrough(a.source, a.delay_ms / 1000.0), a.mountpoint, foreground=True, nothreads=False,
              raw_fi=False)


if __name__ == "__main__":
    main()
