// Micro-benchmarks of the EPC codec (the gateway and the demo decode every
// read):
//   EpcDecodeSgtin96   - one SGTIN-96, all forms (URIs, element string,
//                        fields), into a reused result: EPCs per second;
//   EpcDecodeMix       - a mix of schemes as a store sees them: SGTIN-96,
//                        SSCC-96, SGLN-96, GRAI-96, SGTIN-198, SGTIN+, and a
//                        non-GS1 EPC;
//   EpcDecodeExport    - ZRDecodeEPC, the C export into a ZR_EPC_INFO;
//   EpcEncodeTagUri    - a tag URI to hex.
// The items-per-second column is the figure (one core; the goal is 5 M/s).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ZarnReaderAPI.h"
#include "epc/Codec.h"

namespace {

const std::vector<std::string> kMix = {
    "3074257BF7194E4000001A85",     "3034007D00011C400000000B",
    "3114257BF4499602D2000000",     "3274257BF46072000000162E",
    "3374257BF40C0E400000162E",     "3674257BF6B7A659B2C2BF100000000000000000000000000000",
    "F73795211411234538566CB0AFC4", "E2003412012345678900ABCD",
};

void EpcDecodeSgtin96(benchmark::State& state) {
    zarn::epc::Decoded d;
    for (auto _ : state) {
        zarn::epc::Decode("3074257BF7194E4000001A85", d);
        benchmark::DoNotOptimize(d.pureIdentityUri.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EpcDecodeSgtin96);

void EpcDecodeMix(benchmark::State& state) {
    zarn::epc::Decoded d;
    size_t i = 0;
    for (auto _ : state) {
        zarn::epc::Decode(kMix[i], d);
        benchmark::DoNotOptimize(d.rawUri.data());
        i = i + 1 == kMix.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EpcDecodeMix);

void EpcDecodeExport(benchmark::State& state) {
    ZR_EPC_INFO info;
    for (auto _ : state) {
        ZRDecodeEPC("3074257BF7194E4000001A85", 0x3000, &info);
        benchmark::DoNotOptimize(info.tagUri);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EpcDecodeExport);

void EpcEncodeTagUri(benchmark::State& state) {
    zarn::epc::Encoded e;
    std::string error;
    for (auto _ : state) {
        zarn::epc::Encode("urn:epc:tag:sgtin-96:3.0614141.812345.6789", {}, e, error);
        benchmark::DoNotOptimize(e.hex.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EpcEncodeTagUri);

}  // namespace

BENCHMARK_MAIN();
