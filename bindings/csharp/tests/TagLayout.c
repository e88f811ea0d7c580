/* Prints the size of ZR_TAG and each field's offset as the C compiler lays
 * the record out, "name offset" per line, for the C# binding's test to
 * compare with its own declaration. */
#include <stddef.h>
#include <stdio.h>

#include "ZarnReaderAPI.h"

#define FIELD(name) printf("%s %zu\n", #name, offsetof(ZR_TAG, name))

int main(void) {
    printf("sizeof %zu\n", sizeof(ZR_TAG));
    FIELD(tagType);
    FIELD(connectString);
    FIELD(connectStringLen);
    FIELD(epc);
    FIELD(epcLen);
    FIELD(tid);
    FIELD(tidLen);
    FIELD(userData);
    FIELD(userDataLen);
    FIELD(pc);
    FIELD(pcLen);
    FIELD(antenna);
    FIELD(param1);
    FIELD(param2);
    FIELD(reservedData);
    FIELD(reservedDataLen);
    FIELD(time);
    FIELD(timeLen);
    return 0;
}
