/*
 * Checks the section order and the number reading that presets rely on: how text, numbers and
 * missing values are converted, and when a fallback is used and reported. The conversion functions
 * are called directly, while readNumber takes a node and an optional receiver for messages.
 */
#include "QSModelTestSupport.h"

#include "core/QSIdentifiers.h"
#include "model/QSPresetDocument.h"

#include <gtest/gtest.h>

#include <limits>

TEST (QSPresetDocument, SectionOrderIsTheOneMissingSectionsAreAppendedIn)
{
    juce::StringArray names;

    for (const auto& section : QSPresetDocument::getSectionOrder())
        names.add (section.toString());

    EXPECT_EQ (names.joinIntoString (" "), "ui effects groups tags buses midi modulators noteSequences");
    EXPECT_EQ (QSPresetDocument::rootType.toString(), "QuorelSampler");
}

TEST (QSPresetDocument, NumbersThatAreNotFiniteGiveTheFallback)
{
    using QSPresetDocument::toFiniteNumber;
    using QSPresetDocument::toInteger;

    EXPECT_DOUBLE_EQ (toFiniteNumber ("2.5", 7.0), 2.5);
    // Text without digits converts to 0, which is finite, so it does not give the fallback. Only
    // an absent value, nan or an infinity does.
    EXPECT_DOUBLE_EQ (toFiniteNumber ("abc", 7.0), 0.0);
    EXPECT_DOUBLE_EQ (toFiniteNumber ({}, 7.0), 7.0);
    EXPECT_DOUBLE_EQ (toFiniteNumber ("nan", 7.0), 7.0);
    EXPECT_DOUBLE_EQ (toFiniteNumber ("-inf", 7.0), 7.0);
    EXPECT_DOUBLE_EQ (toFiniteNumber (std::numeric_limits<double>::infinity(), 7.0), 7.0);
    EXPECT_DOUBLE_EQ (toFiniteNumber (true, 7.0), 1.0);

    EXPECT_EQ (toInteger ("2.7", -1), 2);
    EXPECT_EQ (toInteger ("-3", -1), -3);
    EXPECT_EQ (toInteger (2.7, -1), 2);
    // Fractions are cut toward zero, but a finite value too large for an int goes to the nearest
    // limit instead of the fallback.
    EXPECT_EQ (toInteger (1.0e20, -1), std::numeric_limits<int>::max());
    EXPECT_EQ (toInteger (std::numeric_limits<double>::quiet_NaN(), -1), -1);
    EXPECT_EQ (toInteger ("inf", -1), -1);
    EXPECT_EQ (toInteger ({}, -1), -1);
}

TEST (QSPresetDocument, ReadingAValueThatIsNotFiniteReportsItOnce)
{
    qstest::RecordingLibraryServices services;
    const auto node = qstest::treeFromXml ("<groups globalTuning=\"nan\" globalPan=\"12\"/>");

    EXPECT_DOUBLE_EQ (QSPresetDocument::readNumber (node, QSIdentifiers::globalTuning, 3.0, &services), 3.0);
    EXPECT_DOUBLE_EQ (QSPresetDocument::readNumber (node, QSIdentifiers::globalPan, 3.0, &services), 12.0);
    // The attribute is absent here, so the fallback is returned without a message.
    EXPECT_DOUBLE_EQ (QSPresetDocument::readNumber (node, QSIdentifiers::volume, 3.0, &services), 3.0);
    EXPECT_DOUBLE_EQ (QSPresetDocument::readNumber (node, QSIdentifiers::globalTuning, 3.0, nullptr), 3.0);

    // Two reads met nan, but the second had no receiver. The recorder therefore holds one message,
    // while the log has two lines.
    ASSERT_EQ (services.messages.size(), 1);
    EXPECT_EQ (services.messages[0],
               "Ignored the value \"nan\" of globalTuning in a <groups> element: it is not a finite number.");
    EXPECT_EQ (qstest::logLinesContaining ("Ignored the value \"nan\" of globalTuning").size(), 2);
}
