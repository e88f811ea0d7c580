/* A client of the SDK's MSVC import library (ZarnReaderAPI.lib), compiled
 * by clang for the MSVC target and linked by lld-link without a C runtime.
 * Every export the .def names is referenced, so the link fails on any the
 * library lacks or names differently from what an MSVC compiler asks for
 * (on 32 bits the decorated __stdcall names); the program's import table
 * then shows the names the DLL must export. Run under Wine (64-bit), it calls two exports
 * through that table and exits 0. */
#include "ZarnReaderAPI.h"

static int32_t ZR_CALL OnTag(ZR_TAG* tag) {
    return tag->connectStringLen;
}

/* Every export of the .def, one "(void*)NAME," a line (made by
 * scripts/package-windows.sh). Volatile: read at run time, so neither the
 * compiler nor the linker drops a reference. */
static void* const volatile kEveryExport[] = {
#include "ImportClientExports.inc"
};

/* The entry point: the process's exit code. */
int Start(void) {
    for (unsigned i = 0; i < sizeof kEveryExport / sizeof kEveryExport[0]; ++i)
        if (kEveryExport[i] == 0) return 10;
    if (ZRTestCallBack(OnTag) != 27) return 1; /* "ZarnReaderAPI TestCallBack." */
    if (ZRTest()[0] != 'Z') return 2;
    return 0;
}
