#include "gateway/MqttLink.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <unordered_set>

#include "gateway/Log.h"

namespace zarn::gateway {
namespace {

// Paho gives a send's callbacks one context pointer; the message's id rides
// in it and the link is found here (one link per process).
std::atomic<MqttLink*> g_link{nullptr};

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A message missing from Paho's pending list this long without an
// acknowledgement was dropped (the wait covers an acknowledgement whose
// callback is still on its way).
constexpr int64_t kDropSettleMs = 2000;
constexpr int64_t kDropLogEveryMs = 5000;

void MakeDirectories(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create the persistence directory " + part + ": " +
                                     std::strerror(errno));
    }
}

std::string PahoUri(const std::string& broker) {
    // Paho knows tcp:// and ssl://; mqtt:// and mqtts:// are common spellings.
    if (broker.rfind("mqtt://", 0) == 0) return "tcp://" + broker.substr(7);
    if (broker.rfind("mqtts://", 0) == 0) return "ssl://" + broker.substr(8);
    return broker;
}

}  // namespace

MqttLink::MqttLink(const MqttConfig& config, const std::string& willTopic,
                   const std::string& willPayload, Handlers handlers)
    : config_(config),
      willTopic_(willTopic),
      willPayload_(willPayload),
      handlers_(std::move(handlers)) {
    MqttLink* expected = nullptr;
    if (!g_link.compare_exchange_strong(expected, this))
        throw std::runtime_error("only one broker link per process");
    try {
        MakeDirectories(config_.persistenceDir);
        MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
        create.sendWhileDisconnected = 1;
        create.allowDisconnectedSendAtAnyTime = 1;
        create.maxBufferedMessages = config_.maxBuffered;
        create.deleteOldestMessages = 1;
        create.restoreMessages = 1;
        create.persistQoS0 = 0;
        create.MQTTVersion = MQTTVERSION_3_1_1;
        int rc =
            MQTTAsync_createWithOptions(&client_, PahoUri(config_.broker).c_str(),
                                        config_.clientId.c_str(), MQTTCLIENT_PERSISTENCE_DEFAULT,
                                        const_cast<char*>(config_.persistenceDir.c_str()), &create);
        if (rc != MQTTASYNC_SUCCESS)
            throw std::runtime_error("cannot create the MQTT client for " + config_.broker +
                                     " (Paho error " + std::to_string(rc) +
                                     "; is the persistence directory writable?)");
        MQTTAsync_setCallbacks(client_, this, OnConnectionLost, OnMessage, nullptr);
        MQTTAsync_setConnected(client_, this, OnConnected);
        MQTTAsync_token* tokens = nullptr;
        if (MQTTAsync_getPendingTokens(client_, &tokens) == MQTTASYNC_SUCCESS && tokens) {
            int n = 0;
            while (tokens[n] != -1) ++n;
            MQTTAsync_free(tokens);
            if (n > 0)
                Log("%d message(s) restored from the persistence directory %s; they go to the "
                    "broker first",
                    n, config_.persistenceDir.c_str());
        }
    } catch (...) {
        if (client_) MQTTAsync_destroy(&client_);
        g_link = nullptr;
        throw;
    }
}

MqttLink::~MqttLink() {
    LogDrops(true);
    // Destroying the client fails the messages it still holds; they stay in
    // the persistence directory for the next start, so they are not drops,
    // and their owners may be gone already.
    destroying_ = true;
    if (client_) MQTTAsync_destroy(&client_);
    g_link = nullptr;
}

void MqttLink::Start() {
    Connect();
}

void MqttLink::Connect() {
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = config_.keepAliveSeconds;
    // A kept session lets the broker and Paho finish QoS 1 deliveries that
    // were in flight when the connection broke.
    options.cleansession = 0;
    options.automaticReconnect = 1;
    options.minRetryInterval = config_.reconnectMinSeconds;
    options.maxRetryInterval = std::max(config_.reconnectMinSeconds, config_.reconnectMaxSeconds);
    options.connectTimeout = 10;
    options.onFailure = OnConnectFailure;
    options.context = this;
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = willTopic_.c_str();
    will.message = willPayload_.c_str();
    will.retained = 1;
    will.qos = 1;
    options.will = &will;
    if (!config_.username.empty()) options.username = config_.username.c_str();
    if (!config_.password.empty()) options.password = config_.password.c_str();
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (config_.tls.enabled) {
        const TlsConfig& t = config_.tls;
        if (!t.caFile.empty()) ssl.trustStore = t.caFile.c_str();
        if (!t.certFile.empty()) ssl.keyStore = t.certFile.c_str();
        if (!t.keyFile.empty()) ssl.privateKey = t.keyFile.c_str();
        if (!t.keyPassword.empty()) ssl.privateKeyPassword = t.keyPassword.c_str();
        ssl.enableServerCertAuth = t.verify ? 1 : 0;
        ssl.verify = t.verify ? 1 : 0;
        options.ssl = &ssl;
    }
    connecting_ = true;
    int rc = MQTTAsync_connect(client_, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        connecting_ = false;
        Log("broker %s: connect could not start (Paho error %d)", config_.broker.c_str(), rc);
        nextConnectMs_ = SteadyMs() + 1000 * config_.reconnectMinSeconds;
    }
}

