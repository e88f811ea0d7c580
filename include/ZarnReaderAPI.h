/*
 * ZarnReaderAPI - drive a UHF RFID reader over TCP, a serial line or USB HID.
 *
 * 20 exports plus the extensions at the end of this file. Every call is a
 * plain C function returning a 32-bit result; the header is usable from C
 * and C++.
 *
 * Connections
 *   Every connection is named by the exact text it was opened with (its
 *   "connection string"): "192.168.1.116:9090" for TCP, "/dev/ttyUSB0:115200"
 *   for a serial line, any text for USB HID. That text is passed as the first
 *   argument of every later call; there are no handles. At most 10
 *   connections are open at once per process, one per distinct string.
 *   Strings are compared byte by byte and case-sensitively.
 *
 * Results
 *   Open calls return ZR_OK or ZR_ERR_OPEN. Close calls always return ZR_OK.
 *   Reader commands return ZR_OK, ZR_ERR_NOT_SENT (nothing was sent: an
 *   argument failed its check, no connection is open under the string, the
 *   link has ended, or the transport could not write), ZR_ERR_NO_REPLY (no
 *   matching reply within about one second) or the reader's non-zero status
 *   byte (1..255), returned unchanged: its meaning is the reader's.
 *
 * Tag data
 *   Inventories return at once; each tag the reader reports reaches the tag
 *   callback given at open time as one ZR_TAG, on one of the connection's own
 *   threads (never the caller's), in the order the reports arrived. The end
 *   of an inventory arrives as a record with tagType ZR_TAG_READ_END. The
 *   record belongs to the library and is valid only during the call: copy
 *   what you keep. A connection opened with a NULL callback drops its
 *   reports.
 *
 * Thread safety
 *   Every call may be made from any thread. Requests on one connection are
 *   serialized by the library, so concurrent callers each get their own
 *   reply. Callbacks of one connection never run at the same time; those of
 *   different connections may.
 *
 *   Which reply answers a request: the first frame from the reader without
 *   the upload bit that carries the request's type and MID and that began
 *   after everything that had arrived before the request went out, whether
 *   the library had read it yet or it still waited unread in the system's
 *   queue (TCP, serial). One reply per request: frames of another kind that
 *   come meanwhile, a second matching reply, and replies nobody waits for
 *   are dropped, and none of them displaces the answer once it has come. A
 *   reply that arrives after its request gave up (ZR_ERR_NO_REPLY) never
 *   answers a later one. (Over USB the system's queue cannot be looked at:
 *   only what has been read counts there.)
 *
 *   A thread the application ends inside a callback (pthread_exit,
 *   pthread_cancel, an interpreter shutting down) unwinds normally; the
 *   connection's other thread carries on reading (requests are answered,
 *   keep-alives too). From then on the library makes no callback at all,
 *   on any connection of the process: records are dropped. Likewise once
 *   the process has begun to exit (its exit handlers run). Whoever ends a
 *   thread that way is taking the callback's code away: an interpreter
 *   that has shut down crashes the process when it is called into. A
 *   callback that enters an interpreter while it is being torn down may
 *   still crash inside the interpreter, which the library cannot see:
 *   close your connections before such a program ends.
 *
 *   Replies travel behind the tag records that arrived before them, so a
 *   request made while a slow callback works through an inventory's records
 *   waits for them. Measured with the simulator streaming 1000 reports per
 *   second: with a callback taking 0.9 ms per record, requests were answered
 *   at once; at 2 ms per record the callback falls behind for good, and
 *   ZRGetReaderSN and ZRStopRead returned ZR_ERR_NO_REPLY (after 1 s and 3 s)
 *   although the reader received them and stopped. Keep the callback short:
 *   copy the record and hand it to a thread of your own. A callback that
 *   makes a request on its own connection gets ZR_ERR_NO_REPLY for the same
 *   reason.
 *
 *   While a callback runs longer than about 100 ms, the library goes on
 *   reading the link on a second thread: the reader's keep-alives are still
 *   answered, and up to 8192 records (1 MiB) wait, in order. Beyond that the
 *   library stops reading (the reader is held back); nothing is dropped.
 *
 *   Closing: ZRCloseConnect and ZRCloseAllConnect return once the
 *   connection's threads have ended, waiting for a callback that is running.
 *   Called from inside a callback (of any connection) they never wait for
 *   another callback: they stop the connection and return, and its threads
 *   end once their callback returns; the next ZRCloseAllConnect made outside
 *   a callback waits for them. A callback may close its own connection.
 *   Call ZRCloseAllConnect, outside any callback, before unloading the
 *   library: when it returns, no thread of the library runs and no open is
 *   in progress. Nothing waits at process exit: connections still open are
 *   simply abandoned, callbacks included. A child created by fork() sees
 *   none of its parent's connections and leaves them untouched; the
 *   library's descriptors are closed on exec.
 *
 * Time-outs
 *   TCP connect: ZR_TCP_CONNECT_TIMEOUT_MS (3 s). Reply to a request: about
 *   1 s (ZR_ERR_NO_REPLY). Every write: ZR_WRITE_TIMEOUT_MS plus
 *   ZR_WRITE_TIMEOUT_PER_BYTE_MS per byte (2 s + 50 ms per byte), else the
 *   link is taken as failed. A TCP reader whose host vanishes: noticed within
 *   about ZR_DEAD_PEER_TIMEOUT_MS (20 s). Once a link has ended (reader hung
 *   up, write deadline missed, dead peer, device unplugged), requests fail at
 *   once with ZR_ERR_NOT_SENT and ZRGetLinkState says why; the connection
 *   stays registered until it is closed. A reader that stops sending while
 *   its connection stays up (a hung process or firmware) is not a link
 *   failure: ZRGetLinkInfo tells how long the reader has been silent, and
 *   one request then tells whether it still answers.
 *
 * Link state
 *   ZR_LINK_UP while the link stands; ZR_LINK_ENDED, always with a reason,
 *   once it has ended on its own; ZR_LINK_NOT_OPEN when the string is not
 *   open, from the moment the application's own close begins. So a monitor
 *   polling the state never takes the application's close for a lost
 *   reader.
 *
 * Frames from the reader
 *   Bytes that cannot begin a frame are skipped. A frame start (0xAA) whose
 *   frame is not complete yet holds back the bytes behind it until it
 *   completes (a good CRC makes it a frame; a bad one gives up its first
 *   byte only): bytes settle it whenever enough of them arrive. While it is
 *   incomplete, no frame found inside it is delivered as a tag report: a
 *   tag's user memory may hold a whole, valid report, and the incomplete
 *   start may be the real report carrying it, delayed by the pauses of a
 *   retransmitting link (up to 3 s). So such a report is delivered whole,
 *   and nothing inside it. Replies are looked for sooner: once the link
 *   has been quiet for 50 ms, a reply the waiting request expects is taken
 *   from anywhere among the held bytes, so stray bytes before a reply cost
 *   no request. Only after 5 s of quiet is the incomplete start given up
 *   and the frames behind it delivered: a report behind a stray start on
 *   an otherwise idle link arrives that much later.
 *
 * Buffers
 *   Output buffers belong to the caller; the library writes into them during
 *   the call only, and only on ZR_OK. Each call below says, per parameter,
 *   whether it is read (in) or written (out), whether it may be NULL and
 *   what then, its unit, and the size it needs.
 */
