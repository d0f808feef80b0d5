// Plain files of the directory being walked, opened, read and CRC'd on a few
// threads ahead of the walk. The walk still handles every file itself, in
// its own order; a read made ahead only stands in for its own read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "scan/identify.h"

// Bytes that reads made ahead may hold at once, over every directory level.
constexpr size_t READ_AHEAD_BYTES = 32u << 20;
// What one directory level may hold of them.
constexpr size_t READ_AHEAD_LEVEL_BYTES = 8u << 20;

struct AheadJob;

// The threads of one walk; with one thread asked for, none is started and
// nothing is read ahead.
class ReadPool {
public:
    ReadPool(platform::Disk& disk, int threads);
    ~ReadPool();
    ReadPool(const ReadPool&) = delete;
    ReadPool& operator=(const ReadPool&) = delete;
    int threads() const { return static_cast<int>(threads_.size()); }

    // Queues the job when its bytes fit the budget; false otherwise.
    bool submit(const std::shared_ptr<AheadJob>& job);
    // Wakes a thread for the jobs queued.
    void start();
    // Waits for a job a thread has begun; one still queued is taken back
    // instead (false), to be read in order.
    bool finish(AheadJob& job);
    // Takes back whatever of the job is not begun, waits for the rest, and
    // gives its bytes back to the budget.
    void drop(AheadJob& job);

private:
    void work();
    bool takeBack(AheadJob& job);
    void awaitEnd(std::unique_lock<std::mutex>& hold, AheadJob& job);
    void lend(AheadJob& job);
    void giveBack(AheadJob& job);

    struct Spare {
        std::unique_ptr<uint8_t[]> data;
        size_t capacity = 0;
    };

    platform::Disk& disk_;
    std::mutex lock_;
    std::condition_variable queued_, done_;
    std::deque<std::shared_ptr<AheadJob>> queue_;
    size_t free_ = READ_AHEAD_BYTES;
    std::vector<Spare> spare_;  // buffers of ended jobs
    size_t allocated_ = 0;      // of every buffer, lent or spare
    int idle_ = 0;     // threads waiting for a job
    int waiting_ = 0;  // walks waiting for a job to end
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

// The reads made ahead for one listed directory, the current one when made.
class ReadAhead {
public:
    // `takes[i]` says whether entry i goes to readPlainFile.
    ReadAhead(ReadPool& pool, platform::Disk& disk, const std::vector<platform::DirEntry>& entries,
              const std::vector<bool>& takes);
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
    platform::HeldDirectory dir_;
    std::vector<size_t> files_;  // the entries read ahead, in listing order
    size_t next_ = 0;            // in files_, the first not yet queued
    size_t held_ = 0;            // bytes of the jobs below
    std::deque<std::shared_ptr<AheadJob>> jobs_;
    std::shared_ptr<AheadJob> current_;
};
