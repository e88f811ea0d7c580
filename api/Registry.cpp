#include "api/Registry.h"

#include <new>
#include <vector>

#include "api/Process.h"

namespace zarn {

namespace {

// Connections a forked child inherited: kept reachable and never touched,
// since their threads exist only in the parent, which still uses them.
std::vector<std::shared_ptr<BaseConnect>>& Inherited() {
    static auto* inherited = new std::vector<std::shared_ptr<BaseConnect>>;
    return *inherited;
}

}  // namespace

Registry& Registry::Instance() {
    // Placement into static storage: never destroyed (see the header), and
    // no heap block is left behind when the library is unloaded.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry;
    return *registry;
}

Registry::Registry() : owner_(ProcessIdentity()) {
    // A fork while another thread holds the lock would leave the child's
    // copy locked for good. The workers still to be joined are the
    // parent's alone: the child sets them aside as it does the entries.
    AtFork(
        [] {
            Instance().mutex_.lock();
            BaseConnect::BeforeFork();
        },
        [] {
            BaseConnect::AfterForkInParent();
            Instance().mutex_.unlock();
        },
        [] {
            BaseConnect::AfterForkInChild();
            Instance().mutex_.unlock();
        });
}

void Registry::ForgetInherited() {
    const uint64_t self = ProcessIdentity();
    if (self == owner_) return;
    owner_ = self;
    for (auto& [key, connection] : connections_) Inherited().push_back(std::move(connection));
    connections_.clear();
    opening_.clear();
    closing_ = 0;
}

ZARN_CATCHES_FORCED_UNWIND int Registry::Open(const char* connectString, ZR_TAG_CALLBACK callback,
                                              const Factory& make) {
    if (connectString == nullptr) return ZR_ERR_OPEN;
    const std::string key(connectString);
    uint64_t closeAllsBefore = 0;
    {
        std::lock_guard lock(mutex_);
        ForgetInherited();
        if (connections_.count(key) || opening_.count(key)) return ZR_ERR_OPEN;
        if (connections_.size() + opening_.size() >= kMaxConnections) return ZR_ERR_OPEN;
        opening_.insert(key);
        closeAllsBefore = closeAllCount_;
    }
    std::shared_ptr<BaseConnect> connection;
    bool opened = false;
    try {
        connection = make(key);
        if (connection) {
            connection->SetCallBack(callback);
            opened = connection->Open();
        }
    } catch (const ForcedUnwind&) {
        // The opening thread is being ended: the string is free again.
        if (connection) connection->Close();
        std::lock_guard lock(mutex_);
        opening_.erase(key);
        settled_.notify_all();
        throw;
    } catch (...) {
        opened = false;
    }
    if (opened) {
        std::lock_guard lock(mutex_);
        if (closeAllCount_ == closeAllsBefore) {
            connections_.emplace(key, std::move(connection));
            opening_.erase(key);
            settled_.notify_all();
            return ZR_OK;
        }
    }
    // Failed, or a CloseAll ran while it was opening: the caller who closed
    // everything must not find it open afterwards.
    if (opened) connection->Close();
    connection.reset();
    std::lock_guard lock(mutex_);
    opening_.erase(key);
    settled_.notify_all();
    return ZR_ERR_OPEN;
}

std::shared_ptr<BaseConnect> Registry::Find(const char* connectString) {
    if (connectString == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    ForgetInherited();
    auto it = connections_.find(connectString);
    return it == connections_.end() ? nullptr : it->second;
}

void Registry::Close(const char* connectString) {
    if (connectString == nullptr) return;
    std::shared_ptr<BaseConnect> connection;
    {
        std::lock_guard lock(mutex_);
        ForgetInherited();
        auto it = connections_.find(connectString);
        if (it == connections_.end()) return;
        connection = std::move(it->second);
        connections_.erase(it);
        ++closing_;
    }
    connection->Close();
    connection.reset();
    std::lock_guard lock(mutex_);
    --closing_;
    settled_.notify_all();
}

void Registry::CloseAll() {
    std::vector<std::shared_ptr<BaseConnect>> all;
    {
        std::lock_guard lock(mutex_);
        ForgetInherited();
        ++closeAllCount_;
        for (auto& [key, connection] : connections_) all.push_back(std::move(connection));
        connections_.clear();
        closing_ += static_cast<int>(all.size());
    }
    const int closed = static_cast<int>(all.size());
    for (auto& connection : all) connection->Close();
    all.clear();
    {
        std::unique_lock lock(mutex_);
        closing_ -= closed;
        settled_.notify_all();
        // From a callback nothing may be waited for: the threads of what it
        // closed end once their own callbacks return.
        if (BaseConnect::IsLibraryThread()) return;
        // Closes on other threads, and opens in progress (refused above
        // once they finish), end before this returns.
        settled_.wait(lock, [&] { return opening_.empty() && closing_ == 0; });
    }
    BaseConnect::JoinDeferredThreads();
}

}  // namespace zarn
