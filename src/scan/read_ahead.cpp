#include "scan/read_ahead.h"

#include <algorithm>
#include <new>
#include <string>

#include "run/crc32.h"

struct AheadJob {
    enum class State { Queued, Running, Done, Dropped };
    const platform::HeldDirectory* dir = nullptr;
    size_t entry = 0;
    std::string name;
    uint32_t size = 0;
    size_t bytes = 0;  // what it holds of the budget
    State state = State::Queued;
    std::unique_ptr<uint8_t[]> data;
    AheadRead read;
};

namespace {

// The read a worker makes: the file as the walk would read it, one byte
// more asked for, and the CRC where the walk would take one.
void readAhead(platform::Disk& disk, AheadJob& job) {
    job.data.reset(new (std::nothrow) uint8_t[job.bytes]);
    if (!job.data) return;  // not opened: read in order
    AheadRead& r = job.read;
    const platform::EntryRead got = disk.readEntry(job.name.c_str(), job.data.get(), job.bytes, &r.id, job.dir);
    r.opened = got.opened;
    r.got = got.got;
    r.error = got.error;
    r.data = job.data.get();
    const uint32_t n = job.size;
    if (!got.opened || got.error != 0 || got.got != n || n < IMAGE_MIN_SIZE || n > IMAGE_MAX_SIZE) return;
    if (!isMsx2Image(r.data, n)) return;
    r.crc = crc32Update(0, r.data, n);
    r.crcDone = true;
}

}  // namespace

ReadPool::ReadPool(platform::Disk& disk, int threads) : disk_(disk) {
    if (threads <= 1) return;
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ReadPool::~ReadPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ReadPool::work() {
    for (;;) {
        std::shared_ptr<AheadJob> job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            queued_.wait(hold, [this] { return ending_ || !queue_.empty(); });
            if (ending_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            job->state = AheadJob::State::Running;
        }
        readAhead(disk_, *job);
        {
            std::lock_guard<std::mutex> hold(lock_);
            job->state = AheadJob::State::Done;
        }
        done_.notify_all();
    }
}

bool ReadPool::submit(const std::shared_ptr<AheadJob>& job) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (threads_.empty() || job->bytes > free_) return false;
        free_ -= job->bytes;
        queue_.push_back(job);
    }
    queued_.notify_one();
    return true;
}

// Under the lock: a job not begun leaves the queue and gives its bytes back.
bool ReadPool::takeBack(AheadJob& job) {
    if (job.state != AheadJob::State::Queued) return false;
    std::erase_if(queue_, [&job](const std::shared_ptr<AheadJob>& q) { return q.get() == &job; });
    job.state = AheadJob::State::Dropped;
    free_ += job.bytes;
    return true;
}

bool ReadPool::finish(AheadJob& job) {
    std::unique_lock<std::mutex> hold(lock_);
    if (takeBack(job)) return false;
    done_.wait(hold, [&job] { return job.state != AheadJob::State::Running; });
    return job.state == AheadJob::State::Done;
}

void ReadPool::drop(AheadJob& job) {
    std::unique_lock<std::mutex> hold(lock_);
    if (takeBack(job)) return;
    done_.wait(hold, [&job] { return job.state != AheadJob::State::Running; });
    if (job.state != AheadJob::State::Done) return;
    job.state = AheadJob::State::Dropped;
    job.data.reset();
    free_ += job.bytes;
}

ReadAhead::ReadAhead(ReadPool& pool, platform::Disk& disk, const std::vector<platform::DirEntry>& entries,
                     const std::vector<bool>& takes)
    : pool_(pool), entries_(entries) {
    if (pool.threads() == 0) return;
    for (size_t i = 0; i < entries.size(); ++i)
        if (takes[i]) files_.push_back(i);
    // The threads open the names inside the directory held here, wherever
    // the walk has gone meanwhile.
    if (files_.empty() || !disk.holdDirectory(dir_, ".")) {
        files_.clear();
        return;
    }
    fill();
}

ReadAhead::~ReadAhead() {
    if (current_) pool_.drop(*current_);
    for (const std::shared_ptr<AheadJob>& job : jobs_) pool_.drop(*job);
}

void ReadAhead::fill() {
    const size_t most = 4 * static_cast<size_t>(pool_.threads());
    while (next_ < files_.size() && jobs_.size() < most) {
        const platform::DirEntry& e = entries_[files_[next_]];
        auto job = std::make_shared<AheadJob>();
        job->dir = &dir_;
        job->entry = files_[next_];
        job->name = e.name;
        job->size = e.sizeLow;
        job->bytes = static_cast<size_t>(e.sizeLow) + 1;
        if (!jobs_.empty() && held_ + job->bytes > READ_AHEAD_LEVEL_BYTES) return;
        if (!pool_.submit(job)) return;
        held_ += job->bytes;
        jobs_.push_back(std::move(job));
        ++next_;
    }
}

const AheadRead* ReadAhead::take(size_t i) {
    if (current_) {
        pool_.drop(*current_);
        held_ -= current_->bytes;
        current_.reset();
    }
    if (files_.empty()) return nullptr;
    while (!jobs_.empty() && jobs_.front()->entry < i) {
        pool_.drop(*jobs_.front());
        held_ -= jobs_.front()->bytes;
        jobs_.pop_front();
    }
    const AheadRead* got = nullptr;
    if (!jobs_.empty() && jobs_.front()->entry == i) {
        std::shared_ptr<AheadJob> job = std::move(jobs_.front());
        jobs_.pop_front();
        if (pool_.finish(*job)) {
            current_ = std::move(job);
            got = &current_->read;
        } else {
            held_ -= job->bytes;
        }
    } else {
        // Not queued yet: the walk reads it itself, and the window moves on.
        while (next_ < files_.size() && files_[next_] <= i) ++next_;
    }
    fill();
    return got;
}
