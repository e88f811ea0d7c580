/* A 32-bit C client of the DLL, compiled with the header's __stdcall
   declarations and linked against the import library. It is never run
   (32-bit Windows code cannot run here): check_exports.sh reads what it
   imports. Every export is called so that every one is imported. */
#include <stddef.h>

#include "ZarnReaderAPI.h"

static int32_t ZR_CALL OnTag(ZR_TAG* tag) {
    (void)tag;
    return 0;
}

int main(int argc, char** argv) {
    const char* cs = argc > 1 ? argv[1] : "127.0.0.1:8160";
    char text[1100];
    uint32_t a = 0, b = 0;
    int32_t powers[24];
    int32_t reason = 0;
    int32_t r = 0;
    (void)ZRTest();
    r |= ZRTestCallBack(OnTag);
    r |= ZROpenTcpConnect(cs, OnTag);
    r |= ZROpenSerialConnect(cs, OnTag);
    r |= ZROpenUsbConnect(cs, OnTag);
    r |= ZRGetReaderInfo(cs, text, text, &a);
    r |= ZRGetBaseBandInfo(cs, text);
    r |= ZRGetReaderMAC(cs, text);
    r |= ZRGetReaderSN(cs, text);
    r |= ZRGetReaderTime(cs, &a, &b);
    r |= ZRSetReaderTime(cs, a, b);
    r |= ZRGetReaderPower(cs, powers, 24);
    r |= ZRSetReaderPower(cs, powers, 24);
    r |= ZRReadEPC(cs, 1, ZR_READ_SINGLE, 1, NULL, NULL, NULL, 0, NULL, 0);
    r |= ZRRead6B(cs, 1, ZR_READ_SINGLE, 1, NULL, NULL, NULL, 0, NULL, 0);
    r |= ZRStopRead(cs);
    r |= ZRWriteEPC(cs, 1, 3, "1234", 0, NULL, NULL, 0, 0, 0);
    r |= ZRLockTag(cs, 1, 3, 1, 1, NULL, NULL, 0);
    r |= ZRGetLinkState(cs, &reason);
    {
        ZR_LINK_INFO info;
        info.size = sizeof info;
        r |= ZRGetLinkInfo(cs, &info);
    }
    {
        ZR_EPC_INFO decoded;
        char json[ZR_EPC_JSON_SIZE], hex[ZR_EPC_HEX_SIZE], message[ZR_EPC_MESSAGE_SIZE];
        uint16_t pcBits = 0;
        r |= ZRDecodeEPC("3074257BF7194E4000001A85", -1, &decoded);
        r |= ZRDecodeEPCJson("3074257BF7194E4000001A85", -1, json, (int32_t)sizeof json);
        r |= ZREncodeEPC("urn:epc:id:sgtin:0614141.812345.6789", 3, NULL, -1, hex,
                         (int32_t)sizeof hex, &pcBits, message, (int32_t)sizeof message);
    }
    r |= ZRCloseConnect(cs);
    r |= ZRCloseAllConnect();
    return r == 0 ? 0 : 1;
}
