// The global options, and the connection a command works on: opened with a
// diagnosis when it fails, the simulator behind --sim, the words for a
// failed request, and the link state while an inventory runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cli/Args.h"
#include "cli/Results.h"

namespace zarn::sim {
class Simulator;
}

namespace zarn::cli {

struct Global {
    std::string connection;
    bool serial = false;
    bool usb = false;
    bool sim = false;
    double simRate = 1000;
    int simTags = 20;
    uint64_t simSeed = 1;
    std::string simTagFile;
};

// Checks the global options before anything is opened; throws BadArgument.
ConnectionSpec CheckGlobal(const Global& g);

class Session {
public:
    Session();
    ~Session();  // closes the connection, then stops the simulator
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the connection `g` names (resolving a host name first). Returns
    // kExitOk, or prints why it failed and returns the exit code.
    int Open(const Global& g);
    // Closes and opens the same connection again (a --reconnect attempt).
    // Prints nothing; false when the open failed.
    bool Reopen();
    void Close();

    const char* Cs() const { return connection_.c_str(); }
    const std::string& Connection() const { return connection_; }
    Vocabulary StatusVocabulary() const { return vocabulary_; }

    // ZR_LINK_UP, ZR_LINK_ENDED (with `reason`) or ZR_LINK_NOT_OPEN.
    int32_t LinkState(int32_t* reason) const;

    // Why a request failed with `result`, in words, and the exit code for
    // it in `exit`. `what` says what was asked in the user's words
    // ("setting antenna 1 to 40 dBm"). A request that failed because the
    // link had ended is told as a lost link (kExitLinkLost).
    std::string FailureText(const std::string& what, int32_t result, int* exit) const;
    // FailureText printed on standard error; returns the exit code.
    int Fail(const std::string& what, int32_t result) const;

    // Runs `request`, which must be safe to repeat, again while it gets no
    // reply (ZR_ERR_NO_REPLY) on a link that is up and `timeoutSeconds`
    // leave room for another of the library's waits. Returns the last
    // result.
    int32_t Repeat(double timeoutSeconds, const std::function<int32_t()>& request) const;
    // "zarnctl: lost the link to ...: the reader closed the connection".
    std::string LinkLostText(int32_t reason) const;
    // The same with the words for why.
    std::string LinkLostText(const std::string& why) const;

private:
    int32_t OpenLink();

    ConnectionSpec spec_;
    std::string connection_;
    bool open_ = false;
    Vocabulary vocabulary_ = Vocabulary::kReader;
    std::unique_ptr<zarn::sim::Simulator> sim_;
};

}  // namespace zarn::cli
