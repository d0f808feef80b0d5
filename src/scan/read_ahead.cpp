#include "scan/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <string>

#include "run/crc32.h"

struct AheadJob {
    // Abandoned: still being read when the walk came to it, and read in order instead.
    enum class State { Queued, Running, Done, Abandoned, Dropped };
    // Held by the job: a job left to its thread may still read in it after
    // the walk has moved on.
    std::shared_ptr<const platform::HeldDirectory> dir;
    size_t entry = 0;
    std::string name;
    uint32_t size = 0;
    const AheadUnpacker* unpacker = nullptr;  // null: a plain file
    size_t bytes = 0;      // what it holds of the pool's budget
    size_t fileBytes = 0;  // of them, the file's
    size_t counted = 0;    // what its directory level counts of them
    std::atomic<State> state{State::Queued};  // written under the pool's lock
    std::chrono::steady_clock::time_point started;  // under the pool's lock
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    AheadRead read;
};

namespace {

// Whether the walk, in the directory `at`, has come to the directory `key`
// or passed the whole of it (keys as Lookahead names them): `key` is `at`,
// or comes first in the walk's order and `at` does not lie inside it.
bool passedBy(const std::string& key, const std::string& at) {
    size_t i = 0, j = 0;
    while (i < key.size() && j < at.size()) {
        const size_t ie = std::min(key.find('/', i + 1), key.size());
        const size_t je = std::min(at.find('/', j + 1), at.size());
        const std::string a = key.substr(i + 1, ie - i - 1), b = at.substr(j + 1, je - j - 1);
        if (a != b) return platform::ntfsLess(a, b);
        i = ie;
        j = je;
    }
    return i >= key.size() && j >= at.size();
}

// The read a worker makes: the file as the walk would read it, one byte
// more asked for, and the CRC where the walk would take one.
void readAhead(platform::Disk& disk, AheadJob& job) {
    if (!job.data) return;  // no memory: read in order
    AheadRead& r = job.read;
    const platform::EntryRead got =
        disk.readEntry(job.name.c_str(), job.data.get(), static_cast<size_t>(job.size) + 1, &r.id, job.dir.get());
    r.opened = got.opened;
    r.got = got.got;
    r.error = got.error;
    r.data = job.data.get();
    const uint32_t n = job.size;
    if (job.unpacker) {
        // The member goes after the file's bytes and the byte asked beyond them.
        if (got.opened && got.error == 0 && got.got == n) {
            uint8_t* member = job.data.get() + n + 1;
            r.unpackedSize = job.unpacker->unpack(r.data, n, member, job.unpacker->room);
            r.unpacked = member;
        }
        return;
    }
    if (!got.opened || got.error != 0 || got.got != n || n < IMAGE_MIN_SIZE || n > IMAGE_MAX_SIZE) return;
    if (!isMsx2Image(r.data, n)) return;
    r.crc = crc32Update(0, r.data, n);
    r.crcDone = true;
}

// The read of the listed file e, not yet placed in its directory: the file
// and one byte more, and room for the member where it is unpacked too.
std::shared_ptr<AheadJob> jobFor(const platform::DirEntry& e, const AheadUnpacker* unpacker) {
    auto job = std::make_shared<AheadJob>();
    job->name = e.name;
    job->size = e.sizeLow;
    job->unpacker = unpacker;
    job->fileBytes = static_cast<size_t>(e.sizeLow) + 1;
    job->bytes = job->fileBytes + (unpacker ? unpacker->room : 0);
    return job;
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

ReadPool::ReadPool(platform::Disk& disk, int threads) : disk_(disk), wanted_(threads > 1 ? threads : 0) {}

ReadPool::~ReadPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ReadPool::work() {
    platform::lowerThreadPriority();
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
            job->started = std::chrono::steady_clock::now();
            lend(*job);
            more = !queue_.empty() && idle_ > 0;
        }
        // Each thread woken wakes the next: the walk wakes one at most.
        if (more) queued_.notify_one();
        readAhead(disk_, *job);
        const int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - job->started).count();
        // A running mean of the last few reads; a lost update costs nothing.
        typicalNanos_.store(typicalNanos_.load(std::memory_order_relaxed) * 7 / 8 + took / 8,
                            std::memory_order_relaxed);
        bool waited;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (job->state == AheadJob::State::Abandoned) {
                job->state = AheadJob::State::Dropped;
                giveBack(*job);
                refund(*job);
            } else {
                job->state = AheadJob::State::Done;
            }
            waited = waiting_ != 0;
        }
        // Wake-ups cost a call each: only for a walk that waits.
        if (waited) done_.notify_all();
    }
}