#ifndef ZARN_READER_API_H
#define ZARN_READER_API_H

#include <stddef.h>
#include <stdint.h>

#include "ZarnReaderAPIVersion.h"

/* The calling convention of the exports and of the tag callback: __stdcall
 * on 32-bit Windows, the platform's default elsewhere. A build may choose
 * another by defining ZR_CALL before this header (the CMake option
 * ZARN_ZR_CALL does so for the library and its tests, e.g. the 32-bit Linux
 * build that runs the __stdcall code); programs using such a library must
 * define it the same way. */
#ifndef ZR_CALL
#if defined(_WIN32) && !defined(_WIN64)
#define ZR_CALL __stdcall
#else
#define ZR_CALL
#endif
#endif

#if defined(_WIN32)
#if defined(ZARN_READER_API_BUILD)
#define ZR_API __declspec(dllexport)
#else
#define ZR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZR_API __attribute__((visibility("default")))
#else
#define ZR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. Reader commands may also return the reader's status 1..255. */
enum {
    ZR_OK = 0,
    ZR_ERR_OPEN = -1,     /* open failed: already open, 10 open, or link down */
    ZR_ERR_NO_REPLY = -2, /* sent, but no matching reply within about 1 s */
    ZR_ERR_NOT_SENT = -3  /* not sent: bad argument, not open, link ended, or write failed */
};

/* Upper bound of a TCP connect before ZROpenTcpConnect gives up. */
#define ZR_TCP_CONNECT_TIMEOUT_MS 3000

/* Every write to a reader, on every transport, must complete within
 * ZR_WRITE_TIMEOUT_MS plus ZR_WRITE_TIMEOUT_PER_BYTE_MS for each byte of the
 * frame; otherwise the link is taken as failed (ZR_LINK_REASON_WRITE_TIMEOUT). */
#define ZR_WRITE_TIMEOUT_MS 2000
#define ZR_WRITE_TIMEOUT_PER_BYTE_MS 50

/* A TCP reader whose host vanishes (no answer at the network level, not even
 * a reset) is noticed within about this long, whether the link is idle or
 * data is waiting to be acknowledged (ZR_LINK_REASON_DEAD_PEER). */
