#include "inventory.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "output.h"
#include "results.h"

namespace zarnctl {
namespace {

using Clock = std::chrono::steady_clock;

// Records travel from the callback thread to the main thread through this
// queue. When it is full the callback waits (the library then holds further
// reports back), except while the main thread is inside ZRStopRead: the stop
// reply comes through the same callback thread, so waiting then would hang.
class TagQueue {
public:
    static constexpr size_t kCapacity = 100000;

    void Push(TagRecord&& r) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!accepting_) return;
        notFull_.wait(lock, [&] { return queue_.size() < kCapacity || !blocking_ || !accepting_; });
        if (!accepting_) return;
        queue_.push_back(std::move(r));
        notEmpty_.notify_one();
    }

    // Waits up to `wait` for at least one record, then takes them all.
    std::deque<TagRecord> TakeAll(Clock::duration wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        notEmpty_.wait_for(lock, wait, [&] { return !queue_.empty(); });
        std::deque<TagRecord> out;
        out.swap(queue_);
        notFull_.notify_all();
        return out;
    }

    void SetAccepting(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        accepting_ = on;
        notFull_.notify_all();
    }
    void SetBlocking(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        blocking_ = on;
        notFull_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable notEmpty_, notFull_;
    std::deque<TagRecord> queue_;
    bool accepting_ = false;
    bool blocking_ = true;
};

TagQueue g_queue;

// Set by SIGINT/SIGTERM; the main loop looks at it at least every 100 ms.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int sig) {
    g_interrupted.store(true);
    // A second Ctrl-C ends the tool at once.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

// Installs the interrupt handlers for the inventory's lifetime.
class InterruptScope {
public:
    InterruptScope() {
        g_interrupted.store(false);
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
        // A closed pipe shows as a write error, so the read is still stopped.
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGPIPE, &ign, &oldPipe_);
    }
    ~InterruptScope() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
    }

private:
    struct sigaction oldInt_ {
    }, oldTerm_{}, oldPipe_{};
};

struct TerminalSize {
    size_t rows = 24;
    size_t cols = 80;
};

TerminalSize QueryTerminal() {
    TerminalSize t;
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
        if (ws.ws_row > 0) t.rows = ws.ws_row;
        if (ws.ws_col > 0) t.cols = ws.ws_col;
    }
    return t;
}

// Prints what the plan asks for; only ever called on the main thread.
class Printer {
public:
    explicit Printer(const InventoryPlan& plan)
        : plan_(plan),
          table_(plan.uniqueByTid, plan.iso6B ? "UID" : (plan.uniqueByTid ? "TID" : "EPC")),
          screen_(stdout) {}

    void Begin() {
        if (plan_.format == Format::kCsv) Write(CsvHeader() + "\n");
        if (plan_.format == Format::kTable && plan_.live) Write("\x1b[?25l");  // hide cursor
        Flush();
    }

    void Add(const TagRecord& r) {
        if (plan_.format == Format::kTable) {
            table_.Add(r);
            changed_ = true;
            return;
        }
        if (plan_.unique && !seen_.insert(r.Key(plan_.uniqueByTid)).second) return;
        Write((plan_.format == Format::kJsonl ? JsonLine(r) : CsvRow(r)) + "\n");
    }

    // Called after each batch: flushes lines; redraws the table at most
    // every 100 ms.
    void Tick(double elapsed, bool force) {
        if (plan_.format != Format::kTable) {
            Flush();
            return;
        }
        Clock::time_point now = Clock::now();
        if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        Draw(elapsed, false);
    }

    void End(double elapsed) {
        if (plan_.format == Format::kTable) {
            Draw(elapsed, true);
            if (plan_.live) Write("\x1b[?25h");
        }
        Flush();
    }

