// The gateway's one connection to the broker, over libmosquitto's client
// (MQTT 3.1.1 or 5, TLS, user name and password, last will). Its network
// thread connects, reconnects with back-off and calls back; everything that
// must survive (what waits for an acknowledgement) lives in the outbox, so
// this class only hands messages over and reports acknowledgements.
//
// What the client was handed and the broker did not acknowledge before a
// disconnect, the client sends again after reconnecting (QoS 1: the broker
// may see it twice, never not at all).
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/Config.h"

namespace zarn::gateway {

class MqttLink {
public:
    struct Handlers {
        // After every (re)connect, on the client's thread.
        std::function<void()> connected;
        std::function<void(bool up)> state;
        // A message on a subscribed topic; `expiryS` is the message expiry
        // interval left (MQTT 5), -1 when the message has none.
        std::function<void(const std::string& topic, const std::string& payload, int64_t expiryS)>
            message;
        // The broker acknowledged (`ok`) or refused a message handed over.
        std::function<void(int mid, bool ok)> acknowledged;
    };

    // Creates the client. Throws std::runtime_error when it cannot.
    MqttLink(const MqttConfig& config, const std::string& willTopic, const std::string& willPayload,
             Handlers handlers);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Starts the network thread; it connects and keeps reconnecting.
    void Start();
    // About once a second: logs a broker that stays unreachable.
    void Tick();

    // Handed over (error 0): the client sends it, now or after it
    // reconnects, and `acknowledged` reports its mid.
    struct Handed {
        int mid = 0;
        int error = 0;  // 0 or the client's error code
        bool permanent = false;
        std::string text;
    };
    Handed Publish(const std::string& topic, const std::string& payload, int qos, bool retained);
    // Subscribed at every connect (QoS 1), before anything new is sent.
    void SubscribeOnConnect(const std::string& topic) { subscriptions_.push_back(topic); }

    bool Connected() const { return connected_.load(); }
    uint64_t ConnectionsLost() const { return connectionsLost_.load(); }

    // Clean disconnect (no last will); ends the network thread.
    void Disconnect();

private:
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
    static void OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*);
    static void OnPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property* props);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                            const mosquitto_property*);
    void Ready();

    MqttConfig config_;
    std::string host_;
    int port_ = 1883;
    std::string willTopic_, willPayload_;
    Handlers handlers_;
    mosquitto* client_ = nullptr;
    bool started_ = false;

    std::atomic<bool> connected_{false};
    std::atomic<bool> everConnected_{false};
    std::atomic<uint64_t> connectionsLost_{0};
    std::atomic<int64_t> downSinceMs_{0};
    int64_t lastDownLogMs_ = 0;  // Tick only
    std::atomic<int> lastRefusal_{0};
    std::vector<std::string> subscriptions_;
    // After a connect, new messages wait until the client has queued again
    // what it had sent before (it does so right after the connect callback):
    // the acknowledgement of our subscription comes after that.
    std::atomic<int> readyMid_{-1};
    std::atomic<bool> ready_{false};
    std::atomic<int64_t> connectedAtMs_{0};
};

}  // namespace zarn::gateway
