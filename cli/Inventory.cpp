#include "cli/Inventory.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cli/Console.h"
#include "cli/Epc.h"
#include "cli/Results.h"

namespace zarn::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the main thread asks the library whether the link is up.
constexpr auto kLinkPollInterval = 100ms;

// Records travel from the callback thread to the main thread through this
// queue. When it is full the callback waits (the library then holds further
// reports back), except while the main thread is inside ZRStopRead or
// ZRCloseConnect: the stop reply comes through the same callback thread,
// and a close waits for that thread, so waiting then would hang.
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

// Holds the queue open for the inventory's lifetime.
struct QueueScope {
    QueueScope() { g_queue.SetAccepting(true), g_queue.SetBlocking(true); }
    ~QueueScope() { g_queue.SetAccepting(false); }
};

// Lets the callback thread run free while the main thread waits for it
// (in ZRStopRead or ZRCloseConnect).
struct NonBlockingScope {
    NonBlockingScope() { g_queue.SetBlocking(false); }
    ~NonBlockingScope() { g_queue.SetBlocking(true); }
};

int32_t StartRead(const char* cs, const InventoryPlan& plan) {
    const int32_t mode = plan.continuous ? ZR_READ_CONTINUOUS : ZR_READ_SINGLE;
    if (plan.iso6B)
        return ZRRead6B(cs, plan.antennaMask, mode, plan.readType, nullptr, nullptr,
                        plan.startAddrs, ZR_READ_ARRAY_SIZE, plan.lengths, ZR_READ_ARRAY_SIZE);
    return ZRReadEPC(cs, plan.antennaMask, mode, plan.readType,
                     plan.password.empty() ? nullptr : plan.password.c_str(),
                     plan.matchText.empty() ? nullptr : plan.matchText.c_str(), plan.startAddrs,
                     ZR_READ_ARRAY_SIZE, plan.lengths, ZR_READ_ARRAY_SIZE);
}

