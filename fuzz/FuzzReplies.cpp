// The reply decoders on arbitrary reply data: reader information, clock,
// antenna powers and the version text. The first input byte picks the
// decoder, the second (for the powers) the caller's array size; the rest is
// the reply's data, handed over in a buffer of exactly its size.
//
// Checked: a decoder accepts exactly the data it can read in full, writes
// only what it promises, and every text it makes is terminated and fits.
#include "fuzz/FuzzCommon.h"
#include "protocol/Management.h"

namespace {

using namespace zarn::fuzz;

constexpr char kTarget[] = "fuzz_replies";

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A version text: two to four decimal numbers 0-255 separated by '.',
// terminated inside its 16 bytes.
void CheckVersion(const char* text, size_t size) {
    if (std::memchr(text, '\0', size) == nullptr) Fail(kTarget, "version text not terminated");
    int numbers = 1;
    for (const char* p = text; *p; ++p) {
        if (*p == '.')
            ++numbers;
        else if (*p < '0' || *p > '9')
            Fail(kTarget, "version text holds a stray character");
    }
    if (numbers < 2 || numbers > 4) Fail(kTarget, "version text of " + std::to_string(numbers));
}

void ReaderInfo(const Bytes& reply) {
    auto data = ExactCopy(reply);
    const int size = static_cast<int>(reply.size());
    zarn::ReaderInfo info{};
    const bool ok = zarn::DecodeReaderInfo(data.get(), size, &info);
    const bool readable = size >= 10 && 10 + ((reply[4] << 8) | reply[5]) <= size;
    if (ok != readable) Fail(kTarget, "reader info accepted or refused wrongly");
    if (!ok) return;
    CheckVersion(info.version, sizeof info.version);
    const size_t nameLength = (size_t{reply[4]} << 8) | reply[5];
    if (info.model.size() != nameLength ||
        std::memcmp(info.model.data(), reply.data() + 6, nameLength) != 0)
        Fail(kTarget, "model name");
    if (info.runTime != Be32(reply.data() + 6 + nameLength)) Fail(kTarget, "run time");
}

void Clock(const Bytes& reply) {
    auto data = ExactCopy(reply);
    uint32_t seconds = 0xDEADBEEF, micros = 0xDEADBEEF;
    const bool ok =
        zarn::DecodeClock(data.get(), static_cast<int>(reply.size()), &seconds, &micros);
    if (ok != (reply.size() == 8)) Fail(kTarget, "clock accepted or refused wrongly");
    if (!ok) {
        if (seconds != 0xDEADBEEF || micros != 0xDEADBEEF) Fail(kTarget, "refused clock written");
        return;
    }
    if (seconds != Be32(reply.data()) || micros != Be32(reply.data() + 4)) Fail(kTarget, "clock");
}

void Powers(const Bytes& reply, int count) {
    auto data = ExactCopy(reply);
    auto powers = std::make_unique<int32_t[]>(static_cast<size_t>(count));
    zarn::DecodePowers(data.get(), static_cast<int>(reply.size()), powers.get(), count);
    // Later pairs overwrite earlier ones: the expected value of antenna a is
    // the last pair that names it.
    std::vector<int32_t> expected(static_cast<size_t>(count), -1);
    for (size_t i = 0; i + 1 < reply.size(); i += 2)
        if (reply[i] >= 1 && reply[i] <= count) expected[reply[i] - 1u] = reply[i + 1];
    for (int i = 0; i < count; ++i)
        if (powers[static_cast<size_t>(i)] != expected[static_cast<size_t>(i)])
            Fail(kTarget, "power of antenna " + std::to_string(i + 1));
}

void Version(const Bytes& reply) {
    uint8_t bytes[4] = {};
    if (!reply.empty()) std::memcpy(bytes, reply.data(), std::min<size_t>(reply.size(), 4));
    char text[16];
    std::memset(text, 'x', sizeof text);
    zarn::VersionText(bytes, text, sizeof text);
    CheckVersion(text, sizeof text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t which = in.Byte();
    const int count = in.Byte();
    const Bytes reply = in.Rest();
    switch (which % 4) {
        case 0: ReaderInfo(reply); break;
        case 1: Clock(reply); break;
        case 2: Powers(reply, count); break;
        default: Version(reply); break;
    }
    return 0;
}
