// The request functions every reader command is built on.
#pragma once

#include <cstdint>
#include <string>

#include "connect/BaseConnect.h"
#include "protocol/Frame.h"

namespace zarn {

// Sends a built request on the connection; false when it could not be
// written. `mark` receives the stream position before the write, so that
// only replies arriving after it are taken.
bool SendFrame(BaseConnect& connection, const FramePtr& frame, uint64_t* mark);

// Waits for the reply the request `name` expects; null after the reply wait.
FramePtr GetResponse(BaseConnect& connection, const std::string& name, uint64_t mark);

// One request and its reply on the connection registered under
// `connectString`: ZR_OK with *reply set, ZR_ERR_NOT_SENT (not open, not
// written, or a request that does not fit a frame) or ZR_ERR_NO_REPLY.
int SendRequest(const char* connectString, const FramePtr& frame, FramePtr* reply);

// SendRequest reduced to the reader's status: its first data byte, 0 for a
// reply without data, or the failure code.
int SendCommand(const char* connectString, const FramePtr& frame);

}  // namespace zarn
