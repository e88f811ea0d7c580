// What an inventory is to do, worked out from the arguments before
// anything is opened: the inventory command's plan, and the single
// inventories that read one bank (read, write --verify).
#pragma once

#include <cstdint>
#include <string>

#include "ZarnReaderAPI.h"
#include "cli/Args.h"
#include "cli/Output.h"

namespace zarn::cli {

enum class Format { kTable, kJsonl, kCsv };

// Everything checked and converted before connecting.
struct InventoryPlan {
    uint32_t antennaMask = 1;
    bool continuous = false;
    double durationSeconds = 0;  // continuous: 0 = until Ctrl-C
    double timeoutSeconds = 10;  // single: wait at most this long for the read end
    bool iso6B = false;
    int readType = ZR_READ_EPC;
    std::string password;   // "" = none
    std::string matchText;  // "" = none (read call's "AREA,START,BITS,HEX")
    int32_t startAddrs[ZR_READ_ARRAY_SIZE] = {-1, -1, -1, -1};
    int32_t lengths[ZR_READ_ARRAY_SIZE] = {-1, -1, -1, -1};
    Format format = Format::kJsonl;
    bool unique = false;
    bool uniqueByTid = false;
    bool live = false;       // stdout is a terminal: limit rows, hide the cursor
    bool readsTid = false;   // the EPC reads include the TID (a table column of its own)
    bool reconnect = false;  // continuous: reopen a lost link and restart
    bool decode = false;     // add the EPC's GS1 names (uri, gs1)
    // A reader that sent nothing for this long is asked the time; no reply
    // either and it has stopped answering (a hung reader keeps its TCP
    // connection up). 0: never.
    double quietSeconds = 10;
};

// The inventory command's arguments as given.
struct InventoryArgs {
    std::string antennas = "1";
    std::string mode;
    double duration = -1;
    double timeout = 10;
    double quietTimeout = 10;
    std::string read;
    int tidLen = -1;
    std::string user, reserved, match, password;
    bool iso6B = false;
    std::string format;
    std::string unique;
    bool uniqueGiven = false;
    bool reconnect = false;
    bool decode = false;
};

// Checks and converts the arguments; `terminal` tells whether standard
// output is a terminal (the default format and the live table). Throws
// BadArgument.
InventoryPlan PlanInventory(const InventoryArgs& a, bool terminal);

// A bank read of a single inventory: which bank, from which word, how many
// words (-1: the reader's default length).
struct BankRead {
    int area = ZR_AREA_USER;  // ZR_AREA_*
    int start = 0;
    int words = -1;
};

// Sets `plan` up as a single inventory that reads `bank`; `withTid` adds
// the TID (to tell tags apart when their EPCs are equal).
void PlanBankRead(const BankRead& bank, bool withTid, InventoryPlan& plan);

// The words of `bank` that a record of such an inventory carries, as hex.
std::string BankData(const TagRecord& r, const BankRead& bank);

}  // namespace zarn::cli
