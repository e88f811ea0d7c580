// The inventory command and the single inventories behind read and
// write --verify: start a read, move the tag records from the library's
// callback thread to the main thread, watch the link, and stop the read on
// the reader before returning (also on Ctrl-C, SIGTERM, SIGHUP or a closed
// pipe). With --reconnect a lost link is opened again and the inventory
// restarted.
#pragma once

#include <cstdint>
#include <string>

#include "ZarnReaderAPI.h"
#include "cli/Output.h"
#include "cli/Plan.h"
#include "cli/Session.h"

namespace zarn::cli {

// How long --reconnect waits before its first attempt; each failed attempt
// doubles the wait, up to kReconnectMaxDelayMs.
constexpr int kReconnectFirstDelayMs = 500;
constexpr int kReconnectMaxDelayMs = 10000;

// The callback to register when opening the connection: copies each record
// into the inventory's queue (only while an inventory runs).
int32_t ZR_CALL OnTag(ZR_TAG* tag);

// What a run produces, handed over on the main thread.
class InventorySink {
public:
    virtual ~InventorySink() = default;
    virtual void Add(const TagRecord& r) = 0;
    // After each batch, and while waiting to reconnect.
    virtual void Tick(double /*elapsed*/, bool /*force*/) {}
    // A note for standard error while the run goes on.
    virtual void Note(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }
    virtual void Event(const LinkEvent& /*event*/) {}
    // The output went away (a closed pipe): the run stops.
    virtual bool Broken() const { return false; }
};

struct InventoryOutcome {
    int exit = kExitOk;
    std::string message;   // why it failed, for standard error; "" on success
    bool started = false;  // the reader accepted the inventory
    double elapsedSeconds = 0;
};

// Runs the inventory of `plan` on the open session into `sink`.
InventoryOutcome RunInventory(Session& session, const InventoryPlan& plan, InventorySink& sink);

// The inventory command: runs it and prints it as the plan says; into a
// pipe it ends with a summary on standard error. Returns the exit code.
int RunInventory(Session& session, const InventoryPlan& plan);

}  // namespace zarn::cli
