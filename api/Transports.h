// The transport each open call creates.
#pragma once

#include <memory>
#include <string>

#include "connect/BaseConnect.h"

namespace zarn {

std::shared_ptr<BaseConnect> MakeTcpConnect(const std::string& connectString);
// Null while the transport is not available on this platform.
std::shared_ptr<BaseConnect> MakeSerialConnect(const std::string& connectString);
std::shared_ptr<BaseConnect> MakeUsbConnect(const std::string& connectString);

}  // namespace zarn