std::string Format1(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// One inventory run: the loop, the link watch and the reconnects.
class Run {
public:
    Run(Session& session, const InventoryPlan& plan, InventorySink& sink)
        : session_(session), plan_(plan), sink_(sink) {}

    InventoryOutcome Go() {
        InterruptScope interrupts;
        QueueScope queue;
        const char* what = plan_.iso6B ? "starting the 6B inventory" : "starting the inventory";
        InventoryOutcome out;
        int32_t started = StartRead(session_.Cs(), plan_);
        if (started != ZR_OK) {
            out.message = session_.FailureText(what, started, &out.exit);
            return out;
        }
        out.started = true;
        begin_ = Clock::now();
        const double limit = plan_.continuous ? plan_.durationSeconds : plan_.timeoutSeconds;
        bool timedOut = false;  // a single read that did not end in time
        sink_.Tick(0, true);
        Clock::time_point lastPoll = begin_;

        while (!ended_ && !Interrupted() && !sink_.Broken()) {
            Consume(g_queue.TakeAll(50ms));
            sink_.Tick(Elapsed(), false);
            if (limit > 0 && Elapsed() >= limit) {
                timedOut = !plan_.continuous;
                break;
            }
            if (Clock::now() - lastPoll < kLinkPollInterval) continue;
            lastPoll = Clock::now();
            int32_t reason = ZR_LINK_REASON_NONE;
            Loss loss;
            if (session_.LinkState(&reason) == ZR_LINK_UP) {
                if (!StoppedAnswering()) continue;
                loss = {kStoppedAnswering, StoppedAnsweringText()};
            } else {
                loss = {LinkReasonToken(reason), LinkReasonText(reason)};
            }
            Consume(g_queue.TakeAll(Clock::duration::zero()));  // what came before the end
            if (!plan_.reconnect || !Reconnect(loss, limit)) {
                out.exit = kExitLinkLost;
                out.message = session_.LinkLostText(loss.text);
                if (plan_.reconnect) out.message += " (not restored)";
                out.elapsedSeconds = Elapsed();
                return out;
            }
        }

        if (!ended_) {
            // Continuous reads run until stopped; a single read that is still
            // running after a time-out, Ctrl-C or a closed pipe is stopped too.
            NonBlockingScope free;
            int32_t stopped = ZRStopRead(session_.Cs());
            if (stopped != ZR_OK)
                out.message = session_.FailureText("stopping the inventory", stopped, &out.exit);
        }
        // Records that arrived before the stop reply are already queued.
        Consume(g_queue.TakeAll(Clock::duration::zero()));
        out.elapsedSeconds = Elapsed();
        if (timedOut && out.exit == kExitOk) {
            out.exit = kExitNoReply;
            out.message = std::string("zarnctl: the single inventory did not end within ") +
                          Format1("%g", plan_.timeoutSeconds) +
                          " s (no read end from the reader); stopped it";
        }
        return out;
    }

private:
    // Why the link was lost: a token for scripts and the words.
    struct Loss {
        std::string token, text;
    };
    static constexpr const char* kStoppedAnswering = "stopped-answering";

    // A reader whose process hangs keeps its TCP connection up (the kernel
    // acknowledges everything) and sends nothing: when nothing came for the
    // quiet time-out, one clock request asks it; no reply to that either
    // and it has stopped answering. A reader that is only idle (no tags,
    // no keep-alives) answers and the run goes on.
    bool StoppedAnswering() {
        if (plan_.quietSeconds <= 0) return false;
        ZR_LINK_INFO info{};
        info.size = sizeof info;
        if (ZRGetLinkInfo(session_.Cs(), &info) != ZR_LINK_UP) return false;
        if (info.msSinceLastByte < plan_.quietSeconds * 1000) return false;
        uint32_t seconds = 0, micros = 0;
        int32_t r;
        {
            // The reply comes through the library whatever the queue holds.
            NonBlockingScope free;
            r = ZRGetReaderTime(session_.Cs(), &seconds, &micros);
        }
        return r == ZR_ERR_NO_REPLY;
    }

    std::string StoppedAnsweringText() const {
        return "the reader stopped answering (nothing from it for " +
               Format1("%g", plan_.quietSeconds) + " s, and no reply to a clock request)";
    }

    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - begin_).count(); }

    void Consume(const std::deque<TagRecord>& batch) {
        for (const TagRecord& r : batch) {
            if (r.type == ZR_TAG_READ_END)
                ended_ = true;
            else
                sink_.Add(r);
        }
    }

    // Waits `delay`, giving up early on Ctrl-C or at the end of the run's
    // duration; false when it gave up.
    bool Wait(Clock::duration delay, double limit) {
        const Clock::time_point until = Clock::now() + delay;
        while (Clock::now() < until) {
            if (Interrupted() || sink_.Broken()) return false;
            if (limit > 0 && Elapsed() >= limit) return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(50ms, until - Clock::now()));
            sink_.Tick(Elapsed(), false);
        }
        return true;
    }

    // Reopens the lost link with capped exponential back-off and restarts
    // the inventory. False when Ctrl-C or the duration ended the wait.
    bool Reconnect(const Loss& loss, double limit) {
        const Clock::time_point lostAt = Clock::now();
        const std::string cs = session_.Connection();
        sink_.Note(session_.LinkLostText(loss.text) + "; reconnecting (Ctrl-C stops)");
        sink_.Event(
            LinkEvent{"link-lost", cs, std::chrono::system_clock::now(), loss.token, loss.text});
        {
            NonBlockingScope free;
            session_.Close();
        }
        Clock::duration delay = std::chrono::milliseconds(kReconnectFirstDelayMs);
        for (int attempts = 1;; ++attempts) {
            if (!Wait(delay, limit)) return false;
            if (session_.Reopen()) {
                if (StartRead(session_.Cs(), plan_) == ZR_OK) {
                    const double gap = std::chrono::duration<double>(Clock::now() - lostAt).count();
                    const std::string after = "after " + Format1("%.1f", gap) + " s (" +
                                              std::to_string(attempts) + " attempt" +
                                              (attempts == 1 ? "" : "s") + ")";
                    sink_.Note("zarnctl: reconnected to " + cs + " " + after +
                               "; inventory restarted");
                    LinkEvent restored{"link-restored", cs, std::chrono::system_clock::now(), "",
                                       "reconnected " + after};
                    restored.gapSeconds = gap;
                    restored.attempts = attempts;
                    sink_.Event(restored);
                    return true;
                }
                NonBlockingScope free;
                session_.Close();
            }
            delay = std::min<Clock::duration>(delay * 2,
                                              std::chrono::milliseconds(kReconnectMaxDelayMs));
        }
    }

    Session& session_;
    const InventoryPlan& plan_;
    InventorySink& sink_;
    Clock::time_point begin_;
    bool ended_ = false;  // the reader sent its read end
};