void MqttLink::Tick() {
    // Paho retries by itself only after a first success.
    if (!everConnected_ && !connecting_ && SteadyMs() >= nextConnectMs_) Connect();
    FindDropped(false);
    LogDrops(false);
}

void MqttLink::OnConnected(void* context, char* /*cause*/) {
    auto* self = static_cast<MqttLink*>(context);
    self->connected_ = true;
    self->everConnected_ = true;
    self->connecting_ = false;
    self->connectFailures_ = 0;
    Log("broker %s: connected as %s", self->config_.broker.c_str(), self->config_.clientId.c_str());
    if (self->handlers_.connected) self->handlers_.connected();
}

void MqttLink::OnConnectFailure(void* context, MQTTAsync_failureData* data) {
    auto* self = static_cast<MqttLink*>(context);
    const char* why = data && data->message ? data->message : "no answer";
    int code = data ? data->code : 0;
    if (self->everConnected_) {
        // Paho's own reconnect attempts: it keeps trying.
        Log("broker %s: cannot reconnect yet (%s, code %d); retrying every %d-%d s",
            self->config_.broker.c_str(), why, code, self->config_.reconnectMinSeconds,
            self->config_.reconnectMaxSeconds);
        return;
    }
    int failures = self->connectFailures_++;
    int delay = std::min(self->config_.reconnectMaxSeconds,
                         self->config_.reconnectMinSeconds << std::min(failures, 10));
    self->nextConnectMs_ = SteadyMs() + 1000 * delay;
    Log("broker %s: cannot connect (%s, code %d); trying again in %d s",
        self->config_.broker.c_str(), why, code, delay);
    self->connecting_ = false;
}

void MqttLink::OnConnectionLost(void* context, char* cause) {
    auto* self = static_cast<MqttLink*>(context);
    self->connected_ = false;
    ++self->connectionsLost_;
    Log("broker %s: connection lost (%s); messages wait in the offline buffer (at most %d) and "
        "Paho reconnects",
        self->config_.broker.c_str(), cause ? cause : "no reason given", self->config_.maxBuffered);
}

int MqttLink::OnMessage(void* context, char* topic, int topicLen, MQTTAsync_message* message) {
    auto* self = static_cast<MqttLink*>(context);
    std::string t =
        topicLen > 0 ? std::string(topic, static_cast<size_t>(topicLen)) : std::string(topic);
    std::string payload(static_cast<const char*>(message->payload),
                        static_cast<size_t>(message->payloadlen));
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    if (self->handlers_.message) self->handlers_.message(t, payload);
    return 1;
}

void MqttLink::OnSendSuccess(void* context, MQTTAsync_successData* /*data*/) {
    if (MqttLink* link = g_link.load())
        link->Complete(reinterpret_cast<uintptr_t>(context), true, nullptr);
}

void MqttLink::OnSendFailure(void* context, MQTTAsync_failureData* data) {
    if (MqttLink* link = g_link.load())
        link->Complete(reinterpret_cast<uintptr_t>(context), false,
                       data && data->message ? data->message : "the MQTT client gave up on it");
}

void MqttLink::Publish(const std::string& topic, const std::string& payload, bool retained, int qos,
                       DeliveryCounters* owner, uint32_t records) {
    uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        Pending& p = pending_[id];
        p.owner = owner;
        p.records = records;
    }
    if (owner) owner->recordsBuffered += records;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = OnSendSuccess;
    response.onFailure = OnSendFailure;
    response.context = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
    int rc = MQTTAsync_send(client_, topic.c_str(), static_cast<int>(payload.size()),
                            payload.data(), qos, retained ? 1 : 0, &response);
    if (rc != MQTTASYNC_SUCCESS) {
        Complete(id, false, ("Paho refused it, error " + std::to_string(rc)).c_str());
        return;
    }
    bool full;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it != pending_.end()) it->second.token = response.token;
        full = pending_.size() >= static_cast<size_t>(config_.maxBuffered);
    }
    if (full) FindDropped(true);
}

