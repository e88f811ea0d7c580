// The gateway's one connection to the broker, over the Paho asynchronous
// client. Paho holds every message until the broker acknowledges it: in a
// bounded buffer while the broker is away, persisted to files so a restart
// (even after SIGKILL) sends what was left. When the buffer is full Paho
// drops the oldest message without telling; this class notices (a message
// that leaves Paho's pending list without an acknowledgement) and counts it
// per owner, with a log line, so nothing is lost silently.
#pragma once

#include <MQTTAsync.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "gateway/Config.h"

namespace zarn::gateway {

// Delivery counters of one publisher (a reader); updated by the link.
struct DeliveryCounters {
    std::string name;
    std::atomic<uint64_t> recordsPublished{0};
    std::atomic<uint64_t> recordsBuffered{0};
    std::atomic<uint64_t> recordsDropped{0};
    std::atomic<uint64_t> messagesPublished{0};
    std::atomic<uint64_t> messagesDropped{0};
};

class MqttLink {
public:
    struct Handlers {
        std::function<void()> connected;  // after every (re)connect, on Paho's thread
        std::function<void(const std::string& topic, const std::string& payload)> message;
    };

    // Creates the client and restores what the persistence directory holds.
    // `will` is published by the broker if the gateway vanishes. Throws
    // std::runtime_error when the client cannot be created.
    MqttLink(const MqttConfig& config, const std::string& willTopic, const std::string& willPayload,
             Handlers handlers);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Starts connecting; Paho reconnects by itself once connected.
    void Start();

    // Called about once a second: retries a first connection that failed,
    // and settles which messages Paho dropped.
    void Tick();

    // Queues a message. `owner` (may be null) is credited with `records` on
    // acknowledgement or charged on a drop. Never blocks on the network.
    void Publish(const std::string& topic, const std::string& payload, bool retained, int qos,
                 DeliveryCounters* owner, uint32_t records);

    void Subscribe(const std::string& topic, int qos);

    bool Connected() const { return connected_.load(); }
    uint64_t ConnectionsLost() const { return connectionsLost_.load(); }
    size_t Outstanding();

    // Waits until every message is acknowledged or `timeout` passes;
    // returns the number still outstanding.
    size_t WaitDelivered(std::chrono::milliseconds timeout);

    // Clean disconnect (no last will). Messages not acknowledged stay persisted.
    void Disconnect(std::chrono::milliseconds timeout);

private:
    struct Pending {
        DeliveryCounters* owner = nullptr;
        uint32_t records = 0;
        int token = 0;             // 0 until the send call returned
        int64_t missingSince = 0;  // steady ms when first seen missing from Paho's list
    };

    void Connect();
    void Complete(uint64_t id, bool delivered, const char* why);
    void FindDropped(bool force);
    void LogDrops(bool now);

    static void OnConnected(void* context, char* cause);
    static void OnConnectionLost(void* context, char* cause);
    static int OnMessage(void* context, char* topic, int topicLen, MQTTAsync_message* message);
    static void OnConnectFailure(void* context, MQTTAsync_failureData* data);
    static void OnSendSuccess(void* context, MQTTAsync_successData* data);
    static void OnSendFailure(void* context, MQTTAsync_failureData* data);

    MqttConfig config_;
    std::string willTopic_, willPayload_;
    Handlers handlers_;
    MQTTAsync client_ = nullptr;

    std::atomic<bool> connected_{false};
    std::atomic<bool> destroying_{false};
    std::atomic<bool> everConnected_{false};
    std::atomic<bool> connecting_{false};
    std::atomic<uint64_t> connectionsLost_{0};
    std::atomic<int64_t> nextConnectMs_{0};  // steady clock
    std::atomic<int> connectFailures_{0};

    std::mutex mutex_;
    std::condition_variable drained_;
    uint64_t nextId_ = 1;
    std::unordered_map<uint64_t, Pending> pending_;
    bool anyMissing_ = false;
    // Drops not yet logged, per reader ("" for the gateway's own messages).
    std::map<std::string, std::pair<uint64_t, uint64_t>> unlogged_;
    int64_t lastDropLogMs_ = 0;
};

}  // namespace zarn::gateway
