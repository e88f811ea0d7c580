/* Prints the records of ZarnReaderAPI.h as the C compiler lays them out,
 * for the C# binding's test to compare with its own declarations: a line
 * "RECORD sizeof N" per record and "RECORD.field OFFSET" per field. */
#include <stddef.h>
#include <stdio.h>

#include "ZarnReaderAPI.h"

#define RECORD(type) printf("%s sizeof %zu\n", #type, sizeof(type))
#define FIELD(type, name) printf("%s.%s %zu\n", #type, #name, offsetof(type, name))

int main(void) {
    RECORD(ZR_TAG);
    FIELD(ZR_TAG, tagType);
    FIELD(ZR_TAG, connectString);
    FIELD(ZR_TAG, connectStringLen);
    FIELD(ZR_TAG, epc);
    FIELD(ZR_TAG, epcLen);
    FIELD(ZR_TAG, tid);
    FIELD(ZR_TAG, tidLen);
    FIELD(ZR_TAG, userData);
    FIELD(ZR_TAG, userDataLen);
    FIELD(ZR_TAG, pc);
    FIELD(ZR_TAG, pcLen);
    FIELD(ZR_TAG, antenna);
    FIELD(ZR_TAG, param1);
    FIELD(ZR_TAG, param2);
    FIELD(ZR_TAG, reservedData);
    FIELD(ZR_TAG, reservedDataLen);
    FIELD(ZR_TAG, time);
    FIELD(ZR_TAG, timeLen);

    RECORD(ZR_LINK_INFO);
    FIELD(ZR_LINK_INFO, size);
    FIELD(ZR_LINK_INFO, state);
    FIELD(ZR_LINK_INFO, reason);
    FIELD(ZR_LINK_INFO, msSinceLastByte);
    FIELD(ZR_LINK_INFO, bytesReceived);
    FIELD(ZR_LINK_INFO, framesReceived);
    FIELD(ZR_LINK_INFO, reportsDelivered);
    FIELD(ZR_LINK_INFO, reportsQueued);

    RECORD(ZR_EPC_INFO);
    FIELD(ZR_EPC_INFO, scheme);
    FIELD(ZR_EPC_INFO, filter);
    FIELD(ZR_EPC_INFO, bits);
    FIELD(ZR_EPC_INFO, tagUri);
    FIELD(ZR_EPC_INFO, pureIdentityUri);
    FIELD(ZR_EPC_INFO, elementString);
    FIELD(ZR_EPC_INFO, rawUri);
    FIELD(ZR_EPC_INFO, reason);
    return 0;
}