    bool Broken() const { return broken_; }

private:
    void Draw(double elapsed, bool final) {
        size_t maxRows = SIZE_MAX;
        size_t cols = SIZE_MAX;
        if (plan_.live) {
            TerminalSize t = QueryTerminal();
            if (!final) maxRows = t.rows > 4 ? t.rows - 4 : 1;
            cols = t.cols > 1 ? t.cols - 1 : 1;
        }
        std::vector<std::string> lines = table_.Render(elapsed, maxRows);
        for (std::string& line : lines)
            if (line.size() > cols) line.resize(cols);
        screen_.Draw(lines);
        if (std::ferror(stdout)) broken_ = true;
    }

    void Write(const std::string& s) {
        if (broken_) return;
        if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) broken_ = true;
    }
    void Flush() {
        if (std::fflush(stdout) != 0) broken_ = true;
    }

    const InventoryPlan& plan_;
    TagTable table_;
    LiveScreen screen_;
    std::set<std::string> seen_;
    bool changed_ = false;
    bool broken_ = false;
    Clock::time_point lastDraw_{};
};

// Holds the queue open for the inventory's lifetime.
struct QueueScope {
    QueueScope() { g_queue.SetAccepting(true), g_queue.SetBlocking(true); }
    ~QueueScope() { g_queue.SetAccepting(false); }
};

}  // namespace

int32_t ZR_CALL OnTag(ZR_TAG* tag) {
    if (tag) g_queue.Push(TagRecord::FromTag(*tag));
    return 0;
}

int RunInventory(const std::string& connection, const InventoryPlan& plan) {
    InterruptScope interrupts;
    QueueScope queue;
    Printer printer(plan);

    const char* cs = connection.c_str();
    const char* password = plan.password.empty() ? nullptr : plan.password.c_str();
    int32_t started;
    const char* call;
    if (plan.iso6B) {
        call = "ZRRead6B";
        started = ZRRead6B(cs, plan.antennaMask, plan.continuous ? 1 : 0, plan.readType, nullptr,
                           nullptr, plan.startAddrs, 4, plan.lengths, 4);
    } else {
        call = "ZRReadEPC";
        started = ZRReadEPC(cs, plan.antennaMask, plan.continuous ? 1 : 0, plan.readType, password,
                            plan.matchText.empty() ? nullptr : plan.matchText.c_str(),
                            plan.startAddrs, 4, plan.lengths, 4);
    }
    if (started != ZR_OK) return ReportFailure(call, started);

    Clock::time_point begin = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    double limit = plan.continuous ? plan.durationSeconds : plan.timeoutSeconds;
    bool ended = false;     // the reader sent its read end
    bool timedOut = false;  // a single read that did not end in time
    printer.Begin();
    printer.Tick(0, true);

    auto consume = [&](std::deque<TagRecord>& batch) {
        for (const TagRecord& r : batch) {
            if (r.type == ZR_TAG_READ_END) {
                ended = true;
                continue;
            }
            printer.Add(r);
        }
    };

    while (!ended && !g_interrupted.load() && !printer.Broken()) {
        std::deque<TagRecord> batch = g_queue.TakeAll(std::chrono::milliseconds(50));
        consume(batch);
        printer.Tick(elapsed(), false);
        if (limit > 0 && elapsed() >= limit) {
            timedOut = !plan.continuous;
            break;
        }
    }

    int exit = kExitOk;
    if (!ended) {
        // Continuous reads run until stopped; a single read that is still
        // running after a time-out, Ctrl-C or a closed pipe is stopped too.
        g_queue.SetBlocking(false);
        int32_t stopped = ZRStopRead(cs);
        if (stopped != ZR_OK) exit = ReportFailure("ZRStopRead", stopped);
    }
    // Records that arrived before the stop reply are already queued.
    std::deque<TagRecord> rest = g_queue.TakeAll(Clock::duration::zero());
    consume(rest);
    printer.End(elapsed());

    if (timedOut && exit == kExitOk) {
        std::fprintf(stderr,
                     "zarnctl: %s: the single inventory did not end within %g s (no read end "
                     "from the reader); stopped it\n",
                     call, plan.timeoutSeconds);
        exit = kExitNoReply;
    }
    return exit;
}

}  // namespace zarnctl
