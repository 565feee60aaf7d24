/*
 * Tests manifest signing, key texts and expiry times. Signed signs a fixed archive with a fresh
 * key, and VerdictOf sorts each verification into a pass, a mismatch of the manifest or another
 * refusal, so one table can name the outcome for each altered text, archive or key. Keys and
 * expiry times are round-tripped through their text, and malformed texts must be rejected.
 */
#include <gtest/gtest.h>

#include "release/ManifestText.h"
#include "release/Signature.h"

using namespace quarnel;

namespace {

// Members are initialised in declaration order, so key and archive exist before text signs them.
struct Signed {
    TSecretKey key = TSecretKey::Generate();
    std::string archive = "the manifest's bytes";
    std::string text = SignManifest(archive, key);
};

// Which of the refusals a signature text meets.
enum class Verdict { Good, Mismatch, Refused };

// ESignatureMismatch is caught before ESignature, so a mismatch stays apart from other refusals
// even if it derives from ESignature; any other exception escapes and fails the test.
Verdict VerdictOf(const std::string& text, const std::string& archive, const TPublicKey& key) {
    try {
        VerifyManifestSignature(text, ManifestDigest(archive), key);
        return Verdict::Good;
    } catch (const ESignatureMismatch&) {
        return Verdict::Mismatch;
    } catch (const ESignature&) {
        return Verdict::Refused;
    }
}

}  // namespace

TEST(Signature, OnlyTheSignersKeyAndTheSignedBytesPassAndOnlyAnotherManifestCountsAsAMismatch) {
    const Signed s;
    // The verifying key goes through Text and Parse, so the sound case also shows that a parsed
    // key verifies.
    const TPublicKey key = TPublicKey::Parse(s.key.Public().Text());
    const TPublicKey other = TSecretKey::Generate().Public();
    std::string upper = s.text;
    // The character just before the final line end becomes 'A'.
    upper[upper.size() - 2] = 'A';
    // With a wrong key even a different archive is Refused, so Mismatch appears only when the
    // signature holds under the given key.
    const struct {
        const char* name;
        std::string text;
        std::string archive;
        const TPublicKey* key;
        Verdict verdict;
    } cases[] = {
        {"sound", s.text, s.archive, &key, Verdict::Good},
        {"another manifest", s.text, "other bytes", &key, Verdict::Mismatch},
        {"another key", s.text, s.archive, &other, Verdict::Refused},
        {"a forged manifest with another key", s.text, "other bytes", &other, Verdict::Refused},
        {"CR LF line ends", [&] {
             std::string crlf;
             for (const char c : s.text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(), s.archive, &key, Verdict::Refused},
        {"no last line end", s.text.substr(0, s.text.size() - 1), s.archive, &key, Verdict::Refused},
        {"a line more", s.text + "note x\n", s.archive, &key, Verdict::Refused},
        {"capital hex", upper, s.archive, &key, Verdict::Refused},
        {"empty", "", s.archive, &key, Verdict::Refused},
        {"too long", s.text + std::string(5000, 'x') + "\n", s.archive, &key, Verdict::Refused},
    };
    for (const auto& k : cases) EXPECT_EQ(VerdictOf(k.text, k.archive, *k.key), k.verdict) << k.name;
}

TEST(Signature, KeysReadBackAsWrittenAndNothingElseReadsAsOne) {
    const TSecretKey key = TSecretKey::Generate();
    EXPECT_EQ(TSecretKey::Parse(key.Text()).Public().Text(), key.Public().Text());
    EXPECT_EQ(key.Public().Text().size(), 43u);
    EXPECT_EQ(key.Public().Id().size(), 16u);
    // Each must fail: empty, one character too many or too few, a trailing '=', and the right
    // length made of '!'.
    for (const std::string& text : {std::string(), key.Public().Text() + "A", key.Public().Text().substr(1),
                                    key.Public().Text() + "=", std::string(43, '!')})
        EXPECT_THROW(TPublicKey::Parse(text), ESignature) << text;
    // A public key's text must not parse as a secret key.
    EXPECT_THROW(TSecretKey::Parse(key.Public().Text()), ESignature);
}

TEST(ManifestText, ExpiryReadsOnlyAWholeValidUtcTime) {
    using namespace std::chrono;
    const sys_seconds time = sys_days(2031y / February / 28) + 23h + 5min + 9s;
    EXPECT_EQ(FormatExpiry(time), "2031-02-28T23:05:09Z");
    EXPECT_EQ(ParseExpiry("2031-02-28T23:05:09Z"), time);
    // A day the month lacks, hour 24, a space for T, no Z, an offset, a one-digit month and a
    // signed year are all refused.
    for (const char* text : {"", "2031-02-29T00:00:00Z", "2031-02-28T24:00:00Z", "2031-02-28 23:05:09Z",
                             "2031-02-28T23:05:09", "2031-02-28T23:05:09+01:00", "2031-2-28T23:05:09Z", "+031-02-28T23:05:09Z"})
        EXPECT_FALSE(ParseExpiry(text)) << text;
}
