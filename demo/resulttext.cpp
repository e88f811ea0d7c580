#include "demo/resulttext.h"

#include <QCoreApplication>
#include <atomic>

#include "ZarnReaderAPI.h"

namespace {

std::atomic<bool> g_simulatorNames{false};

QString Tr(const char* text) {
    return QCoreApplication::translate("ResultText", text);
}

// The simulator's status codes (zarn-reader-sim --help lists them).
QString SimulatorStatusName(int32_t status) {
    switch (status) {
        case 1: return Tr("no tag answered (none seen, or none selected by the match)");
        case 2: return Tr("wrong access password");
        case 3: return Tr("the memory area is locked");
        case 4: return Tr("out of range (address, length, antenna, power or lock code)");
        case 5: return Tr("bad request (malformed data)");
        case 6: return Tr("busy: an inventory is running (Stop it first)");
        default: return {};
    }
}

}  // namespace

void SetSimulatorStatusNames(bool on) {
    g_simulatorNames.store(on);
}

QString ResultText(int32_t result) {
    const QString code = Tr(" (result %1)").arg(result);
    switch (result) {
        case ZR_OK: return Tr("success");
        case ZR_ERR_OPEN:
            return Tr("the connection could not be opened: the reader is not reachable, or the "
                      "connection is already open") +
                   code;
        case ZR_ERR_NO_REPLY: return Tr("no reply from the reader within 1 s") + code;
        case ZR_ERR_NOT_SENT:
            return Tr("not sent: not connected, the link could not write, or the library "
                      "refused the input") +
                   code;
        default: break;
    }
    if (result < 0) return Tr("unknown result") + code;
    if (g_simulatorNames.load()) {
        const QString name = SimulatorStatusName(result);
        if (!name.isEmpty())
            return Tr("the reader refused the request: %1 (status %2)").arg(name).arg(result);
    }
    return Tr("the reader refused the request with its status %1 (see the reader's manual)")
        .arg(result);
}

QString FailureText(const QString& what, int32_t result) {
    return what + QStringLiteral(": ") + ResultText(result);
}

QString LinkReasonText(int32_t reason) {
    switch (reason) {
        case ZR_LINK_REASON_PEER_CLOSED:
            return Tr(
                "the reader closed the connection (or the serial line or USB device went "
                "away)");
        case ZR_LINK_REASON_WRITE_TIMEOUT:
            return Tr("a write to the reader did not complete in time");
        case ZR_LINK_REASON_DEAD_PEER:
            return Tr("no answer from the reader's host for %1 s (at the network level)")
                .arg(ZR_DEAD_PEER_TIMEOUT_MS / 1000);
        case ZR_LINK_REASON_ERROR: return Tr("the link failed");
        default: return Tr("the link ended");
    }
}
