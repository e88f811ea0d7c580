#include "api/transports.h"

#include "connect/TcpConnect.h"

namespace zarn {

std::shared_ptr<BaseConnect> MakeTcpConnect(const std::string& connectString) {
    return std::make_shared<TcpConnect>(connectString);
}

std::shared_ptr<BaseConnect> MakeSerialConnect(const std::string&) { return nullptr; }

std::shared_ptr<BaseConnect> MakeUsbConnect(const std::string&) { return nullptr; }

}  // namespace zarn
