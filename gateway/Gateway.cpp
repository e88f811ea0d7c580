#include "gateway/Gateway.h"

#include <time.h>

#include <atomic>
#include <memory>
#include <vector>

#include "gateway/Commands.h"
#include "gateway/Log.h"
#include "gateway/MqttLink.h"
#include "gateway/Outbox.h"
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
    Outbox* outboxPtr = nullptr;
    auto own = [](const std::string& topic, std::string payload, bool retained, int qos) {
        OutMessage m;
        m.topic = topic;
        m.payload = std::move(payload);
        m.retained = retained;
        m.qos = qos;
        return m;
    };

    MqttLink::Handlers handlers;
    bool firstConnect = true;  // the client's thread only
    std::atomic<bool> republish{false};
    // Run on the client's network thread: they take none of the gateway's
    // locks but the outbox's queue.
    handlers.connected = [&] {
        outboxPtr->Submit(own(
            statusTopic, GatewayStatusJson(config.gatewayId, true, "connected", NowMs(), readerIds),
            true, 1));
        // After a reconnect the broker may have lost the retained statuses
        // (restarted without persistence); the first connect sends the queued ones.
        if (!firstConnect) republish = true;
        firstConnect = false;
    };
    handlers.state = [&](bool up) { outboxPtr->SetConnected(up); };
    handlers.acknowledged = [&](int mid, bool ok) { outboxPtr->Acknowledged(mid, ok); };
    handlers.message = [&](const std::string& topic, const std::string& payload, int64_t) {
        for (auto& w : workers)
            if (topic == w->TopicNames().cmd) {
                w->PostCommand(payload);
                return;
            }
        // base/<reader>/cmd for a reader this gateway does not serve: the
        // answer goes to the gateway's own response topic.
        std::string reader = topic.substr(base.size() + 1, topic.size() - base.size() - 5);
        std::string known;
        for (const std::string& id : readerIds) known += (known.empty() ? "" : ", ") + id;
        std::string error = "unknown reader \"" + reader + "\": this gateway serves " + known;
        Log("command on %s refused: %s", topic.c_str(), error.c_str());
        outboxPtr->Submit(
            own(base + "/cmd/response", RefusalJson(payload, error), false, config.mqtt.qos));
    };
    MqttLink link(config.mqtt, statusTopic,
                  GatewayStatusJson(config.gatewayId, false, "connection to the gateway lost", run,
                                    readerIds),
                  handlers);
    link.SubscribeOnConnect(base + "/+/cmd");

    Outbox::Options options;
    options.path = config.mqtt.outboxFile;
    options.maxInflight = config.mqtt.maxInflight;
    options.maxMessages = static_cast<size_t>(config.mqtt.maxBuffered);
    options.maxBytes = static_cast<uint64_t>(config.mqtt.maxBufferedBytes);
    Outbox outbox(
        options,
        [&](const std::string& topic, const std::string& payload, int qos, bool retained) {
            MqttLink::Handed h = link.Publish(topic, payload, qos, retained);
            return Outbox::SendResult{h.mid, h.error == 0, h.permanent, h.text};
        },
        [&](const Overflow& overflow) {
            return own(base + "/events", OverflowEventJson(config.gatewayId, overflow, NowMs()),
                       false, 1);
        });
    outboxPtr = &outbox;
    for (const std::string& notice : config.notices) Log("notice: %s", notice.c_str());
    if (outbox.Restored() > 0)
        Log("%zu message(s) restored from the outbox %s; they go to the broker first",
            outbox.Restored(), config.mqtt.outboxFile.c_str());

    Flusher flusher(std::chrono::milliseconds(config.batchMs), [&](bool onlyFull) {
        bool left = false;
        for (auto& w : workers) left = w->Flush(onlyFull) || left;
        return left;
    });
    for (const ReaderConfig& r : config.readers)
        workers.push_back(std::make_unique<ReaderWorker>(r, config, outbox, flusher, run));
    for (auto& w : workers) RegisterWorker(w.get());

    Log("starting: %zu reader(s), broker %s, topics %s/...", workers.size(),
        config.mqtt.broker.c_str(), base.c_str());
    outbox.Start();
    link.Start();
    flusher.Start();
    for (auto& w : workers) w->Start();

    const auto started = std::chrono::steady_clock::now();
    auto publishStats = [&](bool last) {
        std::vector<ReaderCounters> counters;
        for (auto& w : workers) counters.push_back(w->Counters());
        BrokerCounters broker;
        broker.connected = link.Connected();
        broker.connectionsLost = link.ConnectionsLost();
        broker.messagesBuffered = outbox.Outstanding();
        int64_t uptime = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
        std::string payload = StatsJson(config.gatewayId, NowMs(), uptime, broker, counters, last);
        // The periodic ones are a snapshot (QoS 0, not kept while the broker
        // is away); the last one goes through the outbox.
        if (last)
            outbox.Submit(own(base + "/stats", std::move(payload), false, 1));
        else
            link.Publish(base + "/stats", payload, 0, false);
    };
    const auto statsEvery = std::chrono::seconds(config.statsIntervalSeconds);
    auto nextStats = std::chrono::steady_clock::now() + statsEvery;
    const auto heartbeatEvery = std::chrono::seconds(config.heartbeatSeconds);
    auto lastHeartbeat = std::chrono::steady_clock::now();
    for (;;) {
        // A quarter second: departures and unique summaries are due within
        // it; the rest keeps its own time.
        timespec quarter{0, 250000000};
        int sig = sigtimedwait(&signals, nullptr, &quarter);
        if (sig > 0) {
            Log("signal %d: stopping the inventories, publishing what is left", sig);
            break;
        }
        link.Tick();
        if (republish.exchange(false))
            for (auto& w : workers) w->RepublishStatus();
        int64_t nowMs = NowMs();
        for (auto& w : workers) w->TickReports(nowMs);
        auto now = std::chrono::steady_clock::now();
        if (config.heartbeatSeconds > 0 && now - lastHeartbeat >= heartbeatEvery) {
            double seconds = std::chrono::duration<double>(now - lastHeartbeat).count();
            lastHeartbeat = now;
            std::vector<ReaderHeartbeat> readers;
            for (auto& w : workers) readers.push_back(w->Heartbeat(seconds));
            int64_t uptime =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
            // A snapshot, as the periodic stats: only while the broker is there.
            if (link.Connected())
                link.Publish(base + "/heartbeat",
                             HeartbeatJson(config.gatewayId, nowMs, uptime, true,
                                           outbox.Outstanding(), readers),
                             0, false);
        }
        if (now >= nextStats) {
            nextStats = now + statsEvery;
            if (link.Connected()) publishStats(false);
        }
    }

    for (auto& w : workers) w->StopReading();
    for (auto& w : workers) w->TickReports(NowMs(), true);
    flusher.Stop();  // the last batches
    for (auto& w : workers) w->MarkOffline("gateway stopped");
    // While the broker is there, the last batches are acknowledged before
    // the final counts and the offline status go out; otherwise everything
    // stays in the outbox for the next start.
    const auto flush = std::chrono::seconds(config.shutdownFlushSeconds);
    if (link.Connected()) outbox.WaitDelivered(flush);
    publishStats(true);
    outbox.Submit(own(statusTopic,
                      GatewayStatusJson(config.gatewayId, false, "stopped", NowMs(), readerIds),
                      true, 1));
    size_t left = link.Connected() ? outbox.WaitDelivered(flush) : outbox.Outstanding();
    outbox.Stop();
    if (left > 0)
        Log("%zu message(s) not acknowledged yet stay in %s and go to the broker at the next start",
            left, config.mqtt.outboxFile.c_str());
    link.Disconnect();
    UnregisterWorkers();
    workers.clear();
    Log("stopped");
    return 0;
}

}  // namespace zarn::gateway