#define ZR_DEAD_PEER_TIMEOUT_MS 20000

/* readMode of ZRReadEPC and ZRRead6B. */
enum { ZR_READ_SINGLE = 0, ZR_READ_CONTINUOUS = 1 };

/* readType of ZRReadEPC: what each report carries besides the EPC. */
enum {
    ZR_READ_EPC = 1,
    ZR_READ_EPC_TID = 2,
    ZR_READ_EPC_USER = 3,
    ZR_READ_EPC_RESERVED = 4,
    ZR_READ_EPC_TID_USER = 5,
    ZR_READ_EPC_TID_RESERVED = 6,
    ZR_READ_EPC_USER_RESERVED = 7,
    ZR_READ_EPC_TID_USER_RESERVED = 8
};

/* Indexes into the startAddrs and lengths arrays of ZRReadEPC and ZRRead6B
 * (both need at least ZR_READ_ARRAY_SIZE entries to be used). */
enum { ZR_INDEX_TID = 1, ZR_INDEX_USER = 2, ZR_INDEX_RESERVED = 3, ZR_READ_ARRAY_SIZE = 4 };

/* area of ZRWriteEPC: the tag memory area written. */
enum { ZR_AREA_EPC = 1, ZR_AREA_TID = 2, ZR_AREA_USER = 3, ZR_AREA_RESERVED = 4 };

/* matchArea of ZRWriteEPC and ZRLockTag, and the first field of
 * ZRReadEPC's matchText: the memory area a match filter compares. */
enum { ZR_MATCH_EPC = 1, ZR_MATCH_TID = 2, ZR_MATCH_USER = 3 };

/* lockArea and lockAction of ZRLockTag. The library sends these codes
 * unchanged and their meaning is the reader's: these are the EPC Gen2
 * memory-bank numbers and lock kinds that the simulator (and readers that
 * follow the same convention) use. Check your reader's manual. */
enum {
    ZR_LOCK_AREA_RESERVED = 0,
    ZR_LOCK_AREA_EPC = 1,
    ZR_LOCK_AREA_TID = 2,
    ZR_LOCK_AREA_USER = 3
};
enum {
    ZR_LOCK_ACTION_UNLOCK = 0,
    ZR_LOCK_ACTION_LOCK = 1,
    ZR_LOCK_ACTION_PERMANENT = 2,
    ZR_LOCK_ACTION_LOCK_AND_READ_LOCK = 3 /* reserved area only */
};

/* Tag types in ZR_TAG.tagType. */
enum { ZR_TAG_EPC = 0, ZR_TAG_6B = 1, ZR_TAG_READ_END = -1 };

/* One tag report (4240 bytes, fixed layout). Text fields are NUL-terminated
 * upper-case hexadecimal (except connectString and time), each followed by
 * its length in characters. Fields the report does not carry are empty. */
/* The fields and their notes are laid out as a table. */
/* clang-format off */
typedef struct ZR_TAG {
    int32_t tagType;           /* ZR_TAG_EPC, ZR_TAG_6B or ZR_TAG_READ_END */
    char connectString[32];    /* the connection it came from (cut to 31) */
    int32_t connectStringLen;
    char epc[1024];            /* EPC (EPC reports) */
    int32_t epcLen;
    char tid[1024];            /* TID (EPC reports); 8-byte UID (6B reports) */
    int32_t tidLen;
    char userData[1024];       /* user memory */
    int32_t userDataLen;
    char pc[12];               /* PC word, 4 characters (EPC reports) */
    int32_t pcLen;
    uint8_t antenna;           /* antenna number of the report */
    uint8_t param1;            /* report parameter 0x01: on readers that send it,
                                  the received signal strength (RSSI) as the
                                  reader scales it (the simulator: 0-255,
                                  higher is stronger); 0 when not sent */
    uint8_t param2;            /* report parameter 0x02, 0 when not sent */
    char reservedData[1025];   /* reserved memory */
    int32_t reservedDataLen;
    char time[64];             /* the reader's time stamp of the report, in the
                                  host's local time zone, "YYYY-MM-DD
                                  hh:mm:ss.mmm"; empty when not sent */
    int32_t timeLen;
} ZR_TAG;
/* clang-format on */

/* Tag callback: receives a record owned by the library, valid during the
 * call only. The return value is ignored (ZRTestCallBack returns it). */
typedef int32_t(ZR_CALL* ZR_TAG_CALLBACK)(ZR_TAG* tag);

/* ---- connections and self-tests ---- */

/* Constant text "ZarnReaderAPI Test String."; the same pointer every call.
 * Do not free or modify it. */
ZR_API const char* ZR_CALL ZRTest(void);

/* Calls `callback` once, synchronously on this thread.
 *   callback  in, may be NULL (then nothing is called and 0 returned);
 *             receives a zeroed record whose tagType is 0 and whose
 *             connectString is "ZarnReaderAPI TestCallBack." (length 27).
 * Returns what the callback returned. */
