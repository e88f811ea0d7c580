#include "gateway/OutboxStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zarn::gateway {
namespace {

bool IsDiskFull(int rc) {
    int primary = rc & 0xFF;
    return primary == SQLITE_FULL || primary == SQLITE_IOERR;
}

// The directories above the file, private to the gateway's user.
void MakeParents(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw OutboxError(
                "cannot create the outbox's directory " + part + ": " + std::strerror(errno),
                false);
    }
}

}  // namespace

OutboxStore::OutboxStore(const std::string& path) : path_(path) {
    MakeParents(path);
    int rc =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw OutboxError("cannot open the outbox " + path + ": " + why, false);
    }
    try {
        // Another gateway with the same file would interleave its rows
        // with ours: take the file for this process.
        sqlite3_busy_timeout(db_, 0);
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("PRAGMA locking_mode=EXCLUSIVE");
        Exec(
            "CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY, stream TEXT NOT NULL, "
            "topic TEXT NOT NULL, payload BLOB NOT NULL, qos INTEGER NOT NULL, retained INTEGER "
            "NOT NULL, run INTEGER NOT NULL, first_seq INTEGER NOT NULL, last_seq INTEGER NOT "
            "NULL, records INTEGER NOT NULL)");
        // The exclusive lock is taken by the first write: take it now, so a
        // second process on the same file fails at start, not later.
        Exec("BEGIN IMMEDIATE");
        Exec("COMMIT");
        auto prepare = [&](const char* sql, sqlite3_stmt** out) {
            int r = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr);
            if (r != SQLITE_OK) Fail("cannot prepare a statement", r);
        };
        prepare(
            "INSERT INTO outbox (stream, topic, payload, qos, retained, run, first_seq, last_seq, "
            "records) VALUES (?,?,?,?,?,?,?,?,?)",
            &insert_);
        prepare("DELETE FROM outbox WHERE id = ?", &remove_);
        prepare("SELECT payload FROM outbox WHERE id = ?", &payload_);
    } catch (...) {
        sqlite3_finalize(insert_);
        sqlite3_finalize(remove_);
        sqlite3_finalize(payload_);
        sqlite3_close(db_);
        throw;
    }
}

OutboxStore::~OutboxStore() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(remove_);
    sqlite3_finalize(payload_);
    sqlite3_close(db_);
}

void OutboxStore::Fail(const std::string& what, int rc) {
    throw OutboxError("outbox " + path_ + ": " + what + ": " + sqlite3_errmsg(db_) + " (" +
                          sqlite3_errstr(rc) + ")",
                      IsDiskFull(rc));
}

void OutboxStore::Exec(const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return;
    std::string why = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED)
        throw OutboxError(
            "the outbox " + path_ + " is in use by another process (each gateway needs its own)",
            false);
    throw OutboxError("outbox " + path_ + ": " + sql + ": " + why, IsDiskFull(rc));
}

std::vector<StoredMessage> OutboxStore::LoadAll() {
    std::vector<StoredMessage> out;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_,
                                "SELECT id, stream, topic, qos, retained, run, first_seq, "
                                "last_seq, records, length(payload) FROM outbox ORDER BY id",
                                -1, &s, nullptr);
    if (rc != SQLITE_OK) Fail("cannot read", rc);
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        StoredMessage m;
        m.id = sqlite3_column_int64(s, 0);
        m.stream = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        m.topic = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
        m.qos = sqlite3_column_int(s, 3);
        m.retained = sqlite3_column_int(s, 4) != 0;
        m.run = sqlite3_column_int64(s, 5);
        m.firstSeq = static_cast<uint64_t>(sqlite3_column_int64(s, 6));
        m.lastSeq = static_cast<uint64_t>(sqlite3_column_int64(s, 7));
        m.records = static_cast<uint32_t>(sqlite3_column_int64(s, 8));
        m.bytes = static_cast<size_t>(sqlite3_column_int64(s, 9));
        out.push_back(std::move(m));
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) Fail("cannot read", rc);
    return out;
}

std::string OutboxStore::Payload(int64_t id) {
    sqlite3_reset(payload_);
    sqlite3_bind_int64(payload_, 1, id);
    int rc = sqlite3_step(payload_);
    if (rc != SQLITE_ROW) {
        sqlite3_reset(payload_);
        if (rc == SQLITE_DONE)
            throw OutboxError("outbox row " + std::to_string(id) + " is gone", false);
        Fail("cannot read a payload", rc);
    }
    const void* data = sqlite3_column_blob(payload_, 0);
    std::string out(static_cast<const char*>(data),
                    static_cast<size_t>(sqlite3_column_bytes(payload_, 0)));
    sqlite3_reset(payload_);
    return out;
}

void OutboxStore::Commit(const std::vector<int64_t>& remove, const std::vector<NewRow>& add) {
    if (remove.empty() && add.empty()) return;
    Exec("BEGIN");
    try {
        for (int64_t id : remove) {
            sqlite3_reset(remove_);
            sqlite3_bind_int64(remove_, 1, id);
            int rc = sqlite3_step(remove_);
            if (rc != SQLITE_DONE) Fail("cannot delete", rc);
        }
        for (const NewRow& row : add) {
            StoredMessage& m = *row.meta;
            sqlite3_reset(insert_);
            sqlite3_bind_text(insert_, 1, m.stream.data(), static_cast<int>(m.stream.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(insert_, 2, m.topic.data(), static_cast<int>(m.topic.size()),
                              SQLITE_STATIC);
            sqlite3_bind_blob(insert_, 3, row.payload->data(),
                              static_cast<int>(row.payload->size()), SQLITE_STATIC);
            sqlite3_bind_int(insert_, 4, m.qos);
            sqlite3_bind_int(insert_, 5, m.retained ? 1 : 0);
            sqlite3_bind_int64(insert_, 6, m.run);
            sqlite3_bind_int64(insert_, 7, static_cast<int64_t>(m.firstSeq));
            sqlite3_bind_int64(insert_, 8, static_cast<int64_t>(m.lastSeq));
            sqlite3_bind_int64(insert_, 9, m.records);
            int rc = sqlite3_step(insert_);
            if (rc != SQLITE_DONE) Fail("cannot insert", rc);
            m.id = sqlite3_last_insert_rowid(db_);
        }
        Exec("COMMIT");
    } catch (...) {
        sqlite3_reset(insert_);
        sqlite3_reset(remove_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        for (const NewRow& row : add) row.meta->id = 0;
        throw;
    }
}

void OutboxStore::LimitPagesForTest(int pages) {
    Exec(("PRAGMA max_page_count=" + std::to_string(pages)).c_str());
}

}  // namespace zarn::gateway
