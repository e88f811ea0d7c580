// Round trips over generated values: every scheme, every partition, the
// encodings the "+" schemes choose between. Each value goes URI (or element
// string) -> hex -> URI and must come back unchanged; the element string a
// decode gives must encode to the same hex again.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "epc/Codec.h"

namespace zarn::epc {
namespace {

const std::string kGs1Chars =
    "!\"%&'()*+,-./0123456789:;<=>?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
const std::string kSixBitChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-/";
const std::string kCageChars = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    unsigned Below(unsigned n) { return unsigned(rng_() % n); }

    std::string Digits(unsigned n) {
        std::string s;
        for (unsigned i = 0; i < n; ++i) s += char('0' + Below(10));
        return s;
    }

    // An integer below 2^bits (and below 10^maxDigits), of a random magnitude.
    std::string Integer(unsigned bits, unsigned maxDigits = 20) {
        for (;;) {
            unsigned width = Below(bits + 1);
            uint64_t v = width == 0 ? 0 : (rng_() & (width >= 64 ? ~0ull : (1ull << width) - 1));
            std::string s = std::to_string(v);
            if (s.size() <= maxDigits) return s;
        }
    }

    std::string Chars(const std::string& set, unsigned min, unsigned max) {
        unsigned n = min + Below(max - min + 1);
        std::string s;
        for (unsigned i = 0; i < n; ++i) s += set[Below(unsigned(set.size()))];
        return s;
    }

private:
    std::mt19937_64 rng_;
};

// The escapes a URI needs, written here independently of the codec.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\"#%&/<>?").find(c) != std::string::npos) {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", unsigned(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

struct Scheme {
    const char* tagName;
    // Builds the body after the filter for a company prefix of `cp` digits.
    std::string (*body)(Generator&, unsigned cp);
    bool partitioned;
    unsigned maxFilter;
};

std::string Cp(Generator& g, unsigned cp) {
    return g.Digits(cp);
}

const Scheme kSchemes[] = {
    {"sgtin-96",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(13 - cp) + "." + g.Integer(38);
     },
     true, 7},
    {"sgtin-198",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(13 - cp) + "." + Escape(g.Chars(kGs1Chars, 1, 20));
     },
     true, 7},
    {"sscc-96", [](Generator& g, unsigned cp) { return Cp(g, cp) + "." + g.Digits(17 - cp); }, true,
     7},
    {"sgln-96",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(12 - cp) + "." + g.Integer(41);
     },
     true, 7},
    {"sgln-195",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(12 - cp) + "." + Escape(g.Chars(kGs1Chars, 1, 20));
     },
     true, 7},
    {"grai-96",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(12 - cp) + "." + g.Integer(38);
     },
     true, 7},
    {"grai-170",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(12 - cp) + "." + Escape(g.Chars(kGs1Chars, 1, 16));
     },
     true, 7},
    {"giai-96",
     [](Generator& g, unsigned cp) {
         static const unsigned kBits[] = {42, 45, 48, 52, 55, 58, 62};
         return Cp(g, cp) + "." + g.Integer(kBits[12 - cp]);
     },
     true, 7},
    {"giai-202",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + Escape(g.Chars(kGs1Chars, 1, 30 - cp));
     },
     true, 7},
    {"gsrn-96", [](Generator& g, unsigned cp) { return Cp(g, cp) + "." + g.Digits(17 - cp); }, true,
     7},
    {"gsrnp-96", [](Generator& g, unsigned cp) { return Cp(g, cp) + "." + g.Digits(17 - cp); },
     true, 7},
    {"gdti-96",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(12 - cp) + "." + g.Integer(41);
     },
     true, 7},
    {"gdti-113",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(12 - cp) + "." + g.Digits(1 + g.Below(17));
     },
     true, 7},
    {"gdti-174",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(12 - cp) + "." + Escape(g.Chars(kGs1Chars, 1, 17));
     },
     true, 7},
    {"cpi-96",
     [](Generator& g, unsigned cp) {
         static const unsigned kBits[] = {11, 14, 17, 21, 24, 27, 31};
         return Cp(g, cp) + "." + g.Integer(kBits[12 - cp]) + "." + g.Integer(31);
     },
     true, 7},
    {"cpi-var",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + Escape(g.Chars(kSixBitChars + "#", 1, 30 - cp)) + "." +
                g.Integer(40, 12);
     },
     true, 7},
    {"sgcn-96",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(12 - cp) + "." + g.Digits(1 + g.Below(12));
     },
     true, 7},
    {"itip-110",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(13 - cp) + "." + g.Digits(2) + "." + g.Digits(2) + "." +
                g.Integer(38);
     },
     true, 7},
    {"itip-212",
     [](Generator& g, unsigned cp) {
         return Cp(g, cp) + "." + g.Digits(13 - cp) + "." + g.Digits(2) + "." + g.Digits(2) + "." +
                Escape(g.Chars(kGs1Chars, 1, 20));
     },
     true, 7},
    {"gid-96",
     [](Generator& g, unsigned) {
         return g.Integer(28) + "." + g.Integer(24) + "." + g.Integer(36);
     },
     false, 0},
    {"usdod-96",
     [](Generator& g, unsigned) { return g.Chars(kCageChars, 5, 6) + "." + g.Integer(36); }, false,
     15},
    {"adi-var",
     [](Generator& g, unsigned) {
         std::string serial = (g.Below(4) == 0 ? "#" : "") + g.Chars(kSixBitChars, 1, 29);
         return g.Chars(kCageChars, 5, 6) + "." + Escape(g.Chars(kSixBitChars, 0, 32)) + "." +
                Escape(serial);
     },
     false, 63},
};