ZR_API int32_t ZR_CALL ZRTestCallBack(ZR_TAG_CALLBACK callback);

/* Opens a TCP connection.
 *   connectString  in, "A.B.C.D:PORT": an IPv4 address as four decimal
 *                  numbers of one to three digits, 0-255, joined by dots;
 *                  zero padding is decimal (192.168.001.010 is
 *                  192.168.1.10). No host names, no shorthand (127.1) or
 *                  hexadecimal forms; 0.0.0.0 and 255.255.255.255 refused.
 *                  The port is decimal (leading digits read, the low 16
 *                  bits used; a port whose low 16 bits are 0 is refused).
 *                  NULL gives ZR_ERR_OPEN.
 *   callback       in, may be NULL (reports are then dropped); receives the
 *                  connection's tag records.
 * Returns ZR_OK, or ZR_ERR_OPEN when the string is already open, 10
 * connections are open, or the reader cannot be reached within
 * ZR_TCP_CONNECT_TIMEOUT_MS. */
ZR_API int32_t ZR_CALL ZROpenTcpConnect(const char* connectString, ZR_TAG_CALLBACK callback);

/* Opens a serial line, 8 data bits, no parity, one stop bit, exclusively (a
 * second open of the same port, by any process, fails).
 *   connectString  in, "PORT:BAUD": a device path ("/dev/ttyUSB0:115200") or
 *                  a name looked up under /dev/ ("ttyUSB0:115200"); the
 *                  baud rate's leading digits are read (0 refused). A rate
 *                  the driver refuses leaves the port at its current rate.
 *   callback       as for ZROpenTcpConnect.
 * Results as ZROpenTcpConnect. */
ZR_API int32_t ZR_CALL ZROpenSerialConnect(const char* connectString, ZR_TAG_CALLBACK callback);

/* Opens the first recognised USB HID reader (2121:8633, 0e8d:201d, 1a86:e429,
 * tried in this order).
 *   connectString  in, any text: only names the connection ("UHF READER").
 *   callback       as for ZROpenTcpConnect.
 * Results as ZROpenTcpConnect. */
ZR_API int32_t ZR_CALL ZROpenUsbConnect(const char* connectString, ZR_TAG_CALLBACK callback);

/* Closes a connection and waits until its threads have ended, a running
 * callback included (inside a callback: see "Closing" above).
 *   connectString  in, may be NULL or not open (then nothing happens).
 * Always ZR_OK. */
ZR_API int32_t ZR_CALL ZRCloseConnect(const char* connectString);

/* Closes every open connection; returns once no thread of the library runs
 * and no open is in progress (an open still in progress is refused). Inside
 * a callback it does not wait (see "Closing" above). Always ZR_OK. */
ZR_API int32_t ZR_CALL ZRCloseAllConnect(void);

/* ---- reader queries and settings ----
 * Get calls write their outputs only on ZR_OK. A reply of the wrong size is
 * reported by its first byte as the reader's status, or ZR_ERR_NO_REPLY when
 * that byte is 0 or the reply is empty. Every pointer a call writes through
 * must be non-NULL unless said otherwise; a NULL one gives ZR_ERR_NOT_SENT
 * and nothing is sent. */

/* Reader identity and run time.
 *   connectString  in.
 *   version        out, >= 16 bytes: "a.b.c.d", leading zero parts dropped
 *                  down to two ("0.0.2.5" is "2.5").
 *   model          out, >= 1015 bytes covers any reply (a model name of up to
 *                  1014 bytes and its terminator); the simulator's is short.
 *   runTime        out, seconds since the reader started. */
ZR_API int32_t ZR_CALL ZRGetReaderInfo(const char* connectString, char* version, char* model,
                                       uint32_t* runTime);

/* Baseband version.
 *   connectString  in.
 *   version        out, >= 16 bytes, "a.b.c.d". */
ZR_API int32_t ZR_CALL ZRGetBaseBandInfo(const char* connectString, char* version);

/* MAC address.
 *   connectString  in.
 *   mac            out, >= 18 bytes, "00-0C-29-AB-CD-EF". */
ZR_API int32_t ZR_CALL ZRGetReaderMAC(const char* connectString, char* mac);

/* Serial number.
 *   connectString  in.
 *   serial         out, >= 1025 bytes covers any reply (up to 1024 bytes of
 *                  text and the terminator); empty when the reader sends none. */
ZR_API int32_t ZR_CALL ZRGetReaderSN(const char* connectString, char* serial);

/* Reader clock.
 *   connectString  in.
 *   seconds        out, seconds since 1970-01-01 00:00 UTC.
 *   micros         out, may be NULL (then not written): microseconds within
 *                  the second. */
