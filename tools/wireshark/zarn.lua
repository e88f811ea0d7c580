-- Wireshark dissector for the reader's frame protocol, as zarnctl capture
-- records it: pcap link type DLT_USER0 (147), one frame a record, the
-- record's first byte the direction (0 application to reader, 1 reader to
-- application).
--
--   tshark -X lua_script:tools/wireshark/zarn.lua -r session.pcap
--   wireshark -X lua_script:tools/wireshark/zarn.lua session.pcap
--
-- Or copy it into Wireshark's personal plugins folder.

local zarn = Proto("zarn", "Zarn reader frame protocol")

local directions = { [0] = "to reader", [1] = "from reader" }
local types = { [1] = "management", [2] = "RFID", [5] = "serial number" }
-- Message names by type and MID (upload bit clear).
local names = {
    [0x0100] = "Query reader info", [0x0101] = "Query baseband", [0x0106] = "Query MAC",
    [0x0110] = "Set clock", [0x0111] = "Query clock", [0x0112] = "Keep-alive",
    [0x0201] = "Set power", [0x0202] = "Query power", [0x0210] = "Read EPC",
    [0x0211] = "Write tag", [0x0212] = "Lock tag", [0x0240] = "Read 6B",
    [0x02FF] = "Stop read", [0x0533] = "Query serial number",
}
-- What the reader sends on its own (upload bit set).
local uploads = {
    [0x0200] = "EPC report", [0x0220] = "6B report", [0x0201] = "Read end",
    [0x0112] = "Keep-alive",
}
local statuses = {
    [0] = "ok", [1] = "no tag", [2] = "wrong password", [3] = "locked",
    [4] = "out of range", [5] = "bad request", [6] = "busy",
}
-- Replies whose first data byte is a status.
local status_replies = {
    [0x0110] = true, [0x0201] = true, [0x0210] = true, [0x0211] = true,
    [0x0212] = true, [0x0240] = true, [0x02FF] = true,
}

local f = zarn.fields
f.direction = ProtoField.uint8("zarn.direction", "Direction", base.DEC, directions)
f.header = ProtoField.uint8("zarn.header", "Header", base.HEX)
f.type = ProtoField.uint8("zarn.type", "Type", base.DEC, types, 0x0F)
f.upload = ProtoField.bool("zarn.upload", "Sent by the reader on its own", 8, nil, 0x10)
f.mid = ProtoField.uint8("zarn.mid", "MID", base.HEX)
f.name = ProtoField.string("zarn.message", "Message")
f.length = ProtoField.uint16("zarn.length", "Data length", base.DEC)
f.data = ProtoField.bytes("zarn.data", "Data")
f.crc = ProtoField.uint16("zarn.crc", "CRC", base.HEX)
f.crc_ok = ProtoField.bool("zarn.crc_ok", "CRC correct")
f.status = ProtoField.uint8("zarn.status", "Status", base.DEC, statuses)
f.epc = ProtoField.bytes("zarn.epc", "EPC")
f.pc = ProtoField.uint16("zarn.pc", "PC", base.HEX)
f.antenna = ProtoField.uint8("zarn.antenna", "Antenna", base.DEC)
f.rssi = ProtoField.uint8("zarn.rssi", "RSSI", base.DEC)
f.tid = ProtoField.bytes("zarn.tid", "TID")
f.user = ProtoField.bytes("zarn.user", "User data")
f.reserved = ProtoField.bytes("zarn.reserved", "Reserved data")
f.time = ProtoField.string("zarn.time", "Reader time")
f.uid = ProtoField.bytes("zarn.uid", "6B UID")
f.end_reason = ProtoField.uint8("zarn.end", "Read end", base.DEC,
    { [0] = "finished", [1] = "stopped" })
f.keepalive = ProtoField.uint32("zarn.keepalive", "Keep-alive counter", base.DEC)

local e_crc = ProtoExpert.new("zarn.crc.bad", "Bad CRC", expert.group.CHECKSUM, expert.severity.ERROR)
zarn.experts = { e_crc }

-- CRC-16, polynomial 0x8005, MSB first, preset 0, over type to the end of
-- the data.
local function crc16(tvb, from, count)
    local crc = 0
    for i = from, from + count - 1 do
        crc = bit.bxor(crc, bit.lshift(tvb(i, 1):uint(), 8))
        for _ = 1, 8 do
            if bit.band(crc, 0x8000) ~= 0 then
                crc = bit.band(bit.bxor(bit.lshift(crc, 1), 0x8005), 0xFFFF)
            else
                crc = bit.band(bit.lshift(crc, 1), 0xFFFF)
            end
        end
    end
    return crc
