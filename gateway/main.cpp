// zarn-gateway: readers to an MQTT broker. Built on the public C header
// only; one process serves up to ten readers (the library's limit of open
// connections per process).
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "gateway/Config.h"
#include "gateway/Gateway.h"
#include "gateway/Log.h"

#ifndef ZARN_GATEWAY_VERSION
#define ZARN_GATEWAY_VERSION "unknown"
#endif

namespace {

constexpr int kExitRuntime = 1;  // could not run (the MQTT client could not start)
constexpr int kExitConfig = 2;   // bad arguments or configuration

int Main(int argc, char** argv) {
    CLI::App app{
        "zarn-gateway - publishes the tag reports of up to 10 readers to an MQTT broker and\n"
        "takes commands from it. Secrets come from the config file (not readable by every\n"
        "user) or the environment (ZARN_GATEWAY_MQTT_USERNAME, ZARN_GATEWAY_MQTT_PASSWORD,\n"
        "ZARN_GATEWAY_TLS_KEY_PASSWORD), never from the command line.\n",
        "zarn-gateway"};
    app.footer(
        "\nExit codes: 0 stopped by SIGTERM/SIGINT (or --check passed), 1 could not run,\n"
        "2 bad arguments or configuration.\n"
        "One process serves at most 10 readers; run more processes, each with its own\n"
        "gateway.id, for more.\n");
    app.set_version_flag("--version", ZARN_GATEWAY_VERSION);
    std::string path;
    bool check = false;
    app.add_option("-c,--config", path, "The TOML configuration file")->required();
    app.add_flag("--check", check, "Check the configuration, print what it sets up, and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "zarn-gateway: %s (see zarn-gateway --help)\n", e.what());
        return kExitConfig;
    }

    zarn::gateway::Config config;
    try {
        config = zarn::gateway::LoadConfig(path);
    } catch (const zarn::gateway::ConfigError& e) {
        std::fprintf(stderr, "zarn-gateway: bad configuration: %s\n", e.what());
        return kExitConfig;
    }
    if (check) {
        std::printf("%s%s: configuration OK\n", zarn::gateway::Describe(config).c_str(),
                    path.c_str());
        return 0;
    }

    // Signals are taken by the main thread alone, with sigtimedwait: block
    // them before any thread starts so every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    zarn::gateway::SetLogName(config.gatewayId);
    try {
        return zarn::gateway::RunGateway(config, signals);
    } catch (const std::exception& e) {
        zarn::gateway::Log("cannot run: %s", e.what());
        return kExitRuntime;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarn-gateway: %s\n", e.what());
        return kExitRuntime;
    }
}