ZR_API int32_t ZR_CALL ZRGetReaderTime(const char* connectString, uint32_t* seconds,
                                       uint32_t* micros);

/* Sets the reader clock.
 *   connectString  in.
 *   seconds        in, seconds since 1970-01-01 00:00 UTC.
 *   micros         in, microseconds within the second.
 * Returns the reader's status. */
ZR_API int32_t ZR_CALL ZRSetReaderTime(const char* connectString, uint32_t seconds,
                                       uint32_t micros);

/* Antenna powers.
 *   connectString  in.
 *   powers         out, `count` entries, may be NULL when count is 0: all set
 *                  to -1, then entry n-1 to antenna n's power for each
 *                  antenna the reader reports (in the reader's unit; the
 *                  simulator's is dBm).
 *   count          in, >= 0 (negative gives ZR_ERR_NOT_SENT); 24 covers
 *                  every antenna. */
ZR_API int32_t ZR_CALL ZRGetReaderPower(const char* connectString, int32_t* powers, int32_t count);

/* Sets antenna powers.
 *   connectString  in.
 *   powers         in, `count` entries, may be NULL when count is 0: entry n-1
 *                  is antenna n's power (low byte sent, in the reader's unit;
 *                  the simulator takes 0-33 dBm), -1 leaves antenna n out.
 *                  Antennas are numbered 1-255 in a request: an entry other
 *                  than -1 past powers[254] gives ZR_ERR_NOT_SENT.
 *   count          in, >= 0.
 * Returns the reader's status. */
ZR_API int32_t ZR_CALL ZRSetReaderPower(const char* connectString, const int32_t* powers,
                                        int32_t count);

/* ---- tag operations ----
 * antennaMask: bit n-1 for antenna n, antennas 1..24. A request that would
 * not fit one frame (1024 bytes) returns ZR_ERR_NOT_SENT. Access passwords
 * are exactly 8 hexadecimal digits (4 bytes); any other text gives
 * ZR_ERR_NOT_SENT and nothing is sent. */

/* Starts an EPC inventory; the reports reach the callback.
 *   connectString  in.
 *   antennaMask    in, antennas to read with.
 *   readMode       in, ZR_READ_SINGLE (the reader ends it by itself) or
 *                  ZR_READ_CONTINUOUS (until ZRStopRead); low byte sent.
 *   readType       in, ZR_READ_EPC .. ZR_READ_EPC_TID_USER_RESERVED: what
 *                  each report carries besides the EPC; other values read
 *                  the EPC only.
 *   accessPwdHex   in, may be NULL (no password sent); "" sends the
 *                  all-zero password; else 8 hex digits.
 *   matchText      in, may be NULL (no filter): "AREA,STARTBIT,BITS,HEX",
 *                  AREA a ZR_MATCH_* code, STARTBIT and BITS decimal bit
 *                  counts, HEX the data; malformed text sends no filter.
 *   startAddrs     in, may be NULL: [ZR_INDEX_USER] user and
 *                  [ZR_INDEX_RESERVED] reserved start address (the reader's
 *                  unit; the simulator's is 16-bit words), -1 = default 0.
 *   startCount     in, entries of startAddrs; below ZR_READ_ARRAY_SIZE the
 *                  array is ignored.
 *   lengths        in, may be NULL: [ZR_INDEX_TID] TID, [ZR_INDEX_USER] user,
 *                  [ZR_INDEX_RESERVED] reserved read length (words), -1 =
 *                  default (TID 6 in auto mode, user 6, reserved 4).
 *   lengthCount    in, entries of lengths; as startCount. */
ZR_API int32_t ZR_CALL ZRReadEPC(const char* connectString, uint32_t antennaMask, int32_t readMode,
                                 int32_t readType, const char* accessPwdHex, const char* matchText,
                                 const int32_t* startAddrs, uint32_t startCount,
                                 const int32_t* lengths, uint32_t lengthCount);

/* Starts an ISO 18000-6B inventory; the reports reach the callback.
 *   connectString, antennaMask, readMode: as ZRReadEPC.
 *   readType       in, ZR_READ_EPC_USER, ZR_READ_EPC_TID_USER,
 *                  ZR_READ_EPC_USER_RESERVED and ZR_READ_EPC_TID_USER_RESERVED
 *                  add a user-data read (start [ZR_INDEX_USER], default 0;
 *                  length [ZR_INDEX_USER], default 6, in bytes);
 *                  ZR_READ_EPC_TID_USER also sets the request's third byte.
 *   accessPwdHex   ignored: 6B requests carry no password.
 *   extraHex       in, may be NULL: hex bytes appended to the request unchanged.
 *   startAddrs, startCount, lengths, lengthCount: as ZRReadEPC. */
