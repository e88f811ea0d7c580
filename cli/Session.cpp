#include "cli/Session.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "ZarnReaderAPI.h"
#include "cli/Inventory.h"

#ifdef ZARNCTL_HAVE_SIM
#include "sim/Simulator.h"
#else
namespace zarn::sim {
class Simulator {};
}  // namespace zarn::sim
#endif

namespace zarn::cli {

ConnectionSpec CheckGlobal(const Global& g) {
    if (g.sim) {
        if (!g.connection.empty() || g.serial || g.usb)
            throw BadArgument("--sim starts its own reader: leave out -c, --serial and --usb");
        return ConnectionSpec{};
    }
    if (g.connection.empty() && !g.usb)
        throw BadArgument(
            "no reader named: give -c CONNECTION (192.168.1.116:9090, reader.local:9090, or "
            "/dev/ttyUSB0:115200) or --sim");
    return kit::ParseConnection(g.connection, g.serial, g.usb, "-c");
}

Session::Session() = default;

Session::~Session() {
    Close();
    sim_.reset();
}

int Session::Open(const Global& g) {
    spec_ = CheckGlobal(g);
    if (g.sim) {
#ifdef ZARNCTL_HAVE_SIM
        zarn::sim::Options options;
        options.rate = g.simRate;
        options.tagCount = g.simTags;
        options.seed = g.simSeed;
        options.tagFile = g.simTagFile;
        try {
            sim_ = std::make_unique<zarn::sim::Simulator>(options);
        } catch (const std::exception& e) {  // a tag file it cannot read
            throw BadArgument(std::string("--sim-tag-file: ") + e.what());
        }
        if (sim_->ListenTcp("127.0.0.1", 0) < 0) {
            std::fprintf(stderr, "zarnctl: could not start the simulator (no TCP port)\n");
            return kExitNoConnect;
        }
        connection_ = sim_->TcpConnectString();
        spec_.host = "127.0.0.1";
        spec_.port = std::stoi(connection_.substr(connection_.rfind(':') + 1));
        vocabulary_ = Vocabulary::kSimulator;
#else
        std::fprintf(stderr, "zarnctl: this build has no simulator (--sim)\n");
        return kExitNoConnect;
#endif
    } else if (spec_.kind == ConnectionSpec::Kind::kTcp) {
        try {
            connection_ = kit::ResolveIPv4(spec_.host) + ":" + std::to_string(spec_.port);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zarnctl: could not connect to %s: %s\n", g.connection.c_str(),
                         e.what());
            return kExitNoConnect;
        }
    } else {
        connection_ = spec_.text;
    }

    const auto begin = std::chrono::steady_clock::now();
    if (OpenLink() == ZR_OK) return kExitOk;
    const long tookMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - begin)
                                              .count());
    std::string why;
    switch (spec_.kind) {
        case ConnectionSpec::Kind::kTcp:
            why = kit::ExplainTcpFailure(connection_.substr(0, connection_.rfind(':')), spec_.port,
                                         tookMs);
            break;
        case ConnectionSpec::Kind::kSerial: why = kit::ExplainSerialFailure(connection_); break;
        case ConnectionSpec::Kind::kUsb:
            why =
                "no recognised USB reader found, or no permission to open it (see the udev "
                "rule in the README)";
            break;
    }
    std::string named = connection_;
    if (!g.sim && g.connection != connection_) named = g.connection + " (" + connection_ + ")";
    std::fprintf(stderr, "zarnctl: could not connect to %s: %s\n", named.c_str(), why.c_str());
    return kExitNoConnect;
}

int32_t Session::OpenLink() {
    int32_t r;
    switch (spec_.kind) {
        case ConnectionSpec::Kind::kSerial:
            r = ZROpenSerialConnect(connection_.c_str(), OnTag);
            break;
        case ConnectionSpec::Kind::kUsb: r = ZROpenUsbConnect(connection_.c_str(), OnTag); break;
        default: r = ZROpenTcpConnect(connection_.c_str(), OnTag); break;
    }
    open_ = r == ZR_OK;
    return r;
}

bool Session::Reopen() {
    Close();
    return OpenLink() == ZR_OK;
}

void Session::Close() {
    if (open_) ZRCloseConnect(connection_.c_str());
    open_ = false;
}

int32_t Session::LinkState(int32_t* reason) const {
    return ZRGetLinkState(connection_.c_str(), reason);
}

std::string Session::LinkLostText(int32_t reason) const {
    return "zarnctl: lost the link to " + connection_ + ": " + LinkReasonText(reason);
}

std::string Session::FailureText(const char* call, int32_t result, int* exit) const {
    if (result == ZR_ERR_NOT_SENT || result == ZR_ERR_NO_REPLY) {
        int32_t reason = ZR_LINK_REASON_NONE;
        if (LinkState(&reason) == ZR_LINK_ENDED) {
            *exit = kExitLinkLost;
            return LinkLostText(reason);
        }
    }
    *exit = ExitFor(result);
    return std::string("zarnctl: ") + call + ": " + ResultMeaning(result, vocabulary_);
}

int Session::Fail(const char* call, int32_t result) const {
    int exit = kExitOk;
    std::fprintf(stderr, "%s\n", FailureText(call, result, &exit).c_str());
    return exit;
}

}  // namespace zarn::cli