bool ReadPool::submit(const std::shared_ptr<AheadJob>& job) {
    if (wanted_ == 0) return false;
    // A walk with nothing to read ahead never pays for the threads.
    std::call_once(started_, [this] {
        for (int i = 0; i < wanted_; ++i) threads_.emplace_back([this] { work(); });
    });
    std::lock_guard<std::mutex> hold(lock_);
    const size_t room = job->bytes - job->fileBytes;
    if (job->bytes > free_ || roomLent_ + room > READ_AHEAD_ROOM_BYTES) return false;
    free_ -= job->bytes;
    roomLent_ += room;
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
    refund(job);
    return true;
}

bool ReadPool::finish(AheadJob& job) {
    // Only the walk moves a job on from Done.
    if (job.state.load() == AheadJob::State::Done) return true;
    std::unique_lock<std::mutex> hold(lock_);
    if (takeBack(job)) return false;
    if (job.state == AheadJob::State::Done) return true;
    // A read under way is waited for about twice as long as reads take
    // here, and at least about as long as the walk's own read would take
    // (with the member unpacked at a quarter of a byte a nanosecond); past
    // that, its thread has been set aside by the system, or the file is
    // slow, and the walk reads it in order instead.
    using namespace std::chrono;
    const size_t room = job.bytes - job.fileBytes;
    const int64_t least = 5000 + static_cast<int64_t>(job.fileBytes / 2 + 4 * room);
    const auto until = job.started + nanoseconds(std::max(least, 2 * typicalNanos_.load(std::memory_order_relaxed)));
    // Most reads end within microseconds: a short wait in place costs less
    // than sleeping and being woken.
    hold.unlock();
    const auto spinUntil = std::min(until, steady_clock::now() + microseconds(50));
    while (job.state.load() == AheadJob::State::Running && steady_clock::now() < spinUntil) pauseBriefly();
    hold.lock();
    ++waiting_;
    done_.wait_until(hold, until, [&job] { return job.state != AheadJob::State::Running; });
    --waiting_;
    if (job.state == AheadJob::State::Done) return true;
    job.state = AheadJob::State::Abandoned;  // its thread gives it back
    return false;
}

void ReadPool::drop(AheadJob& job) {
    std::unique_lock<std::mutex> hold(lock_);
    if (takeBack(job)) return;
    awaitEnd(hold, job);
    if (job.state != AheadJob::State::Done) return;
    job.state = AheadJob::State::Dropped;
    giveBack(job);
    refund(job);
}

void ReadPool::dropEnded(std::vector<std::shared_ptr<AheadJob>>& jobs) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::shared_ptr<AheadJob>& job : jobs) {
        job->state = AheadJob::State::Dropped;
        giveBack(*job);
        refund(*job);
    }
    jobs.clear();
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

void ReadPool::refund(const AheadJob& job) {
    free_ += job.bytes;
    roomLent_ -= job.bytes - job.fileBytes;
}

void ReadPool::giveBack(AheadJob& job) {
    if (!job.data) return;
    spare_.push_back({std::move(job.data), job.capacity});
}

ReadAhead::ReadAhead(ReadPool& pool, platform::Disk& disk, const std::vector<platform::DirEntry>& entries,
                     const std::vector<AheadWay>& ways)
    : pool_(pool), entries_(entries), large_(entries.size() > LOOKAHEAD_MAX_ENTRIES) {
    pool_.largeListings += large_;
    if (pool.threads() == 0) return;
    for (size_t i = 0; i < entries.size(); ++i)
        if (ways[i].read) {
            files_.push_back(i);
            unpackers_.push_back(ways[i].unpacker);
        }
    // The threads open the names inside the directory held here, wherever
    // the walk has gone meanwhile.
    if (files_.empty() || !disk.holdDirectory(*dir_, ".")) {
        files_.clear();
        return;
    }
    fill();
}

ReadAhead::~ReadAhead() {
    pool_.largeListings -= large_;
    if (current_) pool_.drop(*current_);
    for (const std::shared_ptr<AheadJob>& job : jobs_) pool_.drop(*job);
}

