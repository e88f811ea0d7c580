// The outbox's file: one SQLite table in WAL mode, written by one thread.
// A row is one MQTT message that the broker has not acknowledged yet; its
// primary key gives the order messages were made in, which is the order
// they leave in. Nothing else is indexed: the gateway keeps what it needs
// to schedule in memory and reads a payload back only when it sends it.
//
// Durability: with WAL and synchronous=NORMAL a commit survives the
// process being killed (the write is in the file before the call returns);
// a power cut may lose the last commits before a checkpoint. That is the
// trade chosen for a process that commits hundreds of times a second.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zarn::gateway {

// A row without its payload (what the schedule needs).
struct StoredMessage {
    int64_t id = 0;
    std::string stream;  // reader id; "" for the gateway's own messages
    std::string topic;
    int qos = 1;
    bool retained = false;
    int64_t run = 0;  // the gateway start that made it
    uint64_t firstSeq = 0, lastSeq = 0;
    uint32_t records = 0;
    size_t bytes = 0;  // payload length
};

class OutboxError : public std::runtime_error {
public:
    OutboxError(const std::string& what, bool diskFull)
        : std::runtime_error(what), diskFull(diskFull) {}
    bool diskFull;  // no space (or quota): worth trying again later
};

class OutboxStore {
public:
    // Opens (creating) the file. Throws OutboxError when it cannot be used.
    explicit OutboxStore(const std::string& path);
    ~OutboxStore();
    OutboxStore(const OutboxStore&) = delete;
    OutboxStore& operator=(const OutboxStore&) = delete;

    // Every row in order, without payloads.
    std::vector<StoredMessage> LoadAll();
    std::string Payload(int64_t id);

    // One transaction: deletes `remove`, inserts `add` (their ids are set).
    // On failure nothing of it happened; throws OutboxError.
    struct NewRow {
        StoredMessage* meta;
        const std::string* payload;
    };
    void Commit(const std::vector<int64_t>& remove, const std::vector<NewRow>& add);

    // Tests: limit the file to this many pages, as a full disk would.
    void LimitPagesForTest(int pages);

private:
    void Exec(const char* sql);
    [[noreturn]] void Fail(const std::string& what, int rc);

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* remove_ = nullptr;
    sqlite3_stmt* payload_ = nullptr;
};

}  // namespace zarn::gateway
