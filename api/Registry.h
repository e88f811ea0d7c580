// The process-wide registry of open connections, keyed by the exact
// connection string they were opened with.
//
// It lives as long as the process: it is never destroyed, so nothing waits
// for a connection (or its callback) when the process exits. A process
// created by fork() inherits the entries but not the threads behind them:
// in the child the inherited connections are set aside untouched (the
// parent still uses their links) and the child starts with none.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "connect/BaseConnect.h"

namespace zarn {

class Registry {
public:
    static constexpr size_t kMaxConnections = 10;
    using Factory = std::function<std::shared_ptr<BaseConnect>(const std::string&)>;

    static Registry& Instance();

    // Open procedure: refused (-1) when the string is open or being opened,
    // or 10 connections are open or being opened; otherwise creates the
    // transport, stores the callback and opens it outside the lock (a slow
    // connect does not hold up other calls), registering it only on
    // success. An open still in progress when CloseAll runs is refused and
    // its connection closed.
    int Open(const char* connectString, ZR_TAG_CALLBACK callback, const Factory& make);

    std::shared_ptr<BaseConnect> Find(const char* connectString);

    // Removes the entry, then closes the connection outside the lock (a
    // callback that is still running may itself call into the library).
    void Close(const char* connectString);
    // Closes every connection. Called outside the library's threads, it
    // returns only once no connection thread of this library runs and no
    // open is in progress; on a library thread (from a callback) it stops
    // them all and leaves the waiting to the next CloseAll.
    void CloseAll();

private:
    Registry();
    // In a forked child: sets the inherited entries aside. Lock held.
    void ForgetInherited();

    std::mutex mutex_;
    std::condition_variable settled_;  // an open or a close has finished
    std::map<std::string, std::shared_ptr<BaseConnect>> connections_;
    std::set<std::string> opening_;
    int closing_ = 0;
    uint64_t closeAllCount_ = 0;
    uint64_t owner_;  // ProcessIdentity() of the process the entries belong to
};

}  // namespace zarn
