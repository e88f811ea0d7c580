#include "gateway/MqttLink.h"

#include <mqtt_protocol.h>

#include <cstring>
#include <stdexcept>

#include "gateway/Log.h"

namespace zarn::gateway {
namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The TLS key's password, for OpenSSL's callback (one link per process).
std::string g_keyPassword;

int KeyPassword(char* buf, int size, int /*rwflag*/, void* /*userdata*/) {
    if (size <= 0) return 0;
    size_t n = std::min(g_keyPassword.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, g_keyPassword.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

// Errors after which the message can never go as it is.
bool Permanent(int rc) {
    switch (rc) {
        case MOSQ_ERR_INVAL:
        case MOSQ_ERR_PAYLOAD_SIZE:
        case MOSQ_ERR_OVERSIZE_PACKET:
        case MOSQ_ERR_MALFORMED_UTF8:
        case MOSQ_ERR_QOS_NOT_SUPPORTED:
        case MOSQ_ERR_NOT_SUPPORTED: return true;
        default: return false;
    }
}

struct LibInit {
    LibInit() { mosquitto_lib_init(); }
};

}  // namespace

MqttLink::MqttLink(const MqttConfig& config, const std::string& willTopic,
                   const std::string& willPayload, Handlers handlers)
    : config_(config),
      willTopic_(willTopic),
      willPayload_(willPayload),
      handlers_(std::move(handlers)) {
    static LibInit init;
    // tcp://HOST:PORT, ssl://HOST:PORT (mqtt:// and mqtts:// alike).
    std::string uri = config_.broker;
    size_t scheme = uri.find("://");
    std::string rest = scheme == std::string::npos ? uri : uri.substr(scheme + 3);
    bool tls = config_.tls.enabled;
    port_ = tls ? 8883 : 1883;
    if (!rest.empty() && rest.front() == '[') {
        // [IPv6]:PORT
        size_t close = rest.find(']');
        if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            port_ = std::atoi(rest.c_str() + close + 2);
        rest = close == std::string::npos ? std::string() : rest.substr(1, close - 1);
    } else if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
        port_ = std::atoi(rest.c_str() + colon + 1);
        rest = rest.substr(0, colon);
    }
    host_ = rest;
    if (host_.empty() || port_ <= 0 || port_ > 65535)
        throw std::runtime_error("cannot read the broker address " + config_.broker);

    // A kept session: the broker keeps the gateway's subscription and the
    // commands sent to it while it is away.
    client_ = mosquitto_new(config_.clientId.c_str(), false, this);
    if (!client_) throw std::runtime_error("cannot create the MQTT client");
    auto fail = [&](const char* what, int rc) {
        std::string text = std::string(what) + ": " + mosquitto_strerror(rc);
        mosquitto_destroy(client_);
        client_ = nullptr;
        throw std::runtime_error(text);
    };
    int rc = mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION,
                                  config_.protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    if (rc != MOSQ_ERR_SUCCESS) fail("cannot set the MQTT protocol version", rc);
    // The outbox bounds what is handed over per reader; the client sends
    // all of it at once.
    mosquitto_max_inflight_messages_set(client_, 0);
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    rc = mosquitto_will_set(client_, willTopic_.c_str(), static_cast<int>(willPayload_.size()),
                            willPayload_.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) fail("cannot set the last will", rc);
    if (!config_.username.empty()) {
        rc = mosquitto_username_pw_set(
            client_, config_.username.c_str(),
            config_.password.empty() ? nullptr : config_.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) fail("cannot set the user name", rc);
    }
    if (tls) {
        const TlsConfig& t = config_.tls;
        g_keyPassword = t.keyPassword;
        // Without a CA file the system's trusted certificates decide.
        rc = mosquitto_tls_set(client_, t.caFile.empty() ? nullptr : t.caFile.c_str(),
                               t.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                               t.certFile.empty() ? nullptr : t.certFile.c_str(),
                               t.keyFile.empty() ? nullptr : t.keyFile.c_str(),
                               t.keyPassword.empty() ? nullptr : KeyPassword);
        if (rc != MOSQ_ERR_SUCCESS) fail("cannot use the TLS files", rc);
        if (!t.verify) {
            mosquitto_tls_opts_set(client_, 0, nullptr, nullptr);  // SSL_VERIFY_NONE
            mosquitto_tls_insecure_set(client_, true);
        }
    }
    mosquitto_reconnect_delay_set(
        client_, static_cast<unsigned>(config_.reconnectMinSeconds),
        static_cast<unsigned>(std::max(config_.reconnectMinSeconds, config_.reconnectMaxSeconds)),
        true);
    mosquitto_connect_v5_callback_set(client_, OnConnect);
    mosquitto_disconnect_v5_callback_set(client_, OnDisconnect);
    mosquitto_publish_v5_callback_set(client_, OnPublish);
    mosquitto_message_v5_callback_set(client_, OnMessage);
    mosquitto_subscribe_v5_callback_set(client_, OnSubscribe);
}

MqttLink::~MqttLink() {
    Disconnect();
    if (client_) mosquitto_destroy(client_);
}

void MqttLink::Start() {
    downSinceMs_ = SteadyMs();
    int rc;
    if (config_.protocol == 5) {
        // A session that outlives the connection (by a day), as 3.1.1's
        // kept session does.
        mosquitto_property* props = nullptr;
        mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 86400);
        rc = mosquitto_connect_bind_v5(client_, host_.c_str(), port_, config_.keepAliveSeconds,
                                       nullptr, props);
        mosquitto_property_free_all(&props);
    } else {
        rc = mosquitto_connect_async(client_, host_.c_str(), port_, config_.keepAliveSeconds);
    }
    if (rc != MOSQ_ERR_SUCCESS)
        Log("broker %s: cannot connect yet (%s); retrying every %d-%d s", config_.broker.c_str(),
            rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc),
            config_.reconnectMinSeconds, config_.reconnectMaxSeconds);
    // The network thread reconnects by itself, also after a first failure.
    rc = mosquitto_loop_start(client_);
    if (rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string("cannot start the MQTT client's thread: ") +
                                 mosquitto_strerror(rc));
    started_ = true;
}