ZR_API int32_t ZR_CALL ZRRead6B(const char* connectString, uint32_t antennaMask, int32_t readMode,
                                int32_t readType, const char* accessPwdHex, const char* extraHex,
                                const int32_t* startAddrs, uint32_t startCount,
                                const int32_t* lengths, uint32_t lengthCount);

/* Stops an inventory: up to three attempts until the reader answers 0.
 *   connectString  in.
 * Returns ZR_OK or the last attempt's result. */
ZR_API int32_t ZR_CALL ZRStopRead(const char* connectString);

/* Writes tag memory. Give a match filter unless every tag in the field is
 * meant: without one, every tag the antennas reach is written.
 *   connectString   in.
 *   antennaMask     in, antennas to write with.
 *   area            in, ZR_AREA_EPC, _TID, _USER or _RESERVED (other values
 *                   sent as their low byte).
 *   dataHex         in, not NULL, not empty: hex digits, padded with 0 to
 *                   whole 16-bit words. With ZR_AREA_EPC and startAddr 0 a
 *                   fresh PC word sized for the data is written first.
 *   matchArea       in, ZR_MATCH_EPC, _TID or _USER.
 *   matchHex        in, may be NULL or "" (no filter): hex digits, padded to
 *                   whole words, at most 31 bytes (the match length travels
 *                   as one byte of bits).
 *   accessPwdHex    in, may be NULL (no password sent); else 8 hex digits.
 *   startAddr       in, start word address (EPC area: 0 = first EPC word).
 *   matchStartAddr  in, start bit address of the match (EPC area: 0 = first
 *                   EPC bit).
 *   optionByte      in, sent when not 0; its meaning is the reader's. */
ZR_API int32_t ZR_CALL ZRWriteEPC(const char* connectString, uint32_t antennaMask, int32_t area,
                                  const char* dataHex, int32_t matchArea, const char* matchHex,
                                  const char* accessPwdHex, uint16_t startAddr,
                                  uint16_t matchStartAddr, uint8_t optionByte);

/* Locks or unlocks a memory area.
 *   connectString   in.
 *   antennaMask     in, antennas to use.
 *   lockArea        in, a ZR_LOCK_AREA_* code (low byte sent unchanged).
 *   lockAction      in, a ZR_LOCK_ACTION_* code (low byte sent unchanged).
 *   matchArea, matchHex, accessPwdHex, matchStartAddr: as ZRWriteEPC. */
ZR_API int32_t ZR_CALL ZRLockTag(const char* connectString, uint32_t antennaMask, int32_t lockArea,
                                 int32_t lockAction, int32_t matchArea, const char* matchHex,
                                 const char* accessPwdHex, uint16_t matchStartAddr);

/* ---- extensions ----
 * Calls beyond the 20 above. Programs that do not use them are unaffected. */

/* Link state of ZRGetLinkState. */
enum { ZR_LINK_NOT_OPEN = -1, ZR_LINK_ENDED = 0, ZR_LINK_UP = 1 };

/* Why a link ended (the reason output of ZRGetLinkState). */
enum {
    ZR_LINK_REASON_NONE = 0,          /* the link is up, or not open */
    ZR_LINK_REASON_PEER_CLOSED = 1,   /* the reader closed the connection, or the
                                         serial line or USB device went away */
    ZR_LINK_REASON_WRITE_TIMEOUT = 2, /* a write did not complete within its deadline */
    ZR_LINK_REASON_DEAD_PEER = 3,     /* the reader's host stopped answering at the
                                         network level (TCP) */
    ZR_LINK_REASON_ERROR = 4          /* the link failed with another error */
};

/* Extension. Whether the link of the connection opened under
 * `connectString` is still up.
 *   connectString  in; NULL gives ZR_LINK_NOT_OPEN.
 *   reason         out, may be NULL; receives a ZR_LINK_REASON_* code:
 *                  why the link ended, ZR_LINK_REASON_NONE while it is up or
 *                  when the string is not open.
 * Returns ZR_LINK_UP, ZR_LINK_ENDED (the connection stays registered until
 * it is closed; its requests fail at once with ZR_ERR_NOT_SENT) or
 * ZR_LINK_NOT_OPEN. Sends nothing and does not wait: cheap enough to poll
 * every 100 ms. */
ZR_API int32_t ZR_CALL ZRGetLinkState(const char* connectString, int32_t* reason);

/* Extension. The receive health of a connection, for noticing a reader that
 * has stopped sending (a hung process or firmware keeps its TCP connection
 * up: the link stays ZR_LINK_UP, yet nothing arrives). Versioned by its
 * size: the caller sets `size` to sizeof(ZR_LINK_INFO) before the call;
 * later versions only add fields at the end. */
