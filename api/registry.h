// The process-wide registry of open connections, keyed by the exact
// connection string they were opened with.
#pragma once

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
    ~Registry();

    // Open procedure: refused (-1) when the string is open or being opened,
    // or 10 connections are open or being opened; otherwise creates the
    // transport, stores the callback and opens it outside the lock (a slow
    // connect does not hold up other calls), registering it only on success.
    int Open(const char* connectString, ZR_TAG_CALLBACK callback, const Factory& make);

    std::shared_ptr<BaseConnect> Find(const char* connectString);

    // Removes the entry, then closes it outside the lock: a callback that is
    // still running may itself call into the library.
    void Close(const char* connectString);
    void CloseAll();

private:
    Registry() = default;

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<BaseConnect>> connections_;
    std::set<std::string> opening_;
};

}  // namespace zarn
