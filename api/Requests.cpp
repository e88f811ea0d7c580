#include "api/Requests.h"

#include "api/Registry.h"

namespace zarn {

bool SendFrame(BaseConnect& connection, const FramePtr& frame, uint64_t* mark) {
    *mark = connection.ReceivedTotal();
    return connection.Send(frame);
}

FramePtr GetResponse(BaseConnect& connection, const std::string& name, uint64_t mark) {
    return connection.WaitResponse(name, mark);
}

int SendRequest(const char* connectString, const FramePtr& frame, FramePtr* reply) {
    reply->reset();
    if (!frame || !frame->Fits()) return ZR_ERR_NOT_SENT;
    std::shared_ptr<BaseConnect> connection = Registry::Instance().Find(connectString);
    if (!connection) return ZR_ERR_NOT_SENT;
    auto serial = connection->LockRequests();
    uint64_t mark = 0;
    if (!SendFrame(*connection, frame, &mark)) return ZR_ERR_NOT_SENT;
    *reply = GetResponse(*connection, frame->GetName(), mark);
    return *reply ? ZR_OK : ZR_ERR_NO_REPLY;
}

int SendCommand(const char* connectString, const FramePtr& frame) {
    FramePtr reply;
    int result = SendRequest(connectString, frame, &reply);
    return result == ZR_OK ? reply->GetFirstDataByte() : result;
}

}  // namespace zarn
