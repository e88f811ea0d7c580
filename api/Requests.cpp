#include "api/Requests.h"

#include "api/Registry.h"

namespace zarn {

int SendRequest(const char* connectString, const FramePtr& frame, FramePtr* reply) {
    reply->reset();
    if (!frame || !frame->Fits()) return ZR_ERR_NOT_SENT;
    std::shared_ptr<BaseConnect> connection = Registry::Instance().Find(connectString);
    if (!connection) return ZR_ERR_NOT_SENT;
    return connection->Request(frame, reply);
}

int SendCommand(const char* connectString, const FramePtr& frame) {
    FramePtr reply;
    int result = SendRequest(connectString, frame, &reply);
    return result == ZR_OK ? reply->GetFirstDataByte() : result;
}

}  // namespace zarn
