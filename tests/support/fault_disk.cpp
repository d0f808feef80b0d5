/*
 * Wraps a real disk layer so that tests can stop it, refuse chosen calls or spoil reads. Each disk
 * operation first goes through pass, which counts it and decides whether it may go on; only then
 * is the real layer called, and otherwise the method returns its own failure value. Bad sectors
 * are imitated by a custom glibc stream laid over the real one, used by both openEntry and
 * readEntry. The call counter is shared between threads and also drives the host's stop requests.
 */
#include "support/fault_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace testing_support {

using platform::DirEntry;
using platform::DiskOp;
using platform::HeldDirectory;

namespace {

// What a crash leaves of a replacement under way: its temporary file. The
// stream is closed only so that the test process does not leak it.
void dropReplacement(platform::Replacement& r) {
    if (r.file) std::fclose(r.file);
    r.file = nullptr;
    r.tempPath.clear();
}

#ifdef __GLIBC__
// The stream a failing read comes through: the real one below, cut at the
// offset.
struct FailingRead {
    std::FILE* real;
    uint64_t failAt;
    // Must match the real stream's position: reads add what they got, seeks set it anew.
    uint64_t at = 0;
};

ssize_t failingRead(void* cookie, char* to, size_t n) {
    auto& c = *static_cast<FailingRead*>(cookie);
    // The first test keeps the unsigned subtraction from wrapping. With failAt 131072, positions
    // 131072 to 135167 fail and 135168 reads again.
    if (c.at >= c.failAt && c.at - c.failAt < FaultDisk::BAD_SECTOR) {
        errno = EIO;
        return -1;
    }
    // A read that would run into the sector is cut at its edge, so the bytes before it still
    // arrive: at 130000 with failAt 131072, a request for 4096 gives 1072, and the next read
    // fails.
    const size_t room = c.at < c.failAt ? static_cast<size_t>(std::min<uint64_t>(n, c.failAt - c.at)) : n;
    const size_t got = std::fread(to, 1, room, c.real);
    // Zero bytes without an error go back as 0, which the stream takes as the end of the file.
    if (got == 0 && std::ferror(c.real)) return -1;
    c.at += got;
    return static_cast<ssize_t>(got);
}

int failingSeek(void* cookie, off64_t* offset, int whence) {
    auto& c = *static_cast<FailingRead*>(cookie);
    if (::fseeko(c.real, *offset, whence) != 0) return -1;
    // The position is asked for rather than computed, since whence may count from the current
    // place or the end; the cookie interface also wants the resulting offset stored in *offset.
    const off_t now = ::ftello(c.real);
    if (now < 0) return -1;
    c.at = static_cast<uint64_t>(now);
    *offset = now;
    return 0;
}

int failingClose(void* cookie) {
    auto* c = static_cast<FailingRead*>(cookie);
    const int rc = std::fclose(c->real);
    delete c;
    return rc;
}

// Takes ownership of real: it is closed with the returned stream, or here when no stream can be
// made, so a caller must not close it after a null result.
std::FILE* failingStream(std::FILE* real, uint64_t failAt) {
    std::setvbuf(real, nullptr, _IONBF, 0);
    auto* c = new FailingRead{real, failAt};
    std::FILE* f = ::fopencookie(c, "rb", {failingRead, nullptr, failingSeek, failingClose});
    if (!f) {
        std::fclose(real);
        delete c;
    }
    return f;
}
#endif

}  // namespace

bool FaultDisk::failingReadsSupported() {
#ifdef __GLIBC__
    return true;
#else
    return false;
#endif
}

bool FaultDisk::pass(DiskOp op, const char* path) {
    // The atomic increment gives each call its own number, so just one thread can meet stopAfter_
    // + 1. With stopAfter_ 3, calls 1 to 3 may pass, call 4 runs onStop and fails, and call 5 just
    // fails.
    const uint64_t n = ++calls_;
    if (n > stopAfter_) {
        if (n == stopAfter_ + 1 && onStop) onStop();
        return false;
    }
    // Reached only before the stop, so refuse is not asked about calls after it.
    return !(refuse && refuse(op, path ? path : ""));
}

