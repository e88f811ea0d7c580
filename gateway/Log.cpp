#include "gateway/Log.h"

#include <cstdarg>
#include <cstdio>

#include "gateway/Payload.h"

namespace zarn::gateway {
namespace {
std::string& Name() {
    static std::string name = "zarn-gateway";
    return name;
}
}  // namespace

void SetLogName(const std::string& gatewayId) {
    Name() = "zarn-gateway[" + gatewayId + "]";
}

void Log(const char* format, ...) {
    char message[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string line = IsoUtc(NowMs()) + " " + Name() + ": " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zarn::gateway
