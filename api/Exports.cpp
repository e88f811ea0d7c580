// The 20 exported calls and the extensions. Each is thin: argument checks, one request built by
// the protocol layer, one exchange through the request functions, and the
// reply decoded into the caller's buffers. No exception crosses the
// boundary.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ZarnReaderAPI.h"
#include "api/Registry.h"
#include "api/Requests.h"
#include "api/Transports.h"
#include "protocol/Hex.h"
#include "protocol/Management.h"
#include "protocol/TagRequests.h"

using namespace zarn;

namespace {

constexpr int kMaxTextBytes = 1024;

// No exception crosses the boundary, except the unwinding of a thread the
// application ends inside the call (pthread_cancel in a wait): that one
// must go on.
template <typename Body>
ZARN_CATCHES_FORCED_UNWIND int32_t Guarded(int32_t onFailure, Body body) {
    try {
        return body();
    } catch (const ForcedUnwind&) {
        throw;
    } catch (...) {
        return onFailure;
    }
}

// A reply that failed its size check: its first byte is the reader's
// status. A zero (or missing) byte would read as success with nothing
// written, so it is reported as no usable reply.
int32_t FailedCheck(const FramePtr& reply) {
    uint8_t status = reply->GetFirstDataByte();
    return status != 0 ? static_cast<int32_t>(status) : static_cast<int32_t>(ZR_ERR_NO_REPLY);
}

// Reply data of one exchange; the status is ZR_OK when `data` is valid.
struct Exchange {
    int32_t status;
    FramePtr reply;
    const uint8_t* data = nullptr;
    int size = 0;
};

Exchange Run(const char* connectString, FramePtr request) {
    Exchange x{};
    x.status = SendRequest(connectString, request, &x.reply);
    if (x.status == ZR_OK) x.size = x.reply->GetData(&x.data);
    return x;
}

// The four password bytes of a text, pair by pair; bytes the text does not
// cover stay 0.
std::vector<uint8_t> PasswordBytes(const char* text) {
    std::vector<uint8_t> password(4, 0);
    HexToBytes(text, password.data(), 4);
    return password;
}

// Pads a hex text with '0' to whole 16-bit words and converts it.
std::vector<uint8_t> WordBytes(const char* text) {
    std::string padded(text);
    while (padded.size() % 4 != 0) padded.push_back('0');
    std::vector<uint8_t> bytes(kMaxTextBytes);
    bytes.resize(static_cast<size_t>(HexToBytes(padded.c_str(), bytes.data(), kMaxTextBytes)));
    return bytes;
}

bool HasText(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// An access password is exactly 8 hexadecimal digits: anything else would be
// sent as some other password (a pair that is not hex becomes 00).
bool IsPassword(const char* text) {
    return std::strlen(text) == 8 && IsHexText(text);
}

// The match length travels as one byte counting bits: 32 bytes or more
// would wrap (32 bytes to 0 bits), and a reader may take a 0-bit match as
// "every tag".
constexpr size_t kMaxMatchBytes = 31;

// The first version of ZR_LINK_INFO ends after reportsQueued.
constexpr uint32_t kLinkInfoFirstSize =
    offsetof(ZR_LINK_INFO, reportsQueued) + sizeof(ZR_LINK_INFO::reportsQueued);

}  // namespace

extern "C" {

ZR_API const char* ZR_CALL ZRTest(void) {
    static const char kText[] = "ZarnReaderAPI Test String.";
    return kText;
}

ZR_API int32_t ZR_CALL ZRTestCallBack(ZR_TAG_CALLBACK callback) {
    if (callback == nullptr) return 0;
    ZR_TAG tag;
    std::memset(&tag, 0, sizeof tag);
    tag.tagType = 0;
    static const char kText[] = "ZarnReaderAPI TestCallBack.";
    std::memcpy(tag.connectString, kText, sizeof kText);
    tag.connectStringLen = 27;
    return callback(&tag);
}

ZR_API int32_t ZR_CALL ZROpenTcpConnect(const char* connectString, ZR_TAG_CALLBACK callback) {
    return Guarded(ZR_ERR_OPEN, [&] {
        return Registry::Instance().Open(connectString, callback, MakeTcpConnect);
    });
}

ZR_API int32_t ZR_CALL ZROpenSerialConnect(const char* connectString, ZR_TAG_CALLBACK callback) {
    return Guarded(ZR_ERR_OPEN, [&] {
        return Registry::Instance().Open(connectString, callback, MakeSerialConnect);
    });
}

ZR_API int32_t ZR_CALL ZROpenUsbConnect(const char* connectString, ZR_TAG_CALLBACK callback) {
    return Guarded(ZR_ERR_OPEN, [&] {
        return Registry::Instance().Open(connectString, callback, MakeUsbConnect);
    });
}

ZR_API int32_t ZR_CALL ZRCloseConnect(const char* connectString) {
    return Guarded(ZR_OK, [&] {
        Registry::Instance().Close(connectString);
        return ZR_OK;
    });
}

ZR_API int32_t ZR_CALL ZRCloseAllConnect(void) {
    return Guarded(ZR_OK, [] {
        Registry::Instance().CloseAll();
        return ZR_OK;
    });
}

ZR_API int32_t ZR_CALL ZRGetReaderInfo(const char* connectString, char* version, char* model,
                                       uint32_t* runTime) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString || !version || !model || !runTime) return ZR_ERR_NOT_SENT;
        Exchange x = Run(connectString, std::make_shared<Frame_0001_00>());
        if (x.status != ZR_OK) return x.status;
        ReaderInfo info{};
        if (!DecodeReaderInfo(x.data, x.size, &info)) return FailedCheck(x.reply);
        std::memcpy(version, info.version, std::strlen(info.version) + 1);
        std::memcpy(model, info.model.data(), info.model.size());
        model[info.model.size()] = '\0';
        *runTime = info.runTime;
        return ZR_OK;
    });
}