void ReadAhead::fill() {
    const size_t most = 4 * static_cast<size_t>(pool_.threads());
    // Refilled by halves, so that the threads are woken once for many files.
    if (jobs_.size() > most / 2) return;
    size_t queued = 0;
    while (next_ < files_.size() && jobs_.size() < most) {
        auto job = jobFor(entries_[files_[next_]], unpackers_[next_]);
        job->dir = dir_;
        job->entry = files_[next_];
        // A level counts its files; with the room of their members too while
        // a large listing is held, so that the walk then holds little besides.
        job->counted = pool_.largeListings ? job->bytes : job->fileBytes;
        if (!jobs_.empty() && held_ + job->counted > READ_AHEAD_LEVEL_BYTES) break;
        if (!pool_.submit(job)) break;
        held_ += job->counted;
        jobs_.push_back(std::move(job));
        ++next_;
        ++queued;
    }
    if (queued) pool_.start();
}

const AheadRead* ReadAhead::take(size_t i) {
    if (current_) {
        pool_.drop(*current_);
        held_ -= current_->counted;
        current_.reset();
    }
    if (files_.empty()) return nullptr;
    while (!jobs_.empty() && jobs_.front()->entry < i) {
        pool_.drop(*jobs_.front());
        held_ -= jobs_.front()->counted;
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
            held_ -= job->counted;
        }
    } else {
        // Not queued yet: the walk reads it itself, and the window moves on.
        while (next_ < files_.size() && files_[next_] <= i) ++next_;
    }
    fill();
    return got;
}

struct Lookahead::Dir {
    std::string key;
    platform::HeldDirectory held;
};

Lookahead::Lookahead(ReadPool& pool, platform::Disk& disk, WalkChoices choices,
                     const std::vector<platform::DirEntry>& start)
    : pool_(pool), disk_(disk), choices_(std::move(choices)), start_(start) {
    if (pool.threads() == 0) return;
    root_ = std::make_shared<Dir>();
    // Where a held directory cannot be renamed, none is held ahead of the
    // walk: the walk's own ReadAhead reads each directory's files.
    if (!platform::heldDirectoriesStayMovable()) return;
    // Started only where the walk will enter a directory.
    if (std::none_of(start.begin(), start.end(), [this](const platform::DirEntry& e) {
            return e.isDirectory && choices_.enters(e);
        }))
        return;
    if (!disk.holdDirectory(root_->held, ".")) return;
    mostJobs_ = 8 * static_cast<size_t>(pool.threads());
    thread_ = std::thread([this] { run(); });
}

Lookahead::~Lookahead() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (current_) used_.push_back(std::move(current_));
    pool_.dropEnded(used_);
    for (Item& item : window_) release(item);
}

void Lookahead::run() {
    for (const platform::DirEntry& e : start_)
        if (!descend(root_, e)) return;
}

// Lists the entry e of dir when it is a directory the walk would enter;
// false once the walk has ended.
bool Lookahead::descend(const std::shared_ptr<Dir>& dir, const platform::DirEntry& e) {
    // A backslash would name another path here, where the walk enters the name whole.
    if (!e.isDirectory || !choices_.enters(e) || e.name.find('\\') != std::string::npos) return true;
    auto sub = std::make_shared<Dir>();
    sub->key = dir->key + "/" + e.name;
    {
        // Behind the walk, the lookahead catches up by what it leaves out.
        std::lock_guard<std::mutex> hold(lock_);
        if (passedBy(sub->key, at_)) return true;
    }
    // Never through a link, as the walk never enters one.
    if (disk_.holdPlace(sub->held, e.name.c_str(), false, &dir->held) != platform::PlaceResult::Held) return true;
    return list(sub);
}

bool Lookahead::list(const std::shared_ptr<Dir>& dir) {
    std::vector<platform::DirEntry> entries;
    // A large directory is left to the walk's own listing and ReadAhead, so
    // that two listings of it are never held at once.
    if (!disk_.listDirectory(".", entries, LOOKAHEAD_MAX_ENTRIES, &dir->held))
        return true;
    for (const platform::DirEntry& e : entries)
        if (std::find(choices_.markers.begin(), choices_.markers.end(), e.name) != choices_.markers.end()) return true;
    if (!queue({dir, nullptr})) return false;
    for (const platform::DirEntry& e : entries) {
        if (e.isDirectory) {
            if (!descend(dir, e)) return false;
            continue;
        }
        const AheadWay way = choices_.takesAhead(e);
        if (!way.read) continue;
        auto job = jobFor(e, way.unpacker);
        job->dir = std::shared_ptr<const platform::HeldDirectory>(dir, &dir->held);
        if (!queue({dir, std::move(job)})) return false;
    }
    pool_.start();
    return true;
}

