#include "tests/gateway/BrokerFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarn::gateway::testing {

std::string GatewayPath() {
    return GATEWAY_PATH;
}
std::string SimPath() {
    return SIM_PATH;
}
std::string MosquittoPath() {
    return MOSQUITTO_PATH;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-gw-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& text, int mode) const {
    std::string path = File(name);
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
    }
    chmod(path.c_str(), static_cast<mode_t>(mode));
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Process::Process(std::vector<std::string> argv, const std::string& outFile,
                 const std::string& errFile, std::vector<std::string> env) {
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The child dies with the test, even when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
}

Process::~Process() {
    Kill();
}

bool Process::Running() {
    return Wait(0ms) == -1;
}

void Process::Signal(int sig) {
    if (pid_ > 0 && status_ == -1) kill(pid_, sig);
}

int Process::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || status_ != -1) return status_;
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

void Process::Kill() {
    if (pid_ <= 0 || status_ != -1) return;
    kill(pid_, SIGKILL);
    Wait(10s);
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(a.sin_port);
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// ---- Broker ----

Broker::Broker(const TempDir& dir, std::string prelude, std::string extra)
    : dir_(dir), prelude_(std::move(prelude)), extra_(std::move(extra)) {
    std::filesystem::create_directories(dir_.File("mosquitto-db"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        try {
            Start();
            return;
        } catch (const std::exception&) {
            if (process_) process_->Kill();
        }
    }
    throw std::runtime_error("mosquitto did not start: " + Log());
}

Broker::~Broker() {
    if (process_) process_->Kill();
}

bool Broker::Listening() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

void Broker::Start() {
    // Started as root, mosquitto would drop to its own user, which cannot
    // read or write this test's private directory: it stays who we are.
    const passwd* self = getpwuid(getuid());
    std::string user = self ? std::string("user ") + self->pw_name + "\n" : "";
    std::string config = prelude_ + user + "listener " + std::to_string(port_) +
                         " 127.0.0.1\n"
                         "allow_anonymous true\n"
                         "persistence true\n"
                         "persistence_location " +
                         dir_.File("mosquitto-db") +
                         "/\n"
                         "max_queued_messages 100000\n"
                         "log_dest stderr\n" +
                         extra_;
    std::string path = dir_.Write("mosquitto.conf", config, 0644);
    process_ = std::make_unique<Process>(std::vector<std::string>{MosquittoPath(), "-c", path},
                                         dir_.File("mosquitto.out"), dir_.File("mosquitto.log"));
    if (!WaitUntil([&] { return Listening() || !process_->Running(); }, 10s) ||
        !process_->Running())
        throw std::runtime_error("mosquitto did not come up");
}

void Broker::Stop(int sig) {
    process_->Signal(sig);
    if (process_->Wait(10s) == -1) process_->Kill();
}

std::string Broker::Log() const {
    return ReadFile(dir_.File("mosquitto.log"));
}

// ---- Sim ----

Sim::Sim(const TempDir& dir, const std::string& name, double rate, int port,
         std::vector<std::string> extra, bool numbered) {
    std::string out = dir.File(name + ".out");
    std::filesystem::remove(out);
    std::vector<std::string> argv = {SIM_PATH, "--listen", "127.0.0.1:" + std::to_string(port),
                                     "--rate", std::to_string(rate)};
    if (numbered) argv.push_back("--number-reports");
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<Process>(argv, out, dir.File(name + ".err"));
    std::string text;
    WaitUntil(
        [&] {
            text = ReadFile(out);
            return text.find('\n') != std::string::npos || !process_->Running();
        },
        10s);
    size_t colon = text.rfind(':');
    if (text.rfind("listening on", 0) != 0 || colon == std::string::npos)
        throw std::runtime_error("simulator did not start: " + text +
                                 ReadFile(dir.File(name + ".err")));
    port_ = std::atoi(text.c_str() + colon + 1);
}

// ---- Subscriber ----

Subscriber::Subscriber(const std::string& uri, const std::string& clientId,
                       const std::string& topic, bool cleanSession, int protocol)
    : topic_(topic) {
    mosquitto_lib_init();
    size_t colon = uri.rfind(':');
    size_t scheme = uri.find("://");
    std::string host = uri.substr(scheme + 3, colon - scheme - 3);
    int port = std::atoi(uri.c_str() + colon + 1);
    client_ = mosquitto_new(clientId.c_str(), cleanSession, this);
    if (!client_) throw std::runtime_error("cannot create the subscriber");
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION,
                         protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, OnConnected);
    mosquitto_disconnect_callback_set(client_, OnLost);
    mosquitto_message_callback_set(client_, OnMessage);
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* context, int, int, const int*) {
        static_cast<Subscriber*>(context)->subscribed_ = true;
    });
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    if (protocol == 5) {
        mosquitto_property* props = nullptr;
        mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 3600);
        mosquitto_connect_bind_v5(client_, host.c_str(), port, 10, nullptr, props);
        mosquitto_property_free_all(&props);
    } else {
        mosquitto_connect(client_, host.c_str(), port, 10);
    }
    mosquitto_loop_start(client_);
    if (!WaitUntil([&] { return subscribed_.load(); }, 10s))
        throw std::runtime_error("subscriber did not connect and subscribe to " + uri +
                                 " within 10 s");
}