bool FaultDisk::listDirectory(const char* dir, std::vector<DirEntry>& out, size_t most, const HeldDirectory* in) {
    if (pass(DiskOp::ListDirectory, dir)) return real_.listDirectory(dir, out, most, in);
    // A refused listing must not leave the caller with entries from an earlier one.
    out.clear();
    return false;
}

bool FaultDisk::saveDirectory(platform::SavedDirectory& saved) {
    // The && keeps the real layer untouched when pass says no, though the call has been counted by
    // then.
    return pass(DiskOp::SaveDirectory, "") && real_.saveDirectory(saved);
}

bool FaultDisk::restoreDirectory(const platform::SavedDirectory& saved) {
    return pass(DiskOp::RestoreDirectory, "") && real_.restoreDirectory(saved);
}

bool FaultDisk::enterDirectory(const char* name) { return pass(DiskOp::EnterDirectory, name) && real_.enterDirectory(name); }

bool FaultDisk::holdDirectory(HeldDirectory& dir, const char* path) {
    return pass(DiskOp::HoldDirectory, path) && real_.holdDirectory(dir, path);
}

bool FaultDisk::enterHeldDirectory(const HeldDirectory& dir) {
    return pass(DiskOp::EnterHeldDirectory, dir.path.c_str()) && real_.enterHeldDirectory(dir);
}

platform::MoveResult FaultDisk::moveFile(const char* from, const char* to) {
    return pass(DiskOp::MoveFile, from) ? real_.moveFile(from, to) : platform::MoveResult::Other;
}

platform::MoveResult FaultDisk::moveEntry(const char* from, const platform::FileIdentity* expected,
                                          const HeldDirectory* into, const char* to) {
    return pass(DiskOp::MoveEntry, from) ? real_.moveEntry(from, expected, into, to) : platform::MoveResult::Other;
}

platform::PlaceResult FaultDisk::holdPlace(HeldDirectory& dir, const char* path, bool create, const HeldDirectory* in) {
    return pass(DiskOp::HoldPlace, path) ? real_.holdPlace(dir, path, create, in) : platform::PlaceResult::Failed;
}

std::FILE* FaultDisk::openFile(const char* path, const char* mode, const HeldDirectory* in, bool followLink) {
    if (!pass(DiskOp::OpenFile, path)) return nullptr;
    std::FILE* f = real_.openFile(path, mode, in, followLink);
    // The first open has already created the file, or emptied it for a "w" mode, before it is
    // swapped for a read-only stream. Modes starting with 'r' are left alone, "r+" included.
    if (!f || mode[0] == 'r' || !full || !full(path)) return f;
    // The same file again, for reading only: every write to it fails.
    std::fclose(f);
    return real_.openFile(path, "rb", in, followLink);
}

uint64_t FaultDisk::badSectorOf(const char* name) { return failReadAt ? failReadAt(name) : NEVER; }

std::FILE* FaultDisk::openEntry(const char* name, platform::FileIdentity* id, const HeldDirectory* in) {
    if (!pass(DiskOp::OpenEntry, name)) return nullptr;
    std::FILE* f = real_.openEntry(name, id, in);
#ifdef __GLIBC__
    const uint64_t failAt = f ? badSectorOf(name) : NEVER;
    if (failAt != NEVER) return failingStream(f, failAt);
#endif
    return f;
}

platform::EntryRead FaultDisk::readEntry(const char* name, uint8_t* to, size_t want, platform::FileIdentity* id,
                                         const HeldDirectory* in) {
    if (!pass(DiskOp::OpenEntry, name)) return {};
#ifdef __GLIBC__
    if (badSectorOf(name) != NEVER) {
        // Opened through real_, not this class's openEntry, so that the whole read counts as one
        // call.
        std::FILE* f = real_.openEntry(name, id, in);
        if (!f) return {};
        f = failingStream(f, badSectorOf(name));
        platform::EntryRead r{.opened = f != nullptr};
        // failingStream has closed the real stream by now, so nothing is left to release.
        if (!f) return r;
        std::setvbuf(f, nullptr, _IONBF, 0);
        errno = 0;
        while (r.got < want) {
            const size_t n = std::fread(to + r.got, 1, want - r.got, f);
            // A short read does not end the loop; an empty one does. With want 262144 and a bad
            // sector at 131072, the first pass gets 131072 bytes, the second gets none, and the
            // result holds those bytes and EIO.
            if (n == 0) break;
            r.got += n;
        }
        if (std::ferror(f)) r.error = errno ? errno : EIO;
        std::fclose(f);
        return r;
    }
#endif
    return real_.readEntry(name, to, want, id, in);
}

