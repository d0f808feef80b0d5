// A platform layer for tests that stops after a given number of calls, as
// if the program died there, can refuse chosen calls, and can fail the reads
// of a bad sector in a file.
//
// Up to the stop, every call goes to the layer it wraps and is counted; from
// the stop on, every call fails and does nothing to the disk: a replacement
// is neither put in place nor removed (its temporary file stays, as a crash
// leaves it), a move or a new directory is not made, nothing is opened.
//
// What this models: the program ending right after its n-th call, as the
// next run finds the disk. onStop is called at the stop, before the call
// that meets it: what the disk holds then is what a program killed there
// leaves (what it had written to its streams but not yet handed to the
// system, it loses). What it does not model:
// - every call that was made is whole and durable: no torn or lost writes,
//   no reordering by the system or the disk, as after a power loss;
// - after the stop the program goes on and meets only failures, while the
//   streams it was handed before are still read and written; the disk as
//   it then ends is that of a disk that refuses everything from the stop on
//   (a temporary file under way stays), not that of a crash.
// A run reading ahead of its walk calls from several threads at once: the
// count is shared, and the test's functions must bear being called so.
// The host's calls (host()) are no calls of the disk: they are not counted
// and never refused; stop requests are raised only as requestStopAfter
// says, and the test process keeps its own signal handling.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/disk.h"
#include "platform/host.h"

namespace testing_support {

class FaultDisk final : public platform::Disk {
public:
    static constexpr uint64_t NEVER = UINT64_MAX;
    static constexpr uint64_t BAD_SECTOR = 4096;

    explicit FaultDisk(platform::Disk& real, uint64_t stopAfter = NEVER)
        : real_(real), stopAfter_(stopAfter), host_(*this) {}

    // The host a run through this layer is given: the real one, but for
    // `home` and the stop requests, which only requestStopAfter raises.
    platform::Host& host() { return host_; }

    // The calls made so far, the refused and the stopped ones included.
    uint64_t calls() const { return calls_; }
    bool stopped() const { return calls_.load() > stopAfter_; }

    // When set, the host's programHome gives this directory (ending in a
    // separator), which holds the classification file too.
    std::string home;

    // Called once, when the first call after the stop is made.
    std::function<void()> onStop;

    // From this many calls on, a stop is requested (as by Ctrl+C).
    uint64_t requestStopAfter = NEVER;

    // When set, a call for which it returns true fails without doing what
    // it was asked, and the layer goes on; a refused finishReplacement
    // abandons the new file, as a failing one does. `op` is the call,
    // `path` its first path (or "").
    std::function<bool(platform::DiskOp op, const char* path)> refuse;

    // When set, a file that openEntry opens, for whose name it gives an
    // offset other than NEVER, reads as a disk with a bad sector there: the
    // bytes before it come whole, a read of any of the BAD_SECTOR bytes from
    // it fails with EIO, and the bytes after it read again.
    // (Through a stream of the layer's own: a reader that asks the stream
    // for its descriptor gets none. Where the C library cannot make such a
    // stream, failingReadsSupported() is false and the file opens as usual.)
    std::function<uint64_t(const char* name)> failReadAt;
    static bool failingReadsSupported();

    // When set, a file opened for writing or appending by openFile at a path
    // for which it returns true is made or opened as asked, but takes no
    // byte: its writes fail, as on a full disk.
    std::function<bool(const char* path)> full;

    bool listDirectory(const char* dir, std::vector<platform::DirEntry>& out, size_t most = SIZE_MAX,
                       const platform::HeldDirectory* in = nullptr) override;
    bool saveDirectory(platform::SavedDirectory& saved) override;
    bool restoreDirectory(const platform::SavedDirectory& saved) override;
    bool enterDirectory(const char* name) override;
    bool holdDirectory(platform::HeldDirectory& dir, const char* path) override;
    bool enterHeldDirectory(const platform::HeldDirectory& dir) override;
    platform::MoveResult moveFile(const char* from, const char* to) override;
    platform::MoveResult moveEntry(const char* from, const platform::FileIdentity* expected,
                                   const platform::HeldDirectory* into, const char* to) override;
    platform::PlaceResult holdPlace(platform::HeldDirectory& dir, const char* path, bool create,
                                    const platform::HeldDirectory* in = nullptr) override;
    std::FILE* openFile(const char* path, const char* mode, const platform::HeldDirectory* in = nullptr,
                        bool followLink = false) override;
    std::FILE* openEntry(const char* name, platform::FileIdentity* id = nullptr,
                         const platform::HeldDirectory* in = nullptr) override;
    // One call, refused as openEntry is; with failReadAt, read through the
    // stream openEntry would give.
    platform::EntryRead readEntry(const char* name, uint8_t* to, size_t want, platform::FileIdentity* id = nullptr,
                                  const platform::HeldDirectory* in = nullptr) override;
    bool entryIdentity(const char* name, platform::FileIdentity& id) override;
    platform::EntryKind entryKind(const char* name) override;
    bool createProgramHome(const char* dir) override;
    bool beginReplacement(const char* path, const char* mode, bool followLink, platform::Replacement& r,
                          const platform::HeldDirectory* in = nullptr) override;
    bool finishReplacement(platform::Replacement& r) override;
    void abandonReplacement(platform::Replacement& r) override;
    bool discardFile(const char* path, bool followLink, const platform::HeldDirectory* in = nullptr) override;
    platform::LockResult lockDirectory(const char* dir, int waitMillis, platform::DirectoryLock& lock) override;
    bool sameDirectory(const char* a, const char* b) override;

private:
    class Host final : public platform::Host {
    public:
        explicit Host(FaultDisk& disk) : disk_(disk) {}
        bool getCurrentDirectory(char* buf, size_t size) override { return real().getCurrentDirectory(buf, size); }
        bool setCurrentDirectory(const char* path) override { return real().setCurrentDirectory(path); }
        bool executablePath(char* buf, size_t size) override { return real().executablePath(buf, size); }
        bool programHome(char* buf, size_t size) override;
        std::string configDirectory(const char* home) override;
        std::string fallbackDirectory() override { return real().fallbackDirectory(); }
        std::string dumpDirectory() override { return real().dumpDirectory(); }
        int readThreadsSetting() override { return real().readThreadsSetting(); }
        void watchStopRequests() override {}
        bool stopRequested() override { return disk_.calls_ >= disk_.requestStopAfter; }

    private:
        static platform::Host& real() { return platform::realHost(); }
        FaultDisk& disk_;
    };

    // Counts the call; true when it may go through to the real layer.
    bool pass(platform::DiskOp op, const char* path);
    // failReadAt's offset for the name, or NEVER.
    uint64_t badSectorOf(const char* name);

    platform::Disk& real_;
    uint64_t stopAfter_;
    std::atomic<uint64_t> calls_{0};
    Host host_;
};

// The operation's name, for a test's messages.
const char* opName(platform::DiskOp op);

}  // namespace testing_support
