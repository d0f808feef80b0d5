// Plain files the walk will come to, opened, read and CRC'd on a few threads
// ahead of the walk. The walk still handles every file itself, in its own
// order; a read made ahead only stands in for its own read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "scan/archive_members.h"
#include "scan/identify.h"

// Bytes that reads made ahead may hold at once, over every directory level.
constexpr size_t READ_AHEAD_BYTES = 32u << 20;
// What the room for members unpacked may hold of them.
constexpr size_t READ_AHEAD_ROOM_BYTES = 16u << 20;
// What the files read at one directory level may hold of them (the room of
// members unpacked there counts only while a large listing is held).
constexpr size_t READ_AHEAD_LEVEL_BYTES = 8u << 20;
// What the reads of directories listed ahead may hold of them.
constexpr size_t LOOKAHEAD_BYTES = 16u << 20;
// A directory of more names is not listed ahead: the walk's own listing of
// it is the only one held.
constexpr size_t LOOKAHEAD_MAX_ENTRIES = 4096;

struct AheadJob;

// How an entry is read ahead: not at all, whole (a plain file), or whole and
// unpacked by its format's unpacker (an archive of one member).
struct AheadWay {
    bool read = false;
    const AheadUnpacker* unpacker = nullptr;
};

// The threads of one walk, started with the first job; with one thread
// asked for, none is started and nothing is read ahead.
class ReadPool {
public:
    ReadPool(platform::Disk& disk, int threads);
    ~ReadPool();
    ReadPool(const ReadPool&) = delete;
    ReadPool& operator=(const ReadPool&) = delete;
    int threads() const { return wanted_; }
    // Listings of more than LOOKAHEAD_MAX_ENTRIES names the walk holds
    // (its thread alone counts them).
    int largeListings = 0;

    // Queues the job when its bytes fit the budget; false otherwise.
    bool submit(const std::shared_ptr<AheadJob>& job);
    // Wakes a thread for the jobs queued.
    void start();
    // Waits a while for a job a thread has begun; one still queued, or one
    // that takes far longer than reads take here, is left (false), to be
    // read in order.
    bool finish(AheadJob& job);
    // Takes back whatever of the job is not begun, waits for the rest, and
    // gives its bytes back to the budget.
    void drop(AheadJob& job);
    // drop for jobs already ended, under one lock; `jobs` is emptied.
    void dropEnded(std::vector<std::shared_ptr<AheadJob>>& jobs);

private:
    void work();
    bool takeBack(AheadJob& job);
    void awaitEnd(std::unique_lock<std::mutex>& hold, AheadJob& job);
    void lend(AheadJob& job);
    void giveBack(AheadJob& job);
    void refund(const AheadJob& job);  // under the lock: its bytes back to the budget

    struct Spare {
        std::unique_ptr<uint8_t[]> data;
        size_t capacity = 0;
    };

    platform::Disk& disk_;
    std::mutex lock_;
    std::condition_variable queued_, done_;
    std::deque<std::shared_ptr<AheadJob>> queue_;
    size_t free_ = READ_AHEAD_BYTES;
    size_t roomLent_ = 0;  // of the budget taken, room for members unpacked
    std::vector<Spare> spare_;  // buffers of ended jobs
    size_t allocated_ = 0;      // of every buffer, lent or spare
    int idle_ = 0;     // threads waiting for a job
    int waiting_ = 0;  // walks waiting for a job to end
    std::atomic<int64_t> typicalNanos_{0};  // how long reads take here
    bool ending_ = false;
    int wanted_ = 0;
    std::once_flag started_;
    std::vector<std::thread> threads_;
};

// The reads made ahead for one listed directory, the current one when made.
class ReadAhead {
public:
    // `ways[i]` says how entry i is read ahead.
    ReadAhead(ReadPool& pool, platform::Disk& disk, const std::vector<platform::DirEntry>& entries,
              const std::vector<AheadWay>& ways);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The read of entry i, once made; null when it was not read ahead. What
    // it gives stays valid until the next call.
    const AheadRead* take(size_t i);

private:
    void fill();

    ReadPool& pool_;
    const std::vector<platform::DirEntry>& entries_;
    std::shared_ptr<platform::HeldDirectory> dir_ = std::make_shared<platform::HeldDirectory>();
    std::vector<size_t> files_;  // the entries read ahead, in listing order
    std::vector<const AheadUnpacker*> unpackers_;  // of each of them
    size_t next_ = 0;            // in files_, the first not yet queued
    size_t held_ = 0;            // bytes of the jobs below
    bool large_;                 // its listing is large
    std::deque<std::shared_ptr<AheadJob>> jobs_;
    std::shared_ptr<AheadJob> current_;
};

// What the walk takes: which directories it enters and how it takes each
// file ahead, as it would decide them from a listing.
struct WalkChoices {
    std::function<bool(const platform::DirEntry&)> enters;
    std::function<AheadWay(const platform::DirEntry&)> takesAhead;
    std::vector<std::string> markers;  // names under which a directory is skipped
};

// One thread that lists the directories below the walk's start in the
// walk's own order, ahead of it, and queues the files the walk will read
// there, so that the threads read on from one directory into the next.
// A directory is named by its key: the names from the start, each after a
// "/". The walk lists every directory again itself; a read made ahead is
// only used while its name still leads to the file that was read.
class Lookahead {
public:
    // Made in the start directory with the walk's listing of it, which must
    // outlive it; its files are left to the walk's own ReadAhead. With no
    // threads in the pool, nothing is started.
    Lookahead(ReadPool& pool, platform::Disk& disk, WalkChoices choices, const std::vector<platform::DirEntry>& start);
    ~Lookahead();
    Lookahead(const Lookahead&) = delete;
    Lookahead& operator=(const Lookahead&) = delete;

    // The walk enters the directory `key`: true when it was listed ahead
    // (whatever was queued before it is dropped), false when the walk is
    // the first to list it.
    bool enter(const std::string& key);
    // The read of `name` in the directory `key`, once made; null when it was
    // not read ahead. What it gives stays valid until the next call.
    const AheadRead* take(const std::string& key, const std::string& name);

private:
    struct Dir;
    struct Item {
        std::shared_ptr<Dir> dir;
        std::shared_ptr<AheadJob> job;  // null: the directory itself
    };

    void run();
    bool descend(const std::shared_ptr<Dir>& dir, const platform::DirEntry& e);
    bool list(const std::shared_ptr<Dir>& dir);
    bool queue(Item item);
    bool roomFor(const Item& item) const;
    void forget(std::deque<Item>& dropped);
    void release(Item& item);

    ReadPool& pool_;
    platform::Disk& disk_;
    WalkChoices choices_;
    const std::vector<platform::DirEntry>& start_;
    std::shared_ptr<Dir> root_;
    size_t mostJobs_ = 0;
    std::mutex lock_;
    std::condition_variable room_;
    std::deque<Item> window_;  // in the walk's order
    std::string at_;           // the directory the walk entered last
    size_t jobs_ = 0, bytes_ = 0;
    bool waiting_ = false, ending_ = false;
    std::shared_ptr<AheadJob> current_;
    std::vector<std::shared_ptr<AheadJob>> used_;  // ended, given back a few at a time
    size_t usedBytes_ = 0;                          // what they hold of the budget
    std::thread thread_;
};
