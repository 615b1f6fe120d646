/*
 * Feeds version texts through QSVersion's parsing and checks the three numbers, the text written
 * back and equality, first from a table and then for versions built directly from numbers.
 */
#include "library/QSVersion.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

namespace
{
struct VersionCase
{
    const char* text;
    int major, minor, patch;
    // The full triple that toString gives, which differs from the input when parts were missing or
    // dropped.
    const char* written;

    friend void PrintTo (const VersionCase& c, std::ostream* os) { *os << c.text; }
};

class QSVersionParsing : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P (QSVersionParsing, ParsesTolerantlyAndWritesTheTripleBack)
{
    const auto& c = GetParam();
    const auto version = QSVersion::fromString (c.text);

    EXPECT_EQ (version.majorVersion, c.major);
    EXPECT_EQ (version.minorVersion, c.minor);
    EXPECT_EQ (version.patchVersion, c.patch);
    EXPECT_EQ (version.toString(), juce::String (c.written));
    // Constructing from the text has to agree with fromString.
    EXPECT_EQ (QSVersion (juce::String (c.text)), version);
}

// Missing or empty parts count as 0, letters inside a part are skipped so that "2beta" gives 2,
// and a fourth part is dropped.
INSTANTIATE_TEST_SUITE_P (Texts, QSVersionParsing,
                          ::testing::Values (VersionCase { "1.2.3", 1, 2, 3, "1.2.3" }, VersionCase { "2", 2, 0, 0, "2.0.0" },
                                             VersionCase { "1.2beta.3", 1, 2, 3, "1.2.3" },
                                             VersionCase { "beta", 0, 0, 0, "0.0.0" }, VersionCase { "", 0, 0, 0, "0.0.0" },
                                             VersionCase { "1..3", 1, 0, 3, "1.0.3" },
                                             VersionCase { "4.5.6.7", 4, 5, 6, "4.5.6" },
                                             VersionCase { "10.20", 10, 20, 0, "10.20.0" }),
                          qstest::PrintedCaseName());

// Each unequal pair differs in just one number, so a comparison that left one out would fail here.
TEST (QSVersion, DefaultIsZeroAndComparesByAllThreeNumbers)
{
    EXPECT_EQ (QSVersion().toString(), "0.0.0");
    EXPECT_EQ (QSVersion(), QSVersion (0, 0, 0));
    EXPECT_NE (QSVersion (1, 2, 3), QSVersion (1, 2, 4));
    EXPECT_NE (QSVersion (1, 2, 3), QSVersion (1, 3, 3));
    EXPECT_NE (QSVersion (1, 2, 3), QSVersion (2, 2, 3));
}
} // namespace
