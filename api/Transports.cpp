#include "api/Transports.h"

#include "connect/SerialConnect.h"
#include "connect/TcpConnect.h"
#include "connect/UsbConnect.h"

namespace zarn {

std::shared_ptr<BaseConnect> MakeTcpConnect(const std::string& connectString) {
    return std::make_shared<TcpConnect>(connectString);
}

std::shared_ptr<BaseConnect> MakeSerialConnect(const std::string& connectString) {
    return std::make_shared<SerialConnect>(connectString);
}

std::shared_ptr<BaseConnect> MakeUsbConnect(const std::string& connectString) {
    return std::make_shared<UsbConnect>(connectString);
}

}  // namespace zarn