TEST(CodecRoundTrip, EverySchemeAndPartition) {
    Generator g(20261217);
    for (const Scheme& scheme : kSchemes) {
        for (unsigned cp = 6; cp <= 12; ++cp) {
            if (!scheme.partitioned && cp > 6) break;
            for (int i = 0; i < 40; ++i) {
                std::string uri = std::string("urn:epc:tag:") + scheme.tagName + ":";
                if (scheme.maxFilter > 0)
                    uri += std::to_string(g.Below(scheme.maxFilter + 1)) + ".";
                uri += scheme.body(g, cp);
                SCOPED_TRACE(uri);
                Encoded e;
                std::string error;
                ASSERT_TRUE(Encode(uri, {}, e, error)) << error;
                Decoded d;
                ASSERT_TRUE(Decode(e.hex, d));
                ASSERT_EQ(d.reason, "");
                EXPECT_EQ(d.tagUri, uri);
                // The identifier, not its padding, fills the PC word's length.
                EXPECT_EQ(e.pcBits >> 11, (d.bits + 15) / 16);
                if (d.elementString.empty()) continue;
                EncodeOptions options;
                options.scheme = d.scheme;
                options.filter = d.filter;
                options.companyPrefixLength = int(cp);
                Encoded again;
                ASSERT_TRUE(Encode(d.elementString, options, again, error)) << error;
                EXPECT_EQ(again.hex, e.hex);
            }
        }
    }
}

std::string WithCheckDigit(std::string digits) {
    unsigned sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        unsigned d = unsigned(digits[digits.size() - 1 - i] - '0');
        sum += i % 2 == 0 ? 3 * d : d;
    }
    digits += char('0' + (10 - sum % 10) % 10);
    return digits;
}

// Serials drawn from each character class the "+" encodings choose by.
std::string AnySerial(Generator& g, unsigned max) {
    static const std::string kClasses[] = {
        "0123456789", "0123456789ABCDEF", "0123456789abcdef",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", kGs1Chars};
    return g.Chars(kClasses[g.Below(5)], 1, max);
}

TEST(CodecRoundTrip, PlusSchemes) {
    Generator g(7);
    struct Plus {
        const char* scheme;
        std::string (*element)(Generator&);
    };
    const Plus kPlus[] = {
        {"SGTIN+",
         [](Generator& g) {
             return "(01)" + WithCheckDigit(g.Digits(13)) + "(21)" + AnySerial(g, 20);
         }},
        {"DSGTIN+",
         [](Generator& g) {
             static const char* kDates[] = {"11", "13", "15", "16", "17"};
             std::string date =
                 g.Digits(2) + "0" + std::to_string(1 + g.Below(9)) + "1" + g.Digits(1);
             return "(01)" + WithCheckDigit(g.Digits(13)) + "(21)" + AnySerial(g, 20) + "(" +
                    kDates[g.Below(5)] + ")" + date;
         }},
        {"SSCC+", [](Generator& g) { return "(00)" + WithCheckDigit(g.Digits(17)); }},
        {"SGLN+",
         [](Generator& g) {
             return "(414)" + WithCheckDigit(g.Digits(12)) + "(254)" + AnySerial(g, 20);
         }},
        {"GRAI+",
         [](Generator& g) { return "(8003)0" + WithCheckDigit(g.Digits(12)) + AnySerial(g, 16); }},
        {"GIAI+",
         [](Generator& g) { return "(8004)" + g.Digits(6 + g.Below(7)) + AnySerial(g, 12); }},
        {"GSRN+", [](Generator& g) { return "(8018)" + WithCheckDigit(g.Digits(17)); }},
        {"GSRNP+", [](Generator& g) { return "(8017)" + WithCheckDigit(g.Digits(17)); }},
        {"GDTI+",
         [](Generator& g) { return "(253)" + WithCheckDigit(g.Digits(12)) + AnySerial(g, 17); }},
        {"SGCN+",
         [](Generator& g) {
             return "(255)" + WithCheckDigit(g.Digits(12)) + g.Digits(1 + g.Below(12));
         }},
        {"ITIP+",
         [](Generator& g) {
             return "(8006)" + WithCheckDigit(g.Digits(13)) + g.Digits(4) + "(21)" +
                    AnySerial(g, 20);
         }},
        {"CPI+",
         [](Generator& g) {
             return "(8010)" + g.Digits(6 + g.Below(7)) + g.Chars(kSixBitChars + "#", 0, 10) +
                    "(8011)" + g.Digits(1 + g.Below(12));
         }},
    };
    for (const Plus& plus : kPlus) {
        for (int i = 0; i < 200; ++i) {
            std::string element = plus.element(g);
            SCOPED_TRACE(std::string(plus.scheme) + " " + element);
            EncodeOptions options;
            options.scheme = plus.scheme;
            options.filter = int(g.Below(8));
            Encoded e;
            std::string error;
            ASSERT_TRUE(Encode(element, options, e, error)) << error;
            Decoded d;
            ASSERT_TRUE(Decode(e.hex, d));
            ASSERT_EQ(d.reason, "");
            EXPECT_EQ(d.scheme, plus.scheme);
            EXPECT_EQ(d.filter, options.filter);
            EXPECT_EQ(d.elementString, element);
        }
    }
}

}  // namespace
}  // namespace zarn::epc
