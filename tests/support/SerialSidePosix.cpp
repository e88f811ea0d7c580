#include "tests/support/SerialSide.h"

namespace zarn::testing {

namespace {

class PtySide : public SerialSide {
public:
    explicit PtySide(std::string connectString) : connectString_(std::move(connectString)) {}
    const std::string& ConnectString() const override { return connectString_; }

private:
    std::string connectString_;
};

}  // namespace

bool SerialSideAvailable(std::string*) {
    return true;
}

std::unique_ptr<SerialSide> OpenSerialSide(zarn::sim::Simulator& sim, std::string* why) {
    const std::string pty = sim.OpenPty();
    if (pty.empty()) {
        *why = "the simulator could not open a pseudo-terminal";
        return nullptr;
    }
    return std::make_unique<PtySide>(pty + ":115200");
}

const char* SerialSideName() {
    return "SerialPty";
}

}  // namespace zarn::testing
