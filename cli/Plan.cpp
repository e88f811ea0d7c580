#include "cli/Plan.h"

namespace zarn::cli {

InventoryPlan PlanInventory(const InventoryArgs& a, bool terminal) {
    InventoryPlan p;
    p.antennaMask = ParseAntennaList(a.antennas, "--antennas");
    if (a.mode == "continuous")
        p.continuous = true;
    else if (a.mode == "single")
        p.continuous = false;
    else if (a.mode.empty())
        p.continuous = a.duration >= 0;  // --duration implies continuous
    else
        throw BadArgument("--mode: \"" + a.mode + "\" is not single or continuous");
    if (a.duration >= 0) {
        if (!p.continuous)
            throw BadArgument(
                "--duration applies to --mode continuous (single reads end by "
                "themselves; see --timeout)");
        p.durationSeconds = a.duration;
    }
    if (a.reconnect && !p.continuous)
        throw BadArgument(
            "--reconnect keeps a continuous inventory going: add --mode continuous or "
            "--duration");
    p.reconnect = a.reconnect;
    p.timeoutSeconds = a.timeout;
    p.iso6B = a.iso6B;

    ReadSet reads = ParseReadSet(a.read, "--read");
    if (a.tidLen >= 0) reads.tid = true;
    if (!a.user.empty()) reads.user = true;
    if (!a.reserved.empty()) reads.reserved = true;
    p.unique = a.uniqueGiven;
    if (a.uniqueGiven) {
        if (a.unique == "tid")
            p.uniqueByTid = true;
        else if (a.unique != "epc" && !a.unique.empty())
            throw BadArgument("--unique: \"" + a.unique + "\" is not epc or tid");
        if (p.uniqueByTid && !a.iso6B) reads.tid = true;  // de-duplicating by TID needs it read
    }
    if (a.tidLen >= 0) p.lengths[ZR_INDEX_TID] = a.tidLen;
    if (!a.user.empty()) {
        StartLen sl = ParseStartLen(a.user, "--user");
        p.startAddrs[ZR_INDEX_USER] = sl.start;
        p.lengths[ZR_INDEX_USER] = sl.length;
    }
    if (!a.reserved.empty()) {
        StartLen sl = ParseStartLen(a.reserved, "--reserved");
        p.startAddrs[ZR_INDEX_RESERVED] = sl.start;
        p.lengths[ZR_INDEX_RESERVED] = sl.length;
    }
    if (!a.password.empty()) p.password = CheckPassword(a.password, "--password");
    if (!a.match.empty()) p.matchText = ParseMatch(a.match, false).ReadText();

    if (a.iso6B) {
        if (reads.tid || reads.reserved)
            throw BadArgument("--6b: 6B tags have only user data to read (--read user)");
        if (!a.match.empty()) throw BadArgument("--6b: --match is for EPC tags only");
        if (!a.password.empty()) throw BadArgument("--6b: 6B reads send no --password");
        // The 6B read adds user data for the same read types as the EPC read.
        p.readType = reads.user ? ZR_READ_EPC_USER : ZR_READ_EPC;
    } else {
        p.readType = reads.ReadType();
    }

    if (a.format.empty())
        p.format = terminal ? Format::kTable : Format::kJsonl;
    else if (a.format == "table")
        p.format = Format::kTable;
    else if (a.format == "jsonl" || a.format == "json")
        p.format = Format::kJsonl;
    else if (a.format == "csv")
        p.format = Format::kCsv;
    else
        throw BadArgument("--format: \"" + a.format + "\" is not table, jsonl or csv");
    p.live = terminal;
    return p;
}

void PlanBankRead(const BankRead& bank, bool withTid, InventoryPlan& plan) {
    plan.continuous = false;
    switch (bank.area) {
        case ZR_AREA_EPC: plan.readType = withTid ? ZR_READ_EPC_TID : ZR_READ_EPC; break;
        case ZR_AREA_TID:
            // TID reads start at word 0: read up to the last word wanted.
            plan.readType = ZR_READ_EPC_TID;
            plan.lengths[ZR_INDEX_TID] = bank.words < 0 ? -1 : bank.start + bank.words;
            break;
        case ZR_AREA_USER:
            plan.readType = withTid ? ZR_READ_EPC_TID_USER : ZR_READ_EPC_USER;
            plan.startAddrs[ZR_INDEX_USER] = bank.start;
            plan.lengths[ZR_INDEX_USER] = bank.words;
            break;
        default:
            plan.readType = withTid ? ZR_READ_EPC_TID_RESERVED : ZR_READ_EPC_RESERVED;
            plan.startAddrs[ZR_INDEX_RESERVED] = bank.start;
            plan.lengths[ZR_INDEX_RESERVED] = bank.words;
            break;
    }
}

// The words of `bank` a record carries, as hex.
std::string BankData(const TagRecord& r, const BankRead& bank) {
    std::string field;
    size_t offset = 0;  // EPC and TID arrive from word 0
    switch (bank.area) {
        case ZR_AREA_EPC:
            field = r.epc;
            offset = static_cast<size_t>(bank.start) * 4;
            break;
        case ZR_AREA_TID:
            field = r.tid;
            offset = static_cast<size_t>(bank.start) * 4;
            break;
        case ZR_AREA_USER: field = r.user; break;
        default: field = r.reserved; break;
    }
    if (offset >= field.size()) return "";
    return field.substr(offset,
                        bank.words < 0 ? std::string::npos : static_cast<size_t>(bank.words) * 4);
}

}  // namespace zarn::cli
