#include "gateway/Gateway.h"

#include <time.h>

#include <atomic>
#include <memory>
#include <vector>

#include "gateway/Log.h"
#include "gateway/MqttLink.h"
#include "gateway/Payload.h"
#include "gateway/ReaderWorker.h"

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
    std::atomic<bool> republish{false};
    // Runs on Paho's thread, which may hold Paho's lock: it takes none of
    // the gateway's locks (the workers publish under theirs).
    handlers.connected = [&] {
        linkPtr->Publish(statusTopic,
                         GatewayStatusJson(config.gatewayId, true, "connected", NowMs(), readerIds),
                         true, 1, nullptr, 0);
        linkPtr->Subscribe(base + "/+/cmd", 1);
        // After a reconnect the broker may have lost the retained statuses
        // (restarted without persistence); the first connect sends the queued ones.
        if (!firstConnect) republish = true;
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

    Flusher flusher(std::chrono::milliseconds(config.batchMs), [&](bool onlyFull) {
        bool left = false;
        for (auto& w : workers) left = w->Flush(onlyFull) || left;
        return left;
    });
    for (const ReaderConfig& r : config.readers)
        workers.push_back(std::make_unique<ReaderWorker>(r, config, link, flusher, run));
    for (auto& w : workers) RegisterWorker(w.get());

    Log("starting: %zu reader(s), broker %s, topics %s/...", workers.size(),
        config.mqtt.broker.c_str(), base.c_str());
    link.Start();
    flusher.Start();
    for (auto& w : workers) w->Start();

    const auto started = std::chrono::steady_clock::now();
    auto publishStats = [&](int qos) {
        std::vector<ReaderCounters> counters;
        for (auto& w : workers) counters.push_back(w->Counters());
        BrokerCounters broker;
        broker.connected = link.Connected();
        broker.connectionsLost = link.ConnectionsLost();
        broker.messagesBuffered = link.Outstanding();
        int64_t uptime = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
        link.Publish(base + "/stats",
                     StatsJson(config.gatewayId, NowMs(), uptime, broker, counters), false, qos,
                     nullptr, 0);
    };
    const auto statsEvery = std::chrono::seconds(config.statsIntervalSeconds);
    auto nextStats = std::chrono::steady_clock::now() + statsEvery;
    for (;;) {
        timespec second{1, 0};
        int sig = sigtimedwait(&signals, nullptr, &second);
        if (sig > 0) {
            Log("signal %d: stopping the inventories, publishing what is left", sig);
            break;
        }
        link.Tick();
        if (republish.exchange(false))
            for (auto& w : workers) w->RepublishStatus();
        auto now = std::chrono::steady_clock::now();
        if (now >= nextStats) {
            nextStats = now + statsEvery;
            if (link.Connected()) publishStats(0);
        }
    }

    for (auto& w : workers) w->StopReading();
    flusher.Stop();  // the last batches
    for (auto& w : workers) w->MarkOffline("gateway stopped");
    // While the broker is there, the last batches are acknowledged before
    // the final counts and the offline status go out; otherwise everything
    // stays persisted for the next start.
    const auto flush = std::chrono::seconds(config.shutdownFlushSeconds);
    if (link.Connected()) link.WaitDelivered(flush);
    publishStats(1);
    link.Publish(statusTopic,
                 GatewayStatusJson(config.gatewayId, false, "stopped", NowMs(), readerIds), true, 1,
                 nullptr, 0);
    size_t left = link.Connected() ? link.WaitDelivered(flush) : link.Outstanding();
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
