// SHA-1 against known vectors, whole and in odd chunks, and its hex text.
#include "gds_helper/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hashes a text through the incremental interface, in one update or in slices of a given size, and
// compares the hex digest with fixed texts. Each vector runs whole, in sevens and byte by byte, so
// a hasher that mishandles bytes carried from one update to the next fails even where the whole
// text passes. Separate tests cover the reset and the hex rendering.
std::string sha1_hex(const std::string& text, size_t chunk = 0)
{
    gds_helper::sha1 hasher;
    if (chunk == 0) {
        hasher.update(text.data(), text.size());
    } else {
        // The last slice is cut to what is left: 64 bytes in chunks of 7 give nine updates of 7
        // and one of 1. An empty text makes no update here, so its digest comes from finalize
        // alone.
        for (size_t i = 0; i < text.size(); i += chunk)
            hasher.update(text.data() + i, std::min(chunk, text.size() - i));
    }
    return gds_helper::to_hex_string(hasher.finalize());
}

struct vector_case {
    const char* name;
    std::string input;
    const char* digest;
};

// FIPS 180 examples plus lengths around the padding boundaries (55/56/64 bytes).
const vector_case vectors[] = {
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a_55", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {"a_56", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {"a_64", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {"million_a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(sha1, known_vectors_whole_and_in_odd_chunks)
{
    for (const auto& v : vectors) {
        EXPECT_EQ(sha1_hex(v.input), v.digest) << v.name;
        EXPECT_EQ(sha1_hex(v.input, 7), v.digest) << v.name << " in chunks of 7";
        EXPECT_EQ(sha1_hex(v.input, 1), v.digest) << v.name << " byte by byte";
    }
}

TEST(sha1, init_starts_over)
{
    gds_helper::sha1 hasher;
    hasher.update("xyz", 3);
    // Without the reset the digest would be that of xyzabc.
    hasher.init();
    hasher.update("abc", 3);
    EXPECT_EQ(gds_helper::to_hex_string(hasher.finalize()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(to_hex_string, lower_case_high_nibble_first)
{
    gds_helper::sha1::digest d{};
    EXPECT_EQ(gds_helper::to_hex_string(d), std::string(40, '0'));
    d[0] = 0xAB;
    d[19] = 0x0F;
    const auto text = gds_helper::to_hex_string(d);
    // Byte 0 becomes characters 0 and 1, byte 19 becomes 38 and 39; 0x0F also shows that a leading
    // zero digit is kept.
    EXPECT_EQ(text.substr(0, 2), "ab");
    EXPECT_EQ(text.substr(38), "0f");
}

} // namespace
