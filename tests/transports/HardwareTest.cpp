// Real devices: the hidapi backend and serial ports. The tests that need a
// reader skip unless an environment variable names it:
//   ZARN_TEST_SERIAL=/dev/ttyUSB0:115200   a reader on a serial port
//   ZARN_TEST_USB=1                        a reader on USB (any name works)
#include <gtest/gtest.h>

#include <cstdlib>

#include "ZarnReaderAPI.h"
#include "connect/HidApiDevice.h"
#include "connect/UsbConnect.h"

namespace zarn {
namespace {

TEST(HidApiBackend, EnumeratesWithoutAReaderAndOpenFailsThen) {
    auto backend = MakeHidApiBackend();
    const auto devices = backend->Enumerate();  // whatever is plugged in
    EXPECT_EQ(backend->Open("/dev/zarn-no-such-hidraw"), nullptr);
    if (SelectUsbReader(devices) >= 0) GTEST_SKIP() << "a reader is attached";
    SetHidBackendForTesting(nullptr);  // the default: hidapi
    EXPECT_EQ(ZROpenUsbConnect("UHF READER", nullptr), ZR_ERR_OPEN);
}

void QueryReader(const char* cs) {
    char serial[1100] = {};
    EXPECT_EQ(ZRGetReaderSN(cs, serial), 0);
    char version[32] = {}, model[128] = {};
    uint32_t runTime = 0;
    EXPECT_EQ(ZRGetReaderInfo(cs, version, model, &runTime), 0);
    std::printf("reader %s: serial %s, model %s, version %s\n", cs, serial, model, version);
}

TEST(Hardware, SerialReaderAnswers) {
    const char* cs = std::getenv("ZARN_TEST_SERIAL");
    if (cs == nullptr || *cs == '\0') GTEST_SKIP() << "set ZARN_TEST_SERIAL=PORT:BAUD";
    ASSERT_EQ(ZROpenSerialConnect(cs, nullptr), ZR_OK);
    QueryReader(cs);
    ZRCloseConnect(cs);
}

TEST(Hardware, UsbReaderAnswers) {
    const char* flag = std::getenv("ZARN_TEST_USB");
    if (flag == nullptr || *flag == '\0') GTEST_SKIP() << "set ZARN_TEST_USB=1";
    SetHidBackendForTesting(nullptr);
    ASSERT_EQ(ZROpenUsbConnect("UHF READER", nullptr), ZR_OK);
    QueryReader("UHF READER");
    ZRCloseConnect("UHF READER");
}

}  // namespace
}  // namespace zarn