// Under the lock. Once full, the window takes more only when down to half,
// so that the threads are woken once for many files.
bool Lookahead::roomFor(const Item& item) const {
    const size_t most = waiting_ ? mostJobs_ / 2 : mostJobs_;
    if (window_.size() >= 4 * most) return false;
    if (!item.job) return true;
    return jobs_ < most && (jobs_ == 0 || bytes_ + item.job->bytes <= LOOKAHEAD_BYTES);
}

bool Lookahead::queue(Item item) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (ending_) return false;
        if (roomFor(item)) {
            if (!item.job) break;
            // Not under this lock: the walk's next look at the window would wait for the pool's.
            hold.unlock();
            const bool queued = pool_.submit(item.job);
            hold.lock();
            if (queued) break;
        }
        if (!waiting_) {
            // The threads are woken for what is queued before the wait, not for each file.
            hold.unlock();
            pool_.start();
            hold.lock();
            waiting_ = true;
            continue;
        }
        // The pool's budget frees as the walk takes reads of its own too,
        // unseen here: looked at again now and then.
        room_.wait_for(hold, std::chrono::milliseconds(2));
    }
    waiting_ = false;
    const bool job = item.job != nullptr;
    if (job) {
        ++jobs_;
        bytes_ += item.job->bytes;
    }
    window_.push_back(std::move(item));
    // A few files at a time, so that the threads begin before the directory is all queued.
    const bool wake = job && jobs_ % 8 == 0;
    hold.unlock();
    if (wake) pool_.start();
    return true;
}

// The items taken out of the window, before the one the walk came to: the
// walk has passed them by.
void Lookahead::forget(std::deque<Item>& dropped) {
    for (Item& item : dropped) release(item);
    dropped.clear();
}

void Lookahead::release(Item& item) {
    if (item.job) pool_.drop(*item.job);
}

bool Lookahead::enter(const std::string& key) {
    if (!thread_.joinable()) return false;
    std::deque<Item> dropped;
    bool found;
    {
        std::lock_guard<std::mutex> hold(lock_);
        at_ = key;
        const auto at = std::find_if(window_.begin(), window_.end(),
                                     [&key](const Item& i) { return !i.job && i.dir->key == key; });
        found = at != window_.end();
        // Before the directory, or when it was not listed ahead, whatever the
        // walk has passed.
        std::deque<Item> kept;
        for (auto i = window_.begin(); i != window_.end(); ++i) {
            const bool passed = found ? i < at : passedBy(i->dir->key, key);
            if (found && i == at) continue;
            if (passed && i->job) {
                --jobs_;
                bytes_ -= i->job->bytes;
            }
            (passed ? dropped : kept).push_back(std::move(*i));
        }
        window_.swap(kept);
    }
    room_.notify_one();
    forget(dropped);
    return found;
}

const AheadRead* Lookahead::take(const std::string& key, const std::string& name) {
    if (current_) {
        usedBytes_ += current_->bytes;
        used_.push_back(std::move(current_));
        // A few at a time, and before they hold much of the pool's budget.
        if (used_.size() >= 16 || usedBytes_ >= READ_AHEAD_BYTES / 16) {
            pool_.dropEnded(used_);
            usedBytes_ = 0;
        }
    }
    if (!thread_.joinable()) return nullptr;
    std::deque<Item> dropped;
    std::shared_ptr<AheadJob> job;
    bool wake;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto at = std::find_if(window_.begin(), window_.end(), [&](const Item& i) {
            return i.job && i.job->name == name && i.dir->key == key;
        });
        if (at == window_.end()) return nullptr;
        for (auto i = window_.begin(); i != at + 1; ++i) {
            if (i->job) {
                --jobs_;
                bytes_ -= i->job->bytes;
            }
            if (i != at) dropped.push_back(std::move(*i));
        }
        job = std::move(at->job);
        window_.erase(window_.begin(), at + 1);
        wake = waiting_ && jobs_ <= mostJobs_ / 2;
    }
    if (wake) room_.notify_one();
    forget(dropped);
    if (!pool_.finish(*job)) return nullptr;
    current_ = std::move(job);
    return &current_->read;
}
