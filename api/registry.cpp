#include "api/registry.h"

#include <vector>

namespace zarn {

Registry& Registry::Instance() {
    static Registry registry;
    return registry;
}

Registry::~Registry() { CloseAll(); }

int Registry::Open(const char* connectString, ZR_TAG_CALLBACK callback, const Factory& make) {
    if (connectString == nullptr) return ZR_ERR_OPEN;
    std::string key(connectString);
    {
        std::lock_guard lock(mutex_);
        if (connections_.count(key) || opening_.count(key)) return ZR_ERR_OPEN;
        if (connections_.size() + opening_.size() >= kMaxConnections) return ZR_ERR_OPEN;
        opening_.insert(key);
    }
    std::shared_ptr<BaseConnect> connection;
    bool opened = false;
    try {
        connection = make(key);
        if (connection) {
            connection->SetCallBack(callback);
            opened = connection->Open();
        }
    } catch (...) {
        opened = false;
    }
    std::lock_guard lock(mutex_);
    opening_.erase(key);
    if (!opened) return ZR_ERR_OPEN;
    connections_.emplace(key, std::move(connection));
    return ZR_OK;
}

std::shared_ptr<BaseConnect> Registry::Find(const char* connectString) {
    if (connectString == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = connections_.find(connectString);
    return it == connections_.end() ? nullptr : it->second;
}

void Registry::Close(const char* connectString) {
    if (connectString == nullptr) return;
    std::shared_ptr<BaseConnect> connection;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(connectString);
        if (it == connections_.end()) return;
        connection = std::move(it->second);
        connections_.erase(it);
    }
    connection->Close();
}

void Registry::CloseAll() {
    std::vector<std::shared_ptr<BaseConnect>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, connection] : connections_) all.push_back(std::move(connection));
        connections_.clear();
    }
    for (auto& connection : all) connection->Close();
}

}  // namespace zarn