void MqttLink::Tick() {
    if (connected_) {
        // No subscription (or no answer to it): ready a moment after the connect.
        if (!ready_ && SteadyMs() - connectedAtMs_.load() > 2000) Ready();
        return;
    }
    int64_t now = SteadyMs();
    int64_t since = downSinceMs_.load();
    if (now - since < 5000 || now - lastDownLogMs_ < 30000) return;
    lastDownLogMs_ = now;
    Log("broker %s: not connected for %lld s%s; retrying every %d-%d s", config_.broker.c_str(),
        static_cast<long long>((now - since) / 1000),
        lastRefusal_
            ? (std::string(" (refused: ") + mosquitto_reason_string(lastRefusal_) + ")").c_str()
            : "",
        config_.reconnectMinSeconds, config_.reconnectMaxSeconds);
}

void MqttLink::OnConnect(mosquitto*, void* context, int rc, int /*flags*/,
                         const mosquitto_property*) {
    auto* self = static_cast<MqttLink*>(context);
    if (rc != 0) {
        // Refused by the broker (bad password, not authorised ...).
        self->lastRefusal_ = rc;
        Log("broker %s: cannot connect: the broker refused (%s)", self->config_.broker.c_str(),
            self->config_.protocol == 5 ? mosquitto_reason_string(rc)
                                        : mosquitto_connack_string(rc));
        return;
    }
    self->lastRefusal_ = 0;
    self->connected_ = true;
    self->everConnected_ = true;
    self->ready_ = false;
    self->connectedAtMs_ = SteadyMs();
    Log("broker %s: connected as %s", self->config_.broker.c_str(), self->config_.clientId.c_str());
    if (self->handlers_.connected) self->handlers_.connected();
    // The client sends again what was unacknowledged only after this
    // callback returns; what the outbox hands over next must queue behind
    // it, or a reader's messages would leave out of order. The answer to
    // the subscription comes after those.
    int mid = -1;
    for (const std::string& topic : self->subscriptions_) {
        int rc = mosquitto_subscribe(self->client_, &mid, topic.c_str(), 1);
        if (rc != MOSQ_ERR_SUCCESS)
            Log("cannot subscribe to %s (%s)", topic.c_str(), mosquitto_strerror(rc));
    }
    self->readyMid_ = mid;
    if (self->subscriptions_.empty()) self->Ready();
}

