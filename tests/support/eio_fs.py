#!/usr/bin/python3
"""A read-only file system for the tests: it shows the files of a backing
directory, and fails with EIO every read that touches 4 KiB at the offset
given for a file, as a disk with a bad sector there would.

    eio_fs.py BACKING MOUNTPOINT NAME=OFFSET...

Runs in the foreground until it is unmounted (fusermount -u MOUNTPOINT).
Reads go straight to it (direct_io), so the page cache neither hides a
failure nor widens it.
"""
import errno
import os
import stat
import sys

import fusepy

BAD_SECTOR = 4096


class EioFs(fusepy.Operations):
    def __init__(self, backing, bad):
        self.backing = backing
        self.bad = bad  # name -> offset of the bad sector

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._path(path))
        except FileNotFoundError:
            raise fusepy.FuseOSError(errno.ENOENT)
        attrs = {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                                             "st_atime", "st_mtime", "st_ctime")}
        attrs["st_mode"] &= ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH)
        return attrs

    def readdir(self, path, fh):
        return [".", ".."] + sorted(os.listdir(self._path(path)))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise fusepy.FuseOSError(errno.EROFS)
        return os.open(self._path(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        at = self.bad.get(path.lstrip("/"))
        if at is not None and offset < at + BAD_SECTOR and offset + size > at:
            # The bytes before the bad sector come first; a read starting in it fails.
            if offset >= at:
                raise fusepy.FuseOSError(errno.EIO)
            size = at - offset
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)
        return 0

    def statfs(self, path):
        st = os.statvfs(self.backing)
        return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                            "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}


def main():
    backing, mountpoint = sys.argv[1], sys.argv[2]
    bad = {}
    for arg in sys.argv[3:]:
        name, offset = arg.rsplit("=", 1)
        bad[name] = int(offset)
    fusepy.FUSE(EioFs(backing, bad), mountpoint, foreground=True, ro=True, direct_io=True, nothreads=True)


if __name__ == "__main__":
    main()
