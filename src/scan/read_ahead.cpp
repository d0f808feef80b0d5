#include "scan/read_ahead.h"

#include <algorithm>
#include <atomic>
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
    std::atomic<State> state{State::Queued};  // written under the pool's lock
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    AheadRead read;
};

namespace {

// The read a worker makes: the file as the walk would read it, one byte
// more asked for, and the CRC where the walk would take one.
void readAhead(platform::Disk& disk, AheadJob& job) {
    if (!job.data) return;  // no memory: read in order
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

// A wait of a few dozen cycles that keeps the processor.
inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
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
        bool more;
        {
            std::unique_lock<std::mutex> hold(lock_);
            ++idle_;
            queued_.wait(hold, [this] { return ending_ || !queue_.empty(); });
            --idle_;
            if (ending_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            job->state = AheadJob::State::Running;
            lend(*job);
            more = !queue_.empty() && idle_ > 0;
        }
        // Each thread woken wakes the next: the walk wakes one at most.
        if (more) queued_.notify_one();
        readAhead(disk_, *job);
        bool waited;
        {
            std::lock_guard<std::mutex> hold(lock_);
            job->state = AheadJob::State::Done;
            waited = waiting_ != 0;
        }
        // Wake-ups cost a call each: only for a walk that waits.
        if (waited) done_.notify_all();
    }
}

bool ReadPool::submit(const std::shared_ptr<AheadJob>& job) {
    std::lock_guard<std::mutex> hold(lock_);
    if (threads_.empty() || job->bytes > free_) return false;
    free_ -= job->bytes;
    queue_.push_back(job);
    return true;
}

void ReadPool::start() {
    bool idle;
    {
        std::lock_guard<std::mutex> hold(lock_);
        idle = idle_ > 0 && !queue_.empty();
    }
    // A thread at work takes the next job without being woken.
    if (idle) queued_.notify_one();
}

void ReadPool::awaitEnd(std::unique_lock<std::mutex>& hold, AheadJob& job) {
    if (job.state != AheadJob::State::Running) return;
    // A read under way ends within microseconds, mostly: a short wait in
    // place costs less than sleeping and being woken.
    hold.unlock();
    for (int i = 0; i < 4096 && job.state.load() == AheadJob::State::Running; ++i) pauseBriefly();
    hold.lock();
    ++waiting_;
    done_.wait(hold, [&job] { return job.state != AheadJob::State::Running; });
    --waiting_;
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
    awaitEnd(hold, job);
    return job.state == AheadJob::State::Done;
}

void ReadPool::drop(AheadJob& job) {
    std::unique_lock<std::mutex> hold(lock_);
    if (takeBack(job)) return;
    awaitEnd(hold, job);
    if (job.state != AheadJob::State::Done) return;
    job.state = AheadJob::State::Dropped;
    giveBack(job);
    free_ += job.bytes;
}

// Under the lock. Buffers are used again: fresh memory costs a page fault
// per page on its first read, and a free of it may hand it back to the
// system.
void ReadPool::lend(AheadJob& job) {
    const auto fits = std::find_if(spare_.begin(), spare_.end(),
                                   [&job](const Spare& b) { return b.capacity >= job.bytes; });
    if (fits != spare_.end()) {
        job.data = std::move(fits->data);
        job.capacity = fits->capacity;
        spare_.erase(fits);
        return;
    }
    constexpr size_t STEP = 64u << 10;
    job.capacity = (job.bytes + STEP - 1) / STEP * STEP;
    // Spare buffers too small for it go first where the new one would pass
    // the budget.
    while (allocated_ + job.capacity > READ_AHEAD_BYTES && !spare_.empty()) {
        allocated_ -= spare_.back().capacity;
        spare_.pop_back();
    }
    job.data.reset(new (std::nothrow) uint8_t[job.capacity]);
    if (job.data) allocated_ += job.capacity;
}

void ReadPool::giveBack(AheadJob& job) {
    if (!job.data) return;
    spare_.push_back({std::move(job.data), job.capacity});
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
    // Refilled by halves, so that the threads are woken once for many files.
    if (jobs_.size() > most / 2) return;
    size_t queued = 0;
    while (next_ < files_.size() && jobs_.size() < most) {
        const platform::DirEntry& e = entries_[files_[next_]];
        auto job = std::make_shared<AheadJob>();
        job->dir = &dir_;
        job->entry = files_[next_];
        job->name = e.name;
        job->size = e.sizeLow;
        job->bytes = static_cast<size_t>(e.sizeLow) + 1;
        if (!jobs_.empty() && held_ + job->bytes > READ_AHEAD_LEVEL_BYTES) break;
        if (!pool_.submit(job)) break;
        held_ += job->bytes;
        jobs_.push_back(std::move(job));
        ++next_;
        ++queued;
    }
    if (queued) pool_.start();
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