typedef struct ZR_LINK_INFO {
    uint32_t size;             /* in: sizeof(ZR_LINK_INFO) as the caller knows it */
    int32_t state;             /* the value ZRGetLinkState returns */
    int32_t reason;            /* a ZR_LINK_REASON_* code; NONE unless ENDED */
    uint32_t msSinceLastByte;  /* ms since the last byte from the reader (since
                                  the open when none came yet); 0 when not open */
    uint64_t bytesReceived;    /* bytes read from the reader since the open */
    uint64_t framesReceived;   /* whole frames with a good CRC, of every kind */
    uint64_t reportsDelivered; /* tag records handed to the callback */
    uint64_t reportsQueued;    /* tag records waiting for a slow callback */
} ZR_LINK_INFO;

/* Extension. Fills *info for the connection opened under `connectString`.
 *   connectString  in; NULL or a string not open gives ZR_LINK_NOT_OPEN
 *                  with state ZR_LINK_NOT_OPEN and every counter 0.
 *   info           in/out; info->size must be at least the size of this
 *                  first version (48 bytes). The fields up to info->size
 *                  that this library knows are written; `size` is kept.
 * Returns the link state (as ZRGetLinkState), or ZR_ERR_NOT_SENT (-3) when
 * info is NULL or info->size is too small (nothing written). Sends nothing
 * and does not wait.
 * To notice a hung reader while streaming: when msSinceLastByte exceeds
 * your quiet time-out, send one request (ZRGetReaderTime, say); if that
 * gives ZR_ERR_NO_REPLY too, the reader has stopped answering. */
ZR_API int32_t ZR_CALL ZRGetLinkInfo(const char* connectString, ZR_LINK_INFO* info);
/* ---- extensions: the EPC codec (GS1 EPC Tag Data Standard) ----
 * What a tag is, not only its hex: scheme, filter, pure-identity URI
 * (urn:epc:id:...), tag URI (urn:epc:tag:...), GS1 element string
 * ((01)...(21)...) and raw URI (urn:epc:raw:...). These calls touch no
 * reader and no connection; they may be made from any thread, callbacks
 * included. Schemes: SGTIN-96/198, SSCC-96, SGLN-96/195, GRAI-96/170,
 * GIAI-96/202, GID-96, GSRN-96, GSRNP-96, GDTI-96/113/174, CPI-96/var,
 * SGCN-96, ITIP-110/212, USDOD-96, ADI-var and the AI-based "+" schemes
 * (SGTIN+, DSGTIN+, SSCC+, SGLN+, GRAI+, GIAI+, GSRN+, GSRNP+, GDTI+, SGCN+,
 * ITIP+, CPI+), which have an element string but no EPC URIs. The "++"
 * schemes decode their identifier; their Digital Link host name is not
 * decoded, and they are not encoded. */

/* Results of the codec calls besides ZR_OK. */
enum {
    ZR_EPC_ERR_INPUT = -10,  /* a NULL or non-hex input, a PC word longer than the hex */
    ZR_EPC_ERR_BUFFER = -11, /* an output buffer too small (nothing written) */
    ZR_EPC_ERR_REFUSED = -12 /* the input breaks a rule of the standard */
};

/* Output buffer sizes that always suffice. */
#define ZR_EPC_JSON_SIZE 2048
#define ZR_EPC_HEX_SIZE 132
#define ZR_EPC_MESSAGE_SIZE 512

/* One decoded EPC. Texts are NUL-terminated; "" where the scheme has no such
 * form. A tag that is not a GS1 EPC (unprogrammed, another numbering, a
 * malformed identifier) is a normal answer: scheme is "", reason says why,
 * rawUri is set as for every tag. */
typedef struct ZR_EPC_INFO {
    char scheme[16];           /* as the standard names it: "SGTIN-96", "SSCC+" */
    int32_t filter;            /* filter value; -1 where there is none (GID-96) */
    int32_t bits;              /* bits the identifier occupies */
    char tagUri[256];          /* urn:epc:tag:...; "" for the "+" schemes */
    char pureIdentityUri[256]; /* urn:epc:id:...; "" for the "+" schemes */
    char elementString[128];   /* (01)...(21)...; "" for GID, USDOD, ADI */
    char rawUri[256];          /* urn:epc:raw:<bits>.x<HEX> */
    char reason[128];          /* why scheme is "" */
} ZR_EPC_INFO;

/* Extension. Decodes an EPC.
 *   epcHex  in, not NULL: the EPC bank's identifier (the words after the PC
 *           word) as hex digits, either case, at most 128.
 *   pcWord  in, the tag's PC word (0..0xFFFF), or -1 when not known. Given,
 *           its length field says how many words of epcHex are the
 *           identifier, and its toggle bit marks a non-GS1 numbering (the
 *           raw URI then carries the AFI).
 *   info    out, not NULL.
 * Returns ZR_OK (info written, GS1 or not) or ZR_EPC_ERR_INPUT. Decodes
 * several million EPCs per second on one core. */
ZR_API int32_t ZR_CALL ZRDecodeEPC(const char* epcHex, int32_t pcWord, ZR_EPC_INFO* info);

