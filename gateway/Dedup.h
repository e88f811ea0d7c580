// The optional per-reader duplicate filter: a tag's EPC is published once,
// then not again until `window` has passed since it was last published.
// Memory stays bounded: EPCs not seen within the window are forgotten.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace zarn::gateway {

class DuplicateFilter {
public:
    explicit DuplicateFilter(uint32_t windowMs) : windowMs_(windowMs) {}

    // True when the report of `epc` at `nowMs` is to be published.
    bool Pass(const std::string& epc, int64_t nowMs) {
        if (windowMs_ == 0) return true;
        if (nowMs - lastPurgeMs_ >= static_cast<int64_t>(windowMs_)) Purge(nowMs);
        auto [it, inserted] = lastPublished_.try_emplace(epc, nowMs);
        if (inserted) return true;
        if (nowMs - it->second < static_cast<int64_t>(windowMs_)) return false;
        it->second = nowMs;
        return true;
    }

    size_t Size() const { return lastPublished_.size(); }

private:
    void Purge(int64_t nowMs) {
        for (auto it = lastPublished_.begin(); it != lastPublished_.end();)
            it = nowMs - it->second >= static_cast<int64_t>(windowMs_) ? lastPublished_.erase(it)
                                                                       : std::next(it);
        lastPurgeMs_ = nowMs;
    }

    uint32_t windowMs_;
    int64_t lastPurgeMs_ = 0;
    std::unordered_map<std::string, int64_t> lastPublished_;
};

}  // namespace zarn::gateway
