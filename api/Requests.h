// The request functions every reader command is built on.
#pragma once

#include <cstdint>
#include <string>

#include "connect/BaseConnect.h"
#include "protocol/Frame.h"

namespace zarn {

// One request and its reply on the connection registered under
// `connectString`: ZR_OK with *reply set, ZR_ERR_NOT_SENT (not open, not
// written, or a request that does not fit a frame) or ZR_ERR_NO_REPLY.
int SendRequest(const char* connectString, const FramePtr& frame, FramePtr* reply);

// SendRequest reduced to the reader's status: its first data byte, 0 for a
// reply without data, or the failure code.
int SendCommand(const char* connectString, const FramePtr& frame);

}  // namespace zarn