/* Extension. As ZRDecodeEPC, as one JSON object: keys scheme, filter,
 * tagUri, pureIdentityUri, elementString, rawUri (null where the form does
 * not exist), bits, fields (the identifier's parts by name, such as
 * companyPrefix, itemReference, serial, gtin) and reason (null when
 * decoded).
 *   json      out, not NULL: the text, NUL-terminated.
 *   jsonSize  in, bytes at json; ZR_EPC_JSON_SIZE always suffices.
 * Returns ZR_OK, ZR_EPC_ERR_INPUT or ZR_EPC_ERR_BUFFER. */
ZR_API int32_t ZR_CALL ZRDecodeEPCJson(const char* epcHex, int32_t pcWord, char* json,
                                       int32_t jsonSize);

/* Extension. Encodes an EPC from a tag URI, a pure-identity URI or a GS1
 * element string.
 *   input                in, not NULL: "urn:epc:tag:sgtin-96:3.0614141.812345.6789",
 *                        "urn:epc:id:sgtin:0614141.812345.6789" or
 *                        "(01)80614141123458(21)6789".
 *   filter               in, 0..7 (USDOD 0..15, ADI 0..63), or -1: the tag
 *                        URI's own, else 0.
 *   scheme               in, may be NULL or "": the smallest scheme that holds
 *                        the values ("SGTIN-96" before "SGTIN-198"); else the
 *                        scheme to use, such as "SGTIN-198" or "SGTIN+". An
 *                        element string needs either a "+" scheme or
 *                        companyPrefixLength.
 *   companyPrefixLength  in, 6..12, or -1: digits of the GS1 Company Prefix
 *                        in an element string (ignored for URIs).
 *   hex                  out, not NULL: upper-case hex, zero-padded to whole
 *                        16-bit words, as the EPC bank holds it.
 *   hexSize              in, bytes at hex; ZR_EPC_HEX_SIZE always suffices.
 *   pcLengthBits         out, may be NULL: the PC word's length field in
 *                        place (words << 11), the other PC bits 0.
 *   message              out, may be NULL: on ZR_OK the scheme used, on
 *                        ZR_EPC_ERR_REFUSED the rule broken (cut to fit).
 *   messageSize          in, bytes at message; ZR_EPC_MESSAGE_SIZE suffices.
 * Returns ZR_OK, ZR_EPC_ERR_REFUSED, ZR_EPC_ERR_INPUT or ZR_EPC_ERR_BUFFER. */
ZR_API int32_t ZR_CALL ZREncodeEPC(const char* input, int32_t filter, const char* scheme,
                                   int32_t companyPrefixLength, char* hex, int32_t hexSize,
                                   uint16_t* pcLengthBits, char* message, int32_t messageSize);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The record is read at fixed offsets by separately built programs. */
#ifdef __cplusplus
#define ZR_STATIC_ASSERT static_assert
#else
#define ZR_STATIC_ASSERT _Static_assert
#endif
ZR_STATIC_ASSERT(sizeof(ZR_TAG) == 4240, "ZR_TAG size");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, tagType) == 0, "tagType");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, connectString) == 4, "connectString");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, connectStringLen) == 36, "connectStringLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, epc) == 40, "epc");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, epcLen) == 1064, "epcLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, tid) == 1068, "tid");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, tidLen) == 2092, "tidLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, userData) == 2096, "userData");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, userDataLen) == 3120, "userDataLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, pc) == 3124, "pc");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, pcLen) == 3136, "pcLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, antenna) == 3140, "antenna");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, param1) == 3141, "param1");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, param2) == 3142, "param2");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, reservedData) == 3143, "reservedData");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, reservedDataLen) == 4168, "reservedDataLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, time) == 4172, "time");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, timeLen) == 4236, "timeLen");
ZR_STATIC_ASSERT(sizeof(ZR_LINK_INFO) == 48, "ZR_LINK_INFO size");
ZR_STATIC_ASSERT(offsetof(ZR_LINK_INFO, msSinceLastByte) == 12, "msSinceLastByte");
ZR_STATIC_ASSERT(offsetof(ZR_LINK_INFO, bytesReceived) == 16, "bytesReceived");
ZR_STATIC_ASSERT(offsetof(ZR_LINK_INFO, reportsQueued) == 40, "reportsQueued");
ZR_STATIC_ASSERT(sizeof(ZR_EPC_INFO) == 1048, "ZR_EPC_INFO size");
ZR_STATIC_ASSERT(offsetof(ZR_EPC_INFO, tagUri) == 24, "tagUri");
ZR_STATIC_ASSERT(offsetof(ZR_EPC_INFO, rawUri) == 664, "rawUri");
#undef ZR_STATIC_ASSERT

#endif /* ZARN_READER_API_H */
