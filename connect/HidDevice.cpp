#include "connect/HidDevice.h"

#include <mutex>

namespace zarn {

namespace {
std::mutex backendMutex;
std::shared_ptr<HidBackend>& Backend() {
    static std::shared_ptr<HidBackend> backend;
    return backend;
}
}  // namespace

std::shared_ptr<HidBackend> CurrentHidBackend() {
    std::lock_guard lock(backendMutex);
    return Backend();
}

void SetHidBackendForTesting(std::shared_ptr<HidBackend> backend) {
    std::lock_guard lock(backendMutex);
    Backend() = std::move(backend);
}

}  // namespace zarn