end

-- An EPC report's data: EPC length, EPC, PC, antenna, then parameters.
local function epc_report(data, tree)
    if data:len() < 5 then return end
    local n = data(0, 2):uint()
    if data:len() < 2 + n + 3 then return end
    tree:add(f.epc, data(2, n))
    tree:add(f.pc, data(2 + n, 2))
    tree:add(f.antenna, data(4 + n, 1))
    local i = 5 + n
    while i < data:len() do
        local id = data(i, 1):uint()
        if id == 0x01 and i + 1 < data:len() then
            tree:add(f.rssi, data(i + 1, 1)); i = i + 2
        elseif id == 0x02 and i + 1 < data:len() then
            i = i + 2
        elseif (id == 0x03 or id == 0x04 or id == 0x05) and i + 2 < data:len() then
            local len = data(i + 1, 2):uint()
            if i + 3 + len > data:len() then break end
            local field = ({ [3] = f.tid, [4] = f.user, [5] = f.reserved })[id]
            if len > 0 then tree:add(field, data(i + 3, len)) end
            i = i + 3 + len
        elseif id == 0x07 and i + 8 < data:len() then
            local s = data(i + 1, 4):uint()
            local us = data(i + 5, 4):uint()
            tree:add(f.time, data(i + 1, 8), os.date("!%Y-%m-%d %H:%M:%S", s) ..
                string.format(".%06d UTC", us))
            i = i + 9
        else
            break
        end
    end
    return data(2, n):bytes():tohex(), data(4 + n, 1):uint()
end

function zarn.dissector(tvb, pinfo, root)
    if tvb:len() < 8 then return 0 end
    pinfo.cols.protocol = "ZARN"
    local direction = tvb(0, 1):uint()
    local tree = root:add(zarn, tvb())
    tree:add(f.direction, tvb(0, 1))
    local frame = tvb(1):tvb()
    local t = frame(1, 1):uint()
    local mid = frame(2, 1):uint()
    local length = frame(3, 2):uint()
    local upload = bit.band(t, 0x10) ~= 0
    local key = bit.lshift(bit.band(t, 0x0F), 8) + mid
    local name = (upload and uploads[key]) or names[key] or
        string.format("Unknown %d/%02X", bit.band(t, 0x0F), mid)
    if not upload and direction == 1 then name = name .. " reply" end
    tree:add(f.header, frame(0, 1))
    tree:add(f.type, frame(1, 1))
    tree:add(f.upload, frame(1, 1))
    tree:add(f.mid, frame(2, 1))
    tree:add(f.name, name):set_generated()
    tree:add(f.length, frame(3, 2))
    local info = name
    if frame:len() >= 7 + length then
        local data = length > 0 and frame(5, length):tvb() or nil
        if data then tree:add(f.data, frame(5, length)) end
        local crc_item = tree:add(f.crc, frame(5 + length, 2))
        local good = crc16(frame, 1, 4 + length) == frame(5 + length, 2):uint()
        tree:add(f.crc_ok, good):set_generated()
        if not good then
            crc_item:add_proto_expert_info(e_crc)
            info = info .. " [bad CRC]"
        end
        if data and upload and key == 0x0200 then
            local epc, antenna = epc_report(data, tree)
            if epc then info = info .. string.format(" EPC=%s ant=%d", epc, antenna) end
        elseif data and upload and key == 0x0220 and data:len() >= 9 then
            tree:add(f.uid, data(0, 8))
            tree:add(f.antenna, data(8, 1))
            info = info .. string.format(" UID=%s ant=%d", data(0, 8):bytes():tohex(), data(8, 1):uint())
        elseif data and upload and key == 0x0201 then
            tree:add(f.end_reason, data(0, 1))
        elseif data and key == 0x0112 and data:len() >= 4 then
            tree:add(f.keepalive, data(0, 4))
        elseif data and not upload and direction == 1 and status_replies[key] then
            tree:add(f.status, data(0, 1))
            info = info .. " status=" .. (statuses[data(0, 1):uint()] or data(0, 1):uint())
        end
    end
    pinfo.cols.info = (direction == 0 and "-> " or "<- ") .. info
    return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap_encaps and wtap_encaps.USER0 or wtap.USER0, zarn)