// Prints what the plan asks for; only ever called on the main thread.
class Printer : public InventorySink {
public:
    explicit Printer(const InventoryPlan& plan)
        : plan_(plan),
          table_(plan.uniqueByTid, plan.iso6B ? "UID" : (plan.uniqueByTid ? "TID" : "EPC"),
                 plan.readsTid && !plan.iso6B),
          screen_(stdout) {}

    void Begin() {
        if (plan_.format == Format::kCsv) Write(CsvHeader(plan_.decode) + "\n");
        if (plan_.format == Format::kTable && plan_.live) Write("\x1b[?25l");  // hide cursor
        Flush();
    }

    void Add(const TagRecord& record) override {
        TagRecord named;
        if (plan_.decode) named = AddEpcNames(record);
        const TagRecord& r = plan_.decode ? named : record;
        ++reads_;
        const bool first = seen_.insert(r.Key(plan_.uniqueByTid)).second;
        if (plan_.format == Format::kTable) {
            table_.Add(r);
            return;
        }
        if (plan_.unique && !first) return;
        Write((plan_.format == Format::kJsonl ? JsonLine(r) : CsvRow(r)) + "\n");
    }

    // Called after each batch: flushes lines; redraws the table at most
    // every 100 ms.
    void Tick(double elapsed, bool force) override {
        if (plan_.format != Format::kTable) {
            Flush();
            return;
        }
        Clock::time_point now = Clock::now();
        if (!force && now - lastDraw_ < 100ms) return;
        lastDraw_ = now;
        Draw(elapsed, false);
    }

    void Note(const std::string& text) override {
        Flush();
        std::fprintf(stderr, "%s\n", text.c_str());
        screen_.Forget();  // the table continues below the note
    }

    void Event(const LinkEvent& e) override {
        if (plan_.format == Format::kJsonl) Write(StatusLine(e) + "\n");
        if (plan_.format == Format::kTable)
            table_.SetNote(e.event == "link-lost" ? "LINK LOST, reconnecting" : "");
        Flush();
    }

    bool Broken() const override { return broken_; }

    void End(double elapsed) {
        if (plan_.format == Format::kTable) {
            Draw(elapsed, true);
            if (plan_.live) Write("\x1b[?25h");
        }
        Flush();
    }

    size_t Tags() const { return seen_.size(); }
    uint64_t Reads() const { return reads_; }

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
    uint64_t reads_ = 0;
    bool broken_ = false;
    Clock::time_point lastDraw_{};
};

}  // namespace

int32_t ZR_CALL OnTag(ZR_TAG* tag) {
    if (tag) g_queue.Push(TagRecord::FromTag(*tag, std::chrono::system_clock::now()));
    return 0;
}

InventoryOutcome RunInventory(Session& session, const InventoryPlan& plan, InventorySink& sink) {
    return Run(session, plan, sink).Go();
}

int RunInventory(Session& session, const InventoryPlan& plan) {
    Printer printer(plan);
    printer.Begin();
    InventoryOutcome out = RunInventory(session, plan, printer);
    printer.End(out.elapsedSeconds);
    // Into a pipe the records scroll by: the totals close the run.
    if (out.started && !plan.live && plan.format != Format::kTable)
        std::fprintf(stderr, "zarnctl: %s\n",
                     SummaryText(printer.Tags(), printer.Reads(), out.elapsedSeconds).c_str());
    if (!out.message.empty()) std::fprintf(stderr, "%s\n", out.message.c_str());
    return out.exit;
}

}  // namespace zarn::cli
