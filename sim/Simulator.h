// The reader simulator: a UHF reader in software behind the same frame
// protocol, for tests, benchmarks and the demo. One Simulator is one
// reader: every client (TCP connection, pty, in-process HID device) sees the
// same device state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zarn::sim {

// Status codes the simulator answers with (0 = accepted), in data byte 0 of
// the replies to commands (set clock, set power, read, stop, write, lock) and
// of the reply to a request it does not know. zarn-reader-sim --help lists
// them with the device's other conventions: antennas 1-24, power 0-33;
// EPC memory reads addressed in 16-bit words (length 0 = to the end of the
// bank); write bank 0 reserved, 1 EPC, 2 TID, 3 user; lock area 0 reserved,
// 1 EPC, 2 TID, 3 user; lock action 0 unlock, 1 lock, 2 permanent lock,
// 3 (reserved bank only) lock and read-lock.
enum Status : uint8_t {
    kOk = 0,
    kNoTag = 1,          // no tag seen on the antennas / selected by the match
    kWrongPassword = 2,  // access password does not match
    kLocked = 3,         // the memory bank is locked against this operation
    kOutOfRange = 4,     // address, length, antenna or power out of range
    kBadRequest = 5,     // malformed data for a known request
    kBusy = 6,           // an inventory is running and the request needs it stopped
};

// EPC Gen2 tag: memory in 16-bit words, stored as bytes (big-endian words).
struct Gen2Tag {
    std::vector<uint8_t> reserved;  // kill password (2 words), access password (2 words)
    std::vector<uint8_t> epcBank;   // CRC word, PC word, EPC words
    std::vector<uint8_t> tid;
    std::vector<uint8_t> user;
    // Lock state per bank index 0 reserved, 1 EPC, 2 TID, 3 user:
    // 0 open, 1 locked (writes need the access password), 2 permanently locked.
    uint8_t lock[4] = {0, 0, 0, 0};
    bool reservedReadLocked = false;  // reads of the reserved bank need the password
    uint32_t antennas = 0x1;          // bit n-1: seen by antenna n
    uint8_t rssi = 200;               // reported in parameter 0x01

    std::vector<uint8_t> Epc() const;  // the EPC words as the PC word sizes them
};

// ISO 18000-6B tag.
struct Iso6BTag {
    uint8_t uid[8] = {};
    std::vector<uint8_t> user;
    uint32_t antennas = 0x1;
};

struct Identity {
    uint8_t version[4] = {0, 1, 2, 3};
    std::string model = "ZR-SIM-4";  // sent cut to what one reply holds: 1014 characters
    uint8_t baseband[4] = {0, 0, 3, 7};
    uint8_t mac[6] = {0x02, 0x5A, 0x52, 0x00, 0x00, 0x01};
    std::string serial = "ZRSIM0000001";
};

struct Faults {
    double dropReplies = 0;  // share of replies not sent (0..1)
    double corruptCrc = 0;   // share of frames sent with a broken CRC
    double garbage = 0;      // share of frames preceded by random garbage bytes (no 0xAA)
    // Share of frames preceded by stray bytes that start with the header
    // byte 0xAA, one of: a lone AA; AA 00; AA FF FF; AA 12 00 and a long
    // length (256-1024), a report header whose data never comes; a noise
    // byte, then a whole short frame with a wrong CRC. A receiver that
    // resynchronises soundly still takes the frame behind them.
    double strayHeaders = 0;
    bool fragment = false;      // write frames in small random pieces
    int delayMs = 0;            // delay before each reply
    bool silent = false;        // answer nothing at all
    double dropConnection = 0;  // share of requests after which the link is dropped
};

struct Options {
    uint64_t seed = 1;
    int tagCount = 20;         // generated Gen2 tags (ignored when tagFile is set)
    int tag6BCount = 2;        // generated 6B tags
    std::string tagFile;       // tags loaded from a file (format in the simulator's --help)
    double rate = 1000;        // continuous reports per second; 0 = as fast as the link takes them
    int keepAliveSeconds = 5;  // 0 = off
    uint32_t connectedAntennas = 0xF;  // antennas 1-4
    int defaultPower = 30;
    // EPC of each report carries a per-client sequence number: its last 4
    // EPC bytes (all of a shorter EPC) hold a big-endian counter that starts
    // at 0 for each connection and counts every EPC report sent on it.
    bool numberReports = false;
    Identity identity;
    Faults faults;
    bool verbose = false;  // log each request and reply as one readable line (stderr)
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator();  // stops every transport and thread

    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // TCP server; port 0 picks a free port. Returns the bound port, -1 on failure.
    int ListenTcp(const std::string& address = "127.0.0.1", int port = 0);
    // "127.0.0.1:PORT" of the listening socket ("" when not listening).
    std::string TcpConnectString() const;

    // A pseudo-terminal served as a serial reader; returns the device path
    // to open ("" on failure).
    std::string OpenPty();

    // In-process byte link (used by the HID device and by tests): bytes the
    // library sends go to Input(); the reader's bytes reach `output`.
    class Link {
    public:
        virtual ~Link() = default;
        virtual void Input(const uint8_t* bytes, size_t count) = 0;
    };
    std::shared_ptr<Link> Attach(std::function<void(const uint8_t*, size_t)> output);

    void Stop();

    // Every complete request frame received (whatever its CRC), in order.
    std::vector<std::vector<uint8_t>> ReceivedFrames() const;
    void ClearReceivedFrames();
    // Keep-alive answers that did not echo the counter.
    int BadKeepAliveAnswers() const;
    int KeepAliveAnswers() const;

    // Device state, under the device lock.
    void WithDevice(const std::function<void(struct DeviceState&)>& body);
    void SetFaults(const Faults& faults);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The device state a test can read and change.
struct DeviceState {
    Identity identity;
    uint32_t clockSeconds = 0;  // set by the set-clock request; runs on
    uint32_t clockMicros = 0;
    uint32_t connectedAntennas = 0xF;
    int power[24] = {};
    std::vector<Gen2Tag> tags;
    std::vector<Iso6BTag> tags6B;
};

}  // namespace zarn::sim