ZR_API int32_t ZR_CALL ZRGetBaseBandInfo(const char* connectString, char* version) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString || !version) return ZR_ERR_NOT_SENT;
        Exchange x = Run(connectString, std::make_shared<Frame_0001_01>());
        if (x.status != ZR_OK) return x.status;
        if (x.size < 4) return FailedCheck(x.reply);
        VersionText(x.data, version, 16);
        return ZR_OK;
    });
}

ZR_API int32_t ZR_CALL ZRGetReaderMAC(const char* connectString, char* mac) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString || !mac) return ZR_ERR_NOT_SENT;
        Exchange x = Run(connectString, std::make_shared<Frame_0001_06>());
        if (x.status != ZR_OK) return x.status;
        if (x.size != 6) return FailedCheck(x.reply);
        std::snprintf(mac, 18, "%02X-%02X-%02X-%02X-%02X-%02X", x.data[0], x.data[1], x.data[2],
                      x.data[3], x.data[4], x.data[5]);
        return ZR_OK;
    });
}

ZR_API int32_t ZR_CALL ZRGetReaderSN(const char* connectString, char* serial) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString || !serial) return ZR_ERR_NOT_SENT;
        Exchange x = Run(connectString, std::make_shared<Frame_0101_33>());
        if (x.status != ZR_OK) return x.status;
        std::memcpy(serial, x.data, static_cast<size_t>(x.size));
        serial[x.size] = '\0';
        return ZR_OK;
    });
}

ZR_API int32_t ZR_CALL ZRGetReaderTime(const char* connectString, uint32_t* seconds,
                                       uint32_t* micros) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString || !seconds) return ZR_ERR_NOT_SENT;
        Exchange x = Run(connectString, std::make_shared<Frame_0001_11>());
        if (x.status != ZR_OK) return x.status;
        uint32_t s = 0, us = 0;
        if (!DecodeClock(x.data, x.size, &s, &us)) return FailedCheck(x.reply);
        *seconds = s;
        if (micros) *micros = us;
        return ZR_OK;
    });
}