bool FaultDisk::entryIdentity(const char* name, platform::FileIdentity& id) {
    return pass(DiskOp::EntryIdentity, name) && real_.entryIdentity(name, id);
}

platform::EntryKind FaultDisk::entryKind(const char* name) {
    return pass(DiskOp::EntryKind, name) ? real_.entryKind(name) : platform::EntryKind::Missing;
}

bool FaultDisk::createProgramHome(const char* dir) {
    return pass(DiskOp::CreateProgramHome, dir) && real_.createProgramHome(dir);
}

bool FaultDisk::beginReplacement(const char* path, const char* mode, bool followLink, platform::Replacement& r,
                                 const HeldDirectory* in) {
    if (!pass(DiskOp::BeginReplacement, path)) return false;
    if (!real_.beginReplacement(path, mode, followLink, r, in)) return false;
    // A finish or abandon made through r.disk then comes back to this layer, where it is counted
    // and can be refused.
    r.disk = this;
    return true;
}

// A refused finish fails as a real one does: the new file is abandoned.
bool FaultDisk::finishReplacement(platform::Replacement& r) {
    if (pass(DiskOp::FinishReplacement, r.targetPath.c_str())) return real_.finishReplacement(r);
    // After the stop the temporary file must stay on the disk; a mere refusal cleans up through
    // real_, which adds no further call to the count.
    if (stopped())
        dropReplacement(r);
    else
        real_.abandonReplacement(r);
    return false;
}

void FaultDisk::abandonReplacement(platform::Replacement& r) {
    if (pass(DiskOp::AbandonReplacement, r.targetPath.c_str()))
        real_.abandonReplacement(r);
    else
        dropReplacement(r);
}

bool FaultDisk::discardFile(const char* path, bool followLink, const HeldDirectory* in) {
    return pass(DiskOp::DiscardFile, path) && real_.discardFile(path, followLink, in);
}

platform::LockResult FaultDisk::lockDirectory(const char* dir, int waitMillis, platform::DirectoryLock& lock) {
    return pass(DiskOp::LockDirectory, dir) ? real_.lockDirectory(dir, waitMillis, lock) : platform::LockResult::Unsupported;
}

bool FaultDisk::sameDirectory(const char* a, const char* b) { return pass(DiskOp::SameDirectory, a) && real_.sameDirectory(a, b); }

bool FaultDisk::Host::programHome(char* buf, size_t size) {
    if (disk_.home.empty()) return real().programHome(buf, size);
    // Strictly less, to leave room for the terminator: a home of 10 characters needs a buffer of
    // 11. A smaller buffer gets an empty string, and one of size 0 is not written to.
    if (disk_.home.size() < size) {
        std::memcpy(buf, disk_.home.c_str(), disk_.home.size() + 1);
        return true;
    }
    if (size) buf[0] = '\0';
    return false;
}

// A home the test names holds the classification file too.
std::string FaultDisk::Host::configDirectory(const char* dir) {
    return disk_.home.empty() ? real().configDirectory(dir) : dir;
}

const char* opName(platform::DiskOp op) {
    static const char* const NAMES[] = {
        "listDirectory",     "saveDirectory",     "restoreDirectory",   "enterDirectory", "holdDirectory",
        "enterHeldDirectory", "moveFile",         "moveEntry",          "holdPlace",
        "openFile",          "openEntry",         "entryIdentity",      "entryKind",      "createProgramHome",
        "beginReplacement",  "finishReplacement", "abandonReplacement", "discardFile",    "lockDirectory",
        "sameDirectory",
    };
    // Catches a missing or surplus name as long as SameDirectory is the last DiskOp. It does not
    // check the order, which must follow the enum because op is the index.
    static_assert(std::size(NAMES) == static_cast<size_t>(DiskOp::SameDirectory) + 1);
    return NAMES[static_cast<size_t>(op)];
}

}  // namespace testing_support