void MqttLink::OnSubscribe(mosquitto*, void* context, int mid, int, const int*,
                           const mosquitto_property*) {
    auto* self = static_cast<MqttLink*>(context);
    if (mid == self->readyMid_.load()) self->Ready();
}

void MqttLink::Ready() {
    if (ready_.exchange(true) || !connected_) return;
    if (handlers_.state) handlers_.state(true);
}

void MqttLink::OnDisconnect(mosquitto*, void* context, int rc, const mosquitto_property*) {
    auto* self = static_cast<MqttLink*>(context);
    bool was = self->connected_.exchange(false);
    self->ready_ = false;
    if (!was) return;
    self->downSinceMs_ = SteadyMs();
    if (rc == 0) return;  // our own disconnect
    ++self->connectionsLost_;
    if (self->handlers_.state) self->handlers_.state(false);
    Log("broker %s: connection lost (%s); messages wait in the outbox and the client reconnects",
        self->config_.broker.c_str(), mosquitto_strerror(rc));
}

void MqttLink::OnPublish(mosquitto*, void* context, int mid, int reason,
                         const mosquitto_property*) {
    auto* self = static_cast<MqttLink*>(context);
    // MQTT 5 reason codes from 0x80 are refusals; 0x10 is "no subscribers"
    // (delivered, nobody listens).
    if (self->handlers_.acknowledged) self->handlers_.acknowledged(mid, reason < 0x80);
}

void MqttLink::OnMessage(mosquitto*, void* context, const mosquitto_message* message,
                         const mosquitto_property* props) {
    auto* self = static_cast<MqttLink*>(context);
    if (!self->handlers_.message) return;
    uint32_t expiry = 0;
    int64_t expiryS = -1;
    if (props &&
        mosquitto_property_read_int32(props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry, false))
        expiryS = expiry;
    std::string payload;
    if (message->payloadlen > 0)
        payload.assign(static_cast<const char*>(message->payload),
                       static_cast<size_t>(message->payloadlen));
    self->handlers_.message(message->topic, payload, expiryS);
}

MqttLink::Handed MqttLink::Publish(const std::string& topic, const std::string& payload, int qos,
                                   bool retained) {
    Handed h;
    h.error = mosquitto_publish(client_, &h.mid, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), qos, retained);
    // With QoS 1 or 2 "not connected" still means taken: the client queued
    // the message and sends it after it reconnects (the connection can end
    // between our last look at it and this call). Sent again by us, it
    // would reach the broker twice; dropped by us past the outbox's bound,
    // it would arrive all the same while counted as lost.
    if (h.error == MOSQ_ERR_NO_CONN && qos > 0) h.error = MOSQ_ERR_SUCCESS;
    if (h.error != MOSQ_ERR_SUCCESS) {
        h.permanent = Permanent(h.error);
        h.text = mosquitto_strerror(h.error);
    }
    return h;
}

void MqttLink::Disconnect() {
    if (!started_) return;
    started_ = false;
    mosquitto_disconnect(client_);
    // The thread ends once the disconnect is out, or at once when there is
    // no connection (the disconnect wakes it from a reconnect delay).
    mosquitto_loop_stop(client_, false);
    connected_ = false;
}

}  // namespace zarn::gateway