ZR_API int32_t ZR_CALL ZRSetReaderTime(const char* connectString, uint32_t seconds,
                                       uint32_t micros) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString) return ZR_ERR_NOT_SENT;
        return SendCommand(connectString, std::make_shared<Frame_0001_10>(seconds, micros));
    });
}

ZR_API int32_t ZR_CALL ZRGetReaderPower(const char* connectString, int32_t* powers, int32_t count) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString || count < 0 || (count > 0 && !powers)) return ZR_ERR_NOT_SENT;
        Exchange x = Run(connectString, std::make_shared<Frame_0010_02>());
        if (x.status != ZR_OK) return x.status;
        DecodePowers(x.data, x.size, powers, count);
        return ZR_OK;
    });
}

ZR_API int32_t ZR_CALL ZRSetReaderPower(const char* connectString, const int32_t* powers,
                                        int32_t count) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString || count < 0 || (count > 0 && !powers)) return ZR_ERR_NOT_SENT;
        return SendCommand(connectString, std::make_shared<Frame_0010_01>(powers, count));
    });
}

ZR_API int32_t ZR_CALL ZRReadEPC(const char* connectString, uint32_t antennaMask, int32_t readMode,
                                 int32_t readType, const char* accessPwdHex, const char* matchText,
                                 const int32_t* startAddrs, uint32_t startCount,
                                 const int32_t* lengths, uint32_t lengthCount) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString) return ZR_ERR_NOT_SENT;
        // "" keeps its documented meaning: the all-zero password.
        if (HasText(accessPwdHex) && !IsPassword(accessPwdHex)) return ZR_ERR_NOT_SENT;
        if (!startAddrs) startCount = 0;
        if (!lengths) lengthCount = 0;
        std::vector<uint8_t> password;
        if (accessPwdHex) password = PasswordBytes(accessPwdHex);
        return SendCommand(connectString, std::make_shared<Frame_0010_10>(
                                              antennaMask, static_cast<uint8_t>(readMode), readType,
                                              accessPwdHex ? password.data() : nullptr, matchText,
                                              startAddrs, startCount, lengths, lengthCount));
    });
}

ZR_API int32_t ZR_CALL ZRRead6B(const char* connectString, uint32_t antennaMask, int32_t readMode,
                                int32_t readType, const char* accessPwdHex, const char* extraHex,
                                const int32_t* startAddrs, uint32_t startCount,
                                const int32_t* lengths, uint32_t lengthCount) {
    (void)accessPwdHex;  // 6B requests carry no password
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString) return ZR_ERR_NOT_SENT;
        if (!startAddrs) startCount = 0;
        if (!lengths) lengthCount = 0;
        return SendCommand(connectString,
                           std::make_shared<Frame_0010_40>(
                               antennaMask, static_cast<uint8_t>(readMode), readType, extraHex,
                               startAddrs, startCount, lengths, lengthCount));
    });
}

ZR_API int32_t ZR_CALL ZRStopRead(const char* connectString) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString) return ZR_ERR_NOT_SENT;
        int32_t result = ZR_ERR_NOT_SENT;
        for (int attempt = 0; attempt < 3; ++attempt) {
            result = SendCommand(connectString, std::make_shared<Frame_0010_FF>());
            if (result == ZR_OK) return ZR_OK;
        }
        return result;
    });
}