void MqttLink::Complete(uint64_t id, bool delivered, const char* why) {
    if (destroying_) return;
    Pending p;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        p = it->second;
        pending_.erase(it);
    }
    drained_.notify_all();
    if (p.owner) {
        p.owner->recordsBuffered -= p.records;
        if (delivered) {
            p.owner->recordsPublished += p.records;
            ++p.owner->messagesPublished;
        } else {
            p.owner->recordsDropped += p.records;
            ++p.owner->messagesDropped;
        }
    }
    if (!delivered)
        Log("message dropped%s%s (%u records): %s", p.owner ? " for reader " : "",
            p.owner ? p.owner->name.c_str() : "", p.records, why);
}

void MqttLink::FindDropped(bool force) {
    {
        std::lock_guard lock(mutex_);
        bool full = pending_.size() >= static_cast<size_t>(config_.maxBuffered);
        if (!force && !anyMissing_ && !full) return;
    }
    MQTTAsync_token* tokens = nullptr;
    if (MQTTAsync_getPendingTokens(client_, &tokens) != MQTTASYNC_SUCCESS) return;
    std::unordered_set<int> live;
    for (int i = 0; tokens && tokens[i] != -1; ++i) live.insert(tokens[i]);
    if (tokens) MQTTAsync_free(tokens);

    int64_t now = SteadyMs();
    // Per owner: messages and records found dropped in this pass.
    std::map<DeliveryCounters*, std::pair<uint64_t, uint64_t>> dropped;
    {
        std::lock_guard lock(mutex_);
        anyMissing_ = false;
        for (auto it = pending_.begin(); it != pending_.end();) {
            Pending& p = it->second;
            if (p.token == 0 || live.count(p.token)) {
                p.missingSince = 0;
                ++it;
                continue;
            }
            if (p.missingSince == 0) p.missingSince = now;
            if (now - p.missingSince < kDropSettleMs) {
                anyMissing_ = true;
                ++it;
                continue;
            }
            auto& d = dropped[p.owner];
            ++d.first;
            d.second += p.records;
            it = pending_.erase(it);
        }
    }
    if (dropped.empty()) return;
    drained_.notify_all();
    std::lock_guard lock(mutex_);
    for (auto& [owner, counts] : dropped) {
        if (owner) {
            owner->recordsBuffered -= counts.second;
            owner->recordsDropped += counts.second;
            owner->messagesDropped += counts.first;
        }
        auto& note = unlogged_[owner ? owner->name : std::string()];
        note.first += counts.first;
        note.second += counts.second;
    }
}

void MqttLink::LogDrops(bool now) {
    // One line per reader every few seconds while messages are dropped,
    // not one per message.
    std::map<std::string, std::pair<uint64_t, uint64_t>> lines;
    {
        std::lock_guard lock(mutex_);
        int64_t at = SteadyMs();
        if (unlogged_.empty() || (!now && at - lastDropLogMs_ < kDropLogEveryMs)) return;
        lastDropLogMs_ = at;
        lines.swap(unlogged_);
    }
    for (auto& [name, counts] : lines)
        Log("offline buffer full (mqtt.max_buffered = %d): dropped the oldest %llu message(s)%s%s "
            "(%llu tag records); counted in the stats",
            config_.maxBuffered, static_cast<unsigned long long>(counts.first),
            name.empty() ? "" : " of reader ", name.c_str(),
            static_cast<unsigned long long>(counts.second));
}

void MqttLink::Subscribe(const std::string& topic, int qos) {
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    int rc = MQTTAsync_subscribe(client_, topic.c_str(), qos, &response);
    if (rc != MQTTASYNC_SUCCESS) Log("cannot subscribe to %s (Paho error %d)", topic.c_str(), rc);
}

size_t MqttLink::Outstanding() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

size_t MqttLink::WaitDelivered(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            auto step =
                std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
            drained_.wait_until(lock, step, [&] { return pending_.empty(); });
            if (pending_.empty() || std::chrono::steady_clock::now() >= until)
                return pending_.size();
        }
        // Messages Paho dropped never complete: settle them meanwhile.
        FindDropped(true);
    }
}

void MqttLink::Disconnect(std::chrono::milliseconds timeout) {
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = static_cast<int>(timeout.count());
    if (connected_) MQTTAsync_disconnect(client_, &options);
    connected_ = false;
}

}  // namespace zarn::gateway
