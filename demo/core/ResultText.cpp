#include "demo/core/ResultText.h"

#include <atomic>

#include "ZarnReaderAPI.h"
#include "kit/Results.h"

namespace zarn::demo {

namespace {

std::atomic<bool> g_simulatorNames{false};

}  // namespace

void SetSimulatorStatusNames(bool on) {
    g_simulatorNames.store(on);
}

// The words are the kit's, so the demo says what zarnctl and the gateway say.
std::string ResultText(int32_t result) {
    return kit::ResultMeaning(
        result, g_simulatorNames.load() ? kit::Vocabulary::kSimulator : kit::Vocabulary::kReader);
}

std::string FailureText(const std::string& what, int32_t result) {
    return what + ": " + ResultText(result);
}

std::string LinkReasonText(int32_t reason) {
    return kit::LinkReasonText(reason);
}
std::string LinkLostText(int32_t reason) {
    return "Connection lost: " + LinkReasonText(reason);
}

const char* ConnectOkText(Transport transport) {
    switch (transport) {
        case Transport::kSerial: return "COM Connect OK.";
        case Transport::kUsb: return "USB Connect OK.";
        default: return "TCP Connect OK.";
    }
}

}  // namespace zarn::demo
