/*
 * Checks a sample tag built on a ValueTree node: what it reports for absent attributes, how later
 * edits of the node reach it, and how volume text is parsed and limited. Where a test keeps its
 * own handle to the node, that handle shares its data with the tag's tree, so an edit made through
 * it is what the tag has to notice.
 */
#include "QSModelTestSupport.h"

#include "core/QSIdentifiers.h"
#include "model/QSSampleTag.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <ostream>

TEST (QSSampleTag, TagWithOnlyANameTakesTheDefaults)
{
    QSSampleTag tag (qstest::treeFromXml ("<tag name=\"drums\"/>"));

    EXPECT_EQ (tag.getName(), "drums");
    EXPECT_TRUE (tag.isEnabled());
    EXPECT_FLOAT_EQ (tag.getVolume(), 1.0f);
    EXPECT_EQ (tag.getPolyphony(), -1);
}

TEST (QSSampleTag, FollowsItsElement)
{
    auto node = qstest::treeFromXml ("<tag name=\"a\" polyphony=\"2\"/>");
    QSSampleTag tag (node);
    EXPECT_EQ (tag.getPolyphony(), 2);

    node.setProperty (QSIdentifiers::enabled, false, nullptr);
    node.setProperty (QSIdentifiers::name, "b", nullptr);
    node.setProperty (QSIdentifiers::volume, "0.25", nullptr);
    EXPECT_FALSE (tag.isEnabled());
    EXPECT_EQ (tag.getName(), "b");
    EXPECT_FLOAT_EQ (tag.getVolume(), 0.25f);

    // JUCE reports the removal of an attribute as a change of it.
    node.removeProperty (QSIdentifiers::polyphony, nullptr);
    EXPECT_EQ (tag.getPolyphony(), -1);
}

struct TagVolumeCase
{
    const char* text;
    float volume;
    int messages;

    // GoogleTest prints a failing case through this operator; without it the struct would be shown
    // as raw bytes.
    friend std::ostream& operator<< (std::ostream& os, const TagVolumeCase& c) { return os << c.text; }
};

class QSSampleTagVolume : public ::testing::TestWithParam<TagVolumeCase>
{
};

TEST_P (QSSampleTagVolume, AcceptsGainsAndDecibelsWithinZeroToSixteen)
{
    qstest::RecordingLibraryServices services;
    QSSampleTag tag (juce::ValueTree (QSIdentifiers::tag).setProperty (QSIdentifiers::volume, GetParam().text, nullptr),
                     &services);

    EXPECT_NEAR (tag.getVolume(), GetParam().volume, 1.0e-5);
    EXPECT_EQ (services.messages.size(), GetParam().messages);
}

// "-6dB" gives 10^(-6/20) = 0.501187, while a bare "-6" is a gain and is raised to 0, and "20" is
// cut to 16. Text without a number gives 0 silently, but "nan" and "inf" give the default 1 and
// one message.
INSTANTIATE_TEST_SUITE_P (Table, QSSampleTagVolume,
                          ::testing::Values (TagVolumeCase { "0.5", 0.5f, 0 }, TagVolumeCase { "3", 3.0f, 0 },
                                             TagVolumeCase { "-6dB", 0.501187f, 0 }, TagVolumeCase { "+6 dB", 1.995262f, 0 },
                                             TagVolumeCase { "20", 16.0f, 0 }, TagVolumeCase { "-6", 0.0f, 0 },
                                             TagVolumeCase { "loud", 0.0f, 0 }, TagVolumeCase { "nan", 1.0f, 1 },
                                             TagVolumeCase { "inf", 1.0f, 1 }),
                          qstest::PrintedCaseName());

TEST (QSSampleTag, IgnoresChangesBelowItsElement)
{
    auto node = qstest::treeFromXml ("<tag name=\"a\"><extra/></tag>");
    QSSampleTag tag (node);

    // ValueTree listeners also hear changes in child nodes, so the tag has to tell its own node
    // from the changed one, or it would take the name "b".
    node.getChild (0).setProperty (QSIdentifiers::name, "b", nullptr);

    EXPECT_EQ (tag.getName(), "a");
    EXPECT_EQ (qstest::logLinesContaining ("QSSampleTag ignored a change of name in a <extra> element").size(), 1);
}
