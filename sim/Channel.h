// The platform seam of the simulator's server: the wake-ups, the links it
// serves and the waits on them. The server (Simulator.cpp) is portable C++;
// ChannelPosix.cpp implements this list with sockets, pseudo-terminals,
// poll and eventfd; ChannelWin32.cpp with Winsock and events (TCP only:
// OpenPty returns null there). CMake chooses the file.
//
// Ownership: a Channel or Listener belongs to the one thread that serves
// it. That thread waits, reads and writes on it, and ends its life (closing
// the descriptor), so no thread can still be inside a wait or a read on a
// descriptor that another closes. Other threads reach a serving thread only
// by signalling a Waker it watches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zarn::sim {

// A wake-up a waiting thread watches. Signalled, it stays signalled until
// Clear. The server has one that it signals once, when it stops; each
// in-process link has one that is signalled when input arrives.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // Any thread; never blocks.
    void Signal();
    // The watching thread: takes back every signal so far.
    void Clear();
    // Waits until signalled or `timeoutMs` passes (-1: no limit); returns
    // whether it is signalled.
    bool Wait(int timeoutMs) const;
    // The platform's handle, for the waits in the platform file.
    intptr_t Handle() const { return handle_; }

private:
    intptr_t handle_;
};

// Waits until `first` or `second` is signalled or `timeoutMs` passes (-1:
// no limit). Returns which are signalled: bit 0 `first`, bit 1 `second`.
int WaitForEither(const Waker& first, const Waker& second, int timeoutMs);

// What a wait found.
struct Readiness {
    bool input = false;    // Read has bytes (or the end of the link) to give
    bool stopped = false;  // the stop Waker is signalled
};

// One link the server serves: a TCP connection, a pseudo-terminal, or an
// in-process link. Every operation but the destructor runs on the serving
// thread; none waits longer than Wait's time-out.
class Channel {
public:
    virtual ~Channel() = default;
    // Waits until there is input, room for output (when `wantOutput`),
    // `stop` is signalled, or `timeoutMs` passes (-1: no limit).
    virtual Readiness Wait(const Waker& stop, bool wantOutput, int timeoutMs) = 0;
    // Takes the input that is there without waiting: the byte count, 0 when
    // there is none now, -1 when the link has ended for good (a TCP peer
    // closed). A pseudo-terminal never ends: its serial side may open again.
    virtual long Read(uint8_t* buffer, size_t size) = 0;
    // Writes without waiting: the bytes taken, 0 when there is no room now,
    // -1 when the link has failed for good.
    virtual long Write(const uint8_t* bytes, size_t count) = 0;
    // Ends the link toward the peer (a TCP connection is shut down); the
    // descriptor stays open until the channel is destroyed.
    virtual void Shutdown() = 0;
    // Ends the link at once, as a reader that lost power: a TCP connection
    // is reset when the channel is destroyed. Elsewhere the same as Shutdown.
    virtual void Abort() { Shutdown(); }
};

// A listening TCP socket, owned by the thread that accepts on it.
class Listener {
public:
    virtual ~Listener() = default;
    // Waits for the next connection: its channel, or null once `stop` is
    // signalled or when an accept failed (after a short pause, so a
    // persistent failure does not spin).
    virtual std::unique_ptr<Channel> Accept(const Waker& stop) = 0;
    // The port it listens on.
    virtual int Port() const = 0;
};

// Listens on dotted IPv4 `address` and `port` (0: a free one); null on
// failure, with the reason in `why` when given.
std::unique_ptr<Listener> ListenTcp(const std::string& address, int port,
                                    std::string* why = nullptr);

// A fresh pseudo-terminal in raw mode, served as a serial reader; `path`
// receives the device path to open. Null where it cannot be made.
std::unique_ptr<Channel> OpenPty(std::string* path);

// The program's stop requests: SIGINT and SIGTERM on POSIX; Ctrl-C,
// Ctrl-Break and the console closing on Windows. After HoldStopRequests
// they no longer end the process but wait for WaitForStopRequest. Call it
// on the main thread before any other thread starts (POSIX threads inherit
// the blocked signals).
void HoldStopRequests();
// Waits until a stop request comes.
void WaitForStopRequest();

}  // namespace zarn::sim