Subscriber::~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void Subscriber::OnConnected(mosquitto*, void* context, int rc) {
    auto* self = static_cast<Subscriber*>(context);
    if (rc != 0) return;
    ++self->connects_;
    // Subscribed again at every connect: a broker that lost its state (killed
    // before it saved) has forgotten the subscription.
    mosquitto_subscribe(self->client_, nullptr, self->topic_.c_str(), 1);
    self->connected_ = true;
}

void Subscriber::OnLost(mosquitto*, void* context, int) {
    static_cast<Subscriber*>(context)->connected_ = false;
}

bool Subscriber::Connected() const {
    return connected_;
}

void Subscriber::OnMessage(mosquitto*, void* context, const mosquitto_message* m) {
    auto* self = static_cast<Subscriber*>(context);
    Message msg;
    msg.receivedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    msg.topic = m->topic;
    if (m->payloadlen > 0)
        msg.payload.assign(static_cast<const char*>(m->payload),
                           static_cast<size_t>(m->payloadlen));
    msg.retained = m->retain;
    {
        std::lock_guard lock(self->mutex_);
        self->messages_.push_back(std::move(msg));
    }
    self->changed_.notify_all();
}

std::vector<Message> Subscriber::Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<Message> Subscriber::On(const std::string& topic) {
    std::vector<Message> out;
    for (Message& m : Messages())
        if (m.topic == topic) out.push_back(std::move(m));
    return out;
}

size_t Subscriber::Count() {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

bool Subscriber::WaitFor(const std::function<bool(const Message&)>& match,
                         std::chrono::milliseconds timeout, size_t from) {
    std::unique_lock lock(mutex_);
    size_t checked = from;
    return changed_.wait_for(lock, timeout, [&] {
        for (; checked < messages_.size(); ++checked)
            if (match(messages_[checked])) return true;
        return false;
    });
}

void Subscriber::Publish(const std::string& topic, const std::string& payload, int expiryS) {
    mosquitto_property* props = nullptr;
    if (expiryS > 0)
        mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                     static_cast<uint32_t>(expiryS));
    mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                         payload.data(), 1, false, props);
    mosquitto_property_free_all(&props);
}

// ---- GatewayProcess ----

GatewayProcess::GatewayProcess(const TempDir& dir, const std::string& config,
                               std::vector<std::string> env, const std::string& name)
    : errFile_(dir.File(name + ".log")) {
    std::string path = dir.Write(name + ".toml", config, 0600);
    process_ = std::make_unique<Process>(std::vector<std::string>{GatewayPath(), "--config", path},
                                         dir.File(name + ".out"), errFile_, std::move(env));
}

GatewayProcess::~GatewayProcess() {
    process_->Kill();
}

std::string GatewayProcess::Log() const {
    return ReadFile(errFile_);
}

int GatewayProcess::Terminate(std::chrono::milliseconds timeout) {
    process_->Signal(SIGTERM);
    return process_->Wait(timeout);
}

// ---- checks ----

uint32_t SimSequence(const std::string& epc) {
    if (epc.size() < 8) return 0xFFFFFFFF;
    return static_cast<uint32_t>(std::stoul(epc.substr(epc.size() - 8), nullptr, 16));
}

StreamCheck CheckStream(const std::vector<uint32_t>& sequence) {
    StreamCheck c;
    std::set<uint32_t> seen;
    int64_t expected = 0;
    for (uint32_t s : sequence) {
        ++c.records;
        if (!seen.insert(s).second) {
            ++c.duplicates;
            continue;
        }
        if (static_cast<int64_t>(s) != expected) ++c.outOfOrder;
        expected = static_cast<int64_t>(s) + 1;
        c.highest = std::max(c.highest, s);
    }
    c.distinct = seen.size();
    if (!seen.empty()) c.gaps = static_cast<size_t>(c.highest) + 1 - seen.size();
    return c;
}

std::string StreamCheck::Describe() const {
    return std::to_string(records) + " records, " + std::to_string(distinct) + " distinct, " +
           std::to_string(duplicates) + " duplicates, " + std::to_string(gaps) + " gaps, " +
           std::to_string(outOfOrder) + " out of order, highest " + std::to_string(highest);
}

std::vector<Json> Records(const std::vector<Message>& messages, const std::string& tagsTopic,
                          int64_t run) {
    std::vector<Json> out;
    for (const Message& m : messages) {
        if (m.topic != tagsTopic) continue;
        Json batch = Json::parse(m.payload);
        if (batch.value("mode", "reads") != "reads") continue;  // a unique summary
        if (run >= 0 && batch["run"].get<int64_t>() != run) continue;
        for (Json& r : batch["records"]) {
            r["run"] = batch["run"];
            out.push_back(std::move(r));
        }
    }
    return out;
}

}  // namespace zarn::gateway::testing
