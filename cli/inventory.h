// The inventory command: start a read, move the tag records from the
// library's callback thread to the main thread, print them, and stop the
// read on the reader before returning (also on Ctrl-C).
#pragma once

#include <cstdint>
#include <string>

#include "ZarnReaderAPI.h"
#include "args.h"

namespace zarnctl {

enum class Format { kTable, kJsonl, kCsv };

// Everything checked and converted before connecting.
struct InventoryPlan {
    uint32_t antennaMask = 1;
    bool continuous = false;
    double durationSeconds = 0;  // continuous: 0 = until Ctrl-C
    double timeoutSeconds = 10;  // single: wait at most this long for the read end
    bool iso6B = false;
    int readType = 1;
    std::string password;   // "" = none
    std::string matchText;  // "" = none (read call's "AREA,START,BITS,HEX")
    int32_t startAddrs[4] = {-1, -1, -1, -1};
    int32_t lengths[4] = {-1, -1, -1, -1};
    Format format = Format::kJsonl;
    bool unique = false;
    bool uniqueByTid = false;
    bool live = false;  // stdout is a terminal: limit rows, hide the cursor
};

// The callback to register when opening the connection: copies each record
// into the inventory's queue (only while an inventory runs).
int32_t ZR_CALL OnTag(ZR_TAG* tag);

// Runs the inventory on the open connection; returns the exit code.
int RunInventory(const std::string& connection, const InventoryPlan& plan);

}  // namespace zarnctl