ZR_API int32_t ZR_CALL ZRWriteEPC(const char* connectString, uint32_t antennaMask, int32_t area,
                                  const char* dataHex, int32_t matchArea, const char* matchHex,
                                  const char* accessPwdHex, uint16_t startAddr,
                                  uint16_t matchStartAddr, uint8_t optionByte) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString) return ZR_ERR_NOT_SENT;
        if (accessPwdHex && !IsPassword(accessPwdHex)) return ZR_ERR_NOT_SENT;
        if (!HasText(dataHex) || !IsHexText(dataHex)) return ZR_ERR_NOT_SENT;
        if (HasText(matchHex) && !IsHexText(matchHex)) return ZR_ERR_NOT_SENT;
        std::vector<uint8_t> data = WordBytes(dataHex);
        std::vector<uint8_t> match;
        if (HasText(matchHex)) match = WordBytes(matchHex);
        if (match.size() > kMaxMatchBytes) return ZR_ERR_NOT_SENT;
        std::vector<uint8_t> password;
        if (accessPwdHex) password = PasswordBytes(accessPwdHex);
        return SendCommand(
            connectString,
            std::make_shared<Frame_0010_11>(
                antennaMask, area, data.data(), static_cast<int>(data.size()), matchArea,
                match.data(), static_cast<int>(match.size()), startAddr, matchStartAddr,
                accessPwdHex ? password.data() : nullptr, optionByte));
    });
}

ZR_API int32_t ZR_CALL ZRLockTag(const char* connectString, uint32_t antennaMask, int32_t lockArea,
                                 int32_t lockAction, int32_t matchArea, const char* matchHex,
                                 const char* accessPwdHex, uint16_t matchStartAddr) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (!connectString) return ZR_ERR_NOT_SENT;
        if (accessPwdHex && !IsPassword(accessPwdHex)) return ZR_ERR_NOT_SENT;
        if (HasText(matchHex) && !IsHexText(matchHex)) return ZR_ERR_NOT_SENT;
        std::vector<uint8_t> match;
        if (HasText(matchHex)) match = WordBytes(matchHex);
        if (match.size() > kMaxMatchBytes) return ZR_ERR_NOT_SENT;
        std::vector<uint8_t> password;
        if (accessPwdHex) password = PasswordBytes(accessPwdHex);
        return SendCommand(connectString,
                           std::make_shared<Frame_0010_12>(
                               antennaMask, lockArea, lockAction, matchArea, match.data(),
                               static_cast<int>(match.size()), matchStartAddr,
                               accessPwdHex ? password.data() : nullptr));
    });
}

ZR_API int32_t ZR_CALL ZRGetLinkState(const char* connectString, int32_t* reason) {
    return Guarded(ZR_LINK_NOT_OPEN, [&]() -> int32_t {
        if (reason) *reason = ZR_LINK_REASON_NONE;
        std::shared_ptr<BaseConnect> connection = Registry::Instance().Find(connectString);
        return connection ? connection->LinkState(reason) : ZR_LINK_NOT_OPEN;
    });
}

ZR_API int32_t ZR_CALL ZRGetLinkInfo(const char* connectString, ZR_LINK_INFO* info) {
    return Guarded(ZR_ERR_NOT_SENT, [&]() -> int32_t {
        if (info == nullptr || info->size < kLinkInfoFirstSize) return ZR_ERR_NOT_SENT;
        // Only the fields of the first version are known here; a caller
        // built against a later header keeps the rest as it set them.
        ZR_LINK_INFO out{};
        out.size = info->size;
        out.state = ZR_LINK_NOT_OPEN;
        out.reason = ZR_LINK_REASON_NONE;
        std::shared_ptr<BaseConnect> connection = Registry::Instance().Find(connectString);
        if (connection) {
            out.state = connection->LinkState(&out.reason);
            const BaseConnect::Health health = connection->ReceiveHealth();
            out.msSinceLastByte = static_cast<uint32_t>(
                std::min<uint64_t>(health.msSinceLastByte, std::numeric_limits<uint32_t>::max()));
            out.bytesReceived = health.bytesReceived;
            out.framesReceived = health.framesReceived;
            out.reportsDelivered = health.reportsDelivered;
            out.reportsQueued = health.reportsQueued;
        }
        std::memcpy(info, &out, kLinkInfoFirstSize);
        return out.state;
    });
}

}  // extern "C"
