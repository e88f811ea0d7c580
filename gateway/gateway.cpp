#include "gateway.h"

#include <time.h>

#include <memory>
#include <vector>

#include "log.h"
#include "mqtt_link.h"
#include "payload.h"
#include "reader_worker.h"

namespace zarn::gateway {

int RunGateway(const Config& config, const sigset_t& signals) {
    const int64_t run = NowMs();
    const std::string base = config.prefix + "/" + config.gatewayId;
    const std::string statusTopic = base + "/status";
    std::vector<std::string> readerIds;
    for (const ReaderConfig& r : config.readers) readerIds.push_back(r.id);

    // Built before the link starts and unchanged until the link is gone, so
    // the link's callbacks may read it.
    std::vector<std::unique_ptr<ReaderWorker>> workers;
    MqttLink* linkPtr = nullptr;

    MqttLink::Handlers handlers;
    bool firstConnect = true;  // Paho's thread only
    handlers.connected = [&] {
        linkPtr->Publish(statusTopic,
                         GatewayStatusJson(config.gatewayId, true, "connected", NowMs(), readerIds),
                         true, 1, nullptr, 0);
        linkPtr->Subscribe(base + "/+/cmd", 1);
        // After a reconnect the broker may have lost the retained statuses
        // (restarted without persistence); the first connect sends the queued ones.
        if (!firstConnect)
            for (auto& w : workers) w->RepublishStatus();
        firstConnect = false;
    };
    handlers.message = [&](const std::string& topic, const std::string& payload) {
        for (auto& w : workers)
            if (topic == w->TopicNames().cmd) {
                w->PostCommand(payload);
                return;
            }
    };
    MqttLink link(config.mqtt, statusTopic,
                  GatewayStatusJson(config.gatewayId, false, "connection to the gateway lost", run,
                                    readerIds),
                  handlers);
    linkPtr = &link;

    for (const ReaderConfig& r : config.readers)
        workers.push_back(std::make_unique<ReaderWorker>(r, config, link, run));
    for (auto& w : workers) RegisterWorker(w.get());

    Log("starting: %zu reader(s), broker %s, topics %s/...", workers.size(),
        config.mqtt.broker.c_str(), base.c_str());
    link.Start();
    for (auto& w : workers) w->Start();

    const auto statsEvery = std::chrono::seconds(config.statsIntervalSeconds);
    auto nextStats = std::chrono::steady_clock::now() + statsEvery;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        timespec second{1, 0};
        int sig = sigtimedwait(&signals, nullptr, &second);
        if (sig > 0) {
            Log("signal %d: stopping the inventories, publishing what is left", sig);
            break;
        }
        link.Tick();
        auto now = std::chrono::steady_clock::now();
        if (now >= nextStats) {
            nextStats = now + statsEvery;
            if (link.Connected()) {
                std::vector<ReaderCounters> counters;
                for (auto& w : workers) counters.push_back(w->Counters());
                BrokerCounters broker;
                broker.connected = true;
                broker.connectionsLost = link.ConnectionsLost();
                broker.messagesBuffered = link.Outstanding();
                int64_t uptime =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
                link.Publish(base + "/stats",
                             StatsJson(config.gatewayId, NowMs(), uptime, broker, counters), false,
                             0, nullptr, 0);
            }
        }
    }

    for (auto& w : workers) w->Stop("gateway stopped");
    link.Publish(statusTopic,
                 GatewayStatusJson(config.gatewayId, false, "stopped", NowMs(), readerIds), true, 1,
                 nullptr, 0);
    size_t left = link.WaitDelivered(std::chrono::seconds(config.shutdownFlushSeconds));
    if (left > 0)
        Log("%zu message(s) not acknowledged yet stay in %s and go to the broker at the next start",
            left, config.mqtt.persistenceDir.c_str());
    link.Disconnect(std::chrono::seconds(1));
    UnregisterWorkers();
    workers.clear();
    Log("stopped");
    return 0;
}

}  // namespace zarn::gateway
