#include "api/Transports.h"

#include <utility>

#include "connect/HidApiDevice.h"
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

// USB readers are found through hidapi (on Windows built from its sources
// with the library), unless a test has put a simulated HID stack in place.
std::shared_ptr<BaseConnect> MakeUsbConnect(const std::string& connectString) {
    std::shared_ptr<HidBackend> backend = CurrentHidBackend();
    if (!backend) {
        static const std::shared_ptr<HidBackend> hidapi = MakeHidApiBackend();
        backend = hidapi;
    }
    return std::make_shared<UsbConnect>(connectString, std::move(backend));
}

}  // namespace zarn
