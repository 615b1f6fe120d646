/*
 * Checks how an effect element's attributes become the atomic fields of a QSEffectSetting, both at
 * construction and when the element changes later. Construction parses the type, reads the
 * attributes and fills parameters that are still unset, marked by -1, with the defaults of that
 * type. Later property changes on the node update the fields and notify listeners, but don't fill
 * in defaults again. Tables cover type names, defaults and level units; single tests cover
 * listeners, file lookup and unusable numbers.
 */
#include "QSModelTestSupport.h"

#include "core/QSIdentifiers.h"
#include "model/QSEffectSetting.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace
{
using FloatField = std::atomic<float> QSEffectSetting::*;

// Maps each name to a pointer to member, so the defaults test can walk the float fields and also
// catch one that was filled by mistake. A float parameter missing from this map isn't covered by
// that test.
const std::map<std::string, FloatField>& floatFields()
{
    static const std::map<std::string, FloatField> fields {
        { "frequency", &QSEffectSetting::frequency },
        { "resonance", &QSEffectSetting::resonance },
        { "level", &QSEffectSetting::level },
        { "threshold", &QSEffectSetting::threshold },
        { "release", &QSEffectSetting::release },
        { "damping", &QSEffectSetting::damping },
        { "roomSize", &QSEffectSetting::roomSize },
        { "wetLevel", &QSEffectSetting::wetLevel },
        { "mix", &QSEffectSetting::mix },
        { "modDepth", &QSEffectSetting::modDepth },
        { "modRate", &QSEffectSetting::modRate },
        { "centerFrequency", &QSEffectSetting::centerFrequency },
        { "feedback", &QSEffectSetting::feedback },
        { "delayTime", &QSEffectSetting::delayTime },
        { "stereoOffset", &QSEffectSetting::stereoOffset },
        { "drive", &QSEffectSetting::drive },
        { "outputLevel", &QSEffectSetting::outputLevel },
        { "driveBoost", &QSEffectSetting::driveBoost },
        { "gain", &QSEffectSetting::gain },
        { "q", &QSEffectSetting::q },
        { "pitchShift", &QSEffectSetting::pitchShift },
    };
    return fields;
}

// Without services a setting can still be built, but an impulse response file then resolves to an
// empty path. Tests that pass services declare them before the setting, since later property
// changes still report to them.
std::shared_ptr<QSEffectSetting> makeSetting (const juce::String& xml, QSLibraryServices* services = nullptr)
{
    return std::make_shared<QSEffectSetting> (services, qstest::treeFromXml (xml));
}

// Stores the type as it stands during the callback, which shows whether the field was updated
// before the listeners were told. The -1 means that no call has come yet.
struct CountingListener : public QSEffectSetting::Listener
{
    void effectSettingChanged (QSEffectSetting* s) override
    {
        ++calls;
        typeSeen = s->type.load();
    }

    int calls = 0;
    int typeSeen = -1;
};
} // namespace

struct TypeCase
{
    const char* text;
    int code;

    // The quotes keep the empty text visible and tell " gain" from "gain" in the output.
    friend std::ostream& operator<< (std::ostream& os, const TypeCase& c) { return os << '"' << c.text << '"'; }
};

class QSEffectSettingType : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P (QSEffectSettingType, HasItsCode)
{
    EXPECT_EQ (QSEffectSetting::parseType (GetParam().text), GetParam().code);
}

// Matching is exact: a capital letter, a leading space or an unknown name gives 0. "lowpass" and
// "lowpass_4pl" are two spellings of the same code, 6.
INSTANTIATE_TEST_SUITE_P (Table, QSEffectSettingType,
                          ::testing::Values (TypeCase { "chorus", 1 }, TypeCase { "convolution", 2 }, TypeCase { "delay", 3 },
                                             TypeCase { "gain", 4 }, TypeCase { "lowpass", 6 }, TypeCase { "lowpass_4pl", 6 },
                                             TypeCase { "lowpass_1pl", 7 }, TypeCase { "bandpass", 8 },
                                             TypeCase { "highpass", 9 }, TypeCase { "phaser", 10 }, TypeCase { "reverb", 11 },
                                             TypeCase { "wave_folder", 12 }, TypeCase { "wave_shaper", 13 },
                                             TypeCase { "peak", 14 }, TypeCase { "notch", 15 }, TypeCase { "pitch_shift", 16 },
                                             TypeCase { "Lowpass", 0 }, TypeCase { "", 0 }, TypeCase { "limiter", 0 },
                                             TypeCase { " gain", 0 }),
                          qstest::PrintedCaseName());

// Lists just the parameters that the type fills in; one left out is expected to stay at -1. The
// names must match the keys of floatFields.
struct DefaultsCase
{
    const char* type;
    std::map<std::string, float> defaults;

    friend std::ostream& operator<< (std::ostream& os, const DefaultsCase& c) { return os << c.type; }
};

class QSEffectSettingDefaults : public ::testing::TestWithParam<DefaultsCase>
{
};

TEST_P (QSEffectSettingDefaults, FillOnlyTheParametersOfTheType)
{
    const auto setting = makeSetting (juce::String ("<effect type=\"") + GetParam().type + "\"/>");

    for (const auto& [name, field] : floatFields())
    {
        // For "chorus", mix is expected to be 0.5 and modDepth and modRate 0.2, while frequency
        // and the other fields not listed must be -1. The comparison is exact, so the table needs
        // the very float values that the setting uses.
        const auto expected = GetParam().defaults.count (name) > 0 ? GetParam().defaults.at (name) : -1.0f;
        EXPECT_EQ ((setting.get()->*field).load(), expected) << name;
    }

    EXPECT_TRUE (setting->enabled.load());
    EXPECT_TRUE (setting->highQuality.load());
    EXPECT_EQ (setting->delayTimeFormat.load(), 0);
}

// The square root of one half, rounded to float; the default of resonance and of the peak filter's
// q.
const float rootHalf = 0.70710677f;

// An empty list is a real expectation: "lowpass_1pl" and "notch" are known types without defaults,
// whereas "Lowpass" is unknown and so gets none.
INSTANTIATE_TEST_SUITE_P (
    Table, QSEffectSettingDefaults,
    ::testing::Values (
        DefaultsCase { "chorus", { { "mix", 0.5f }, { "modDepth", 0.2f }, { "modRate", 0.2f } } },
        DefaultsCase { "convolution", { { "mix", 0.5f } } },
        DefaultsCase { "delay",
                       { { "wetLevel", 0.5f }, { "delayTime", 0.5f }, { "stereoOffset", -0.02f }, { "feedback", 0.5f } } },
        DefaultsCase { "gain", { { "level", 0.5f } } },
        DefaultsCase { "lowpass", { { "frequency", 22000.0f }, { "resonance", rootHalf } } },
        DefaultsCase { "lowpass_4pl", { { "frequency", 22000.0f }, { "resonance", rootHalf } } },
        DefaultsCase { "lowpass_1pl", {} }, DefaultsCase { "bandpass", { { "frequency", 3000.0f }, { "resonance", rootHalf } } },
        DefaultsCase { "highpass", { { "frequency", 60.0f }, { "resonance", rootHalf } } },
        DefaultsCase {
            "phaser",
            { { "mix", 0.8f }, { "modDepth", 0.2f }, { "modRate", 0.2f }, { "centerFrequency", 400.0f }, { "feedback", 0.7f } } },
        DefaultsCase { "reverb", { { "damping", 0.3f }, { "roomSize", 0.7f }, { "wetLevel", 0.0f } } },
        DefaultsCase { "wave_folder", { { "drive", 1.0f }, { "threshold", 0.25f } } },
        DefaultsCase { "wave_shaper", { { "drive", 1.0f }, { "outputLevel", 0.1f }, { "driveBoost", 0.0f } } },
        DefaultsCase { "peak", { { "gain", 0.0f }, { "frequency", 22040.0f }, { "q", rootHalf } } }, DefaultsCase { "notch", {} },
        DefaultsCase { "pitch_shift", { { "pitchShift", 0.0f }, { "mix", 1.0f } } }, DefaultsCase { "Lowpass", {} }),
    qstest::PrintedCaseName());

// An explicit resonance of -1 can't be told from a missing one and is replaced by the default.
// Both "0" and "false" switch a flag off.
TEST (QSEffectSetting, GivenParametersKeepTheirValuesAndMinusOneCountsAsUnset)
{
    const auto setting = makeSetting ("<effect type=\"lowpass\" frequency=\"500\" resonance=\"-1\" enabled=\"0\""
                                      " highQuality=\"false\"/>");

    EXPECT_FLOAT_EQ (setting->frequency.load(), 500.0f);
    EXPECT_FLOAT_EQ (setting->resonance.load(), rootHalf);
    EXPECT_FALSE (setting->enabled.load());
    EXPECT_FALSE (setting->highQuality.load());
}

struct GainLevelCase
{
    const char* xml;
    float level;

    friend std::ostream& operator<< (std::ostream& os, const GainLevelCase& c) { return os << c.xml; }
};

class QSEffectSettingLevel : public ::testing::TestWithParam<GainLevelCase>
{
};

// The meaning of a bare number depends on the type, so a level that stands before the type
// attribute must not be read before the type is known.
TEST_P (QSEffectSettingLevel, IsReadTheSameWhateverTheAttributeOrder)
{
    EXPECT_NEAR (makeSetting (GetParam().xml)->level.load(), GetParam().level, 1.0e-4);
}

// For a gain effect 6 means 6 dB, and 10^(6/20) = 1.99526. The 40 dB case gives 15.8489 =
// 10^(24/20), so the level is capped at 24 dB.
INSTANTIATE_TEST_SUITE_P (Table, QSEffectSettingLevel,
                          ::testing::Values (GainLevelCase { "<effect type=\"gain\" level=\"6dB\"/>", 1.99526f },
                                             GainLevelCase { "<effect type=\"gain\" level=\"6\"/>", 1.99526f },
                                             GainLevelCase { "<effect level=\"6dB\" type=\"gain\"/>", 1.99526f },
                                             GainLevelCase { "<effect level=\"6\" type=\"gain\"/>", 1.99526f },
                                             GainLevelCase { "<effect type=\"gain\" level=\"-100\"/>", 0.0f },
                                             GainLevelCase { "<effect type=\"gain\" level=\"40dB\"/>", 15.8489f },
                                             // Other effects read a level as a linear gain unless it names decibels.
                                             GainLevelCase { "<effect type=\"reverb\" level=\"6\"/>", 6.0f },
                                             GainLevelCase { "<effect type=\"reverb\" level=\"-6dB\"/>", 0.501187f }),
                          qstest::PrintedCaseName());

// Any other text, including one that differs just in case, falls back to 0 without failing.
TEST (QSEffectSetting, DelayTimeFormatIsMusicalTimeOnlyInExactlyThatSpelling)
{
    EXPECT_EQ (makeSetting ("<effect type=\"delay\" delayTimeFormat=\"musical_time\"/>")->delayTimeFormat.load(), 1);
    EXPECT_EQ (makeSetting ("<effect type=\"delay\" delayTimeFormat=\"Musical_time\"/>")->delayTimeFormat.load(), 0);
    EXPECT_EQ (makeSetting ("<effect type=\"delay\" delayTimeFormat=\"seconds\"/>")->delayTimeFormat.load(), 0);
}

TEST (QSEffectSetting, TypeChangeKeepsTheOtherFieldsAndNotifiesEveryListenerOnceAfterTheUpdate)
{
    const auto setting = makeSetting ("<effect type=\"delay\"/>");
    CountingListener first, second;
    setting->addListener (&first);
    setting->addListener (&second);

    // The node is a handle on the same shared tree that the setting listens to, so setting a
    // property here reaches it directly.
    auto node = setting->getNode();
    node.setProperty (QSIdentifiers::type, "reverb", nullptr);

    EXPECT_EQ (setting->type.load(), QSEffectSetting::reverb);
    // The delay left damping and roomSize unset, and the switch to reverb doesn't fill them with
    // 0.3 and 0.7. The wetLevel keeps the delay's 0.5 instead of taking reverb's 0.
    EXPECT_FLOAT_EQ (setting->damping.load(), -1.0f);
    EXPECT_FLOAT_EQ (setting->roomSize.load(), -1.0f);
    EXPECT_FLOAT_EQ (setting->wetLevel.load(), 0.5f);
    EXPECT_EQ (first.calls, 1);
    EXPECT_EQ (second.calls, 1);
    EXPECT_EQ (first.typeSeen, QSEffectSetting::reverb);

    // A property that the setting doesn't know still notifies the listeners.
    node.setProperty ("somethingUnknown", 3, nullptr);
    EXPECT_EQ (first.calls, 2);

    // After its removal the second listener stays at 2 calls while the first goes on to 3. Both
    // are locals that die before the setting, so each is removed while it still exists.
    setting->removeListener (&second);
    node.setProperty (QSIdentifiers::mix, 0.25, nullptr);
    EXPECT_FLOAT_EQ (setting->mix.load(), 0.25f);
    EXPECT_EQ (first.calls, 3);
    EXPECT_EQ (second.calls, 2);
    setting->removeListener (&first);
}

TEST (QSEffectSetting, LevelChangeOfAGainEffectIsReadAsDecibelsAndARemovedParameterIsUnset)
{
    const auto setting = makeSetting ("<effect type=\"gain\" level=\"0\"/>");
    // 0 dB is a gain of 1. Read as a linear gain, the level would be 0.
    EXPECT_FLOAT_EQ (setting->level.load(), 1.0f);

    auto node = setting->getNode();
    node.setProperty (QSIdentifiers::level, "-6", nullptr);
    EXPECT_NEAR (setting->level.load(), 0.501187f, 1.0e-5);

    // Removal gives the unset mark -1, not the 0.5 that a gain effect without a level gets at
    // construction.
    node.removeProperty (QSIdentifiers::level, nullptr);
    EXPECT_FLOAT_EQ (setting->level.load(), -1.0f);
}

TEST (QSEffectSetting, ImpulseResponseFileIsResolvedThroughTheLibraryServices)
{
    qstest::RecordingLibraryServices services;
    // The key holds a single backslash, just as the XML attribute does; the path is looked up as
    // written, without changing the separator.
    services.assets["IR\\hall.wav"] = "/library/IR/hall.wav";

    EXPECT_EQ (makeSetting ("<effect type=\"convolution\" irFile=\"IR\\hall.wav\"/>", &services)->getIrFile(),
               "/library/IR/hall.wav");
    EXPECT_EQ (makeSetting ("<effect type=\"convolution\" irFile=\"missing.wav\"/>", &services)->getIrFile(), "");
    EXPECT_EQ (makeSetting ("<effect type=\"convolution\" irFile=\"IR\\hall.wav\"/>")->getIrFile(), "");
}

TEST (QSEffectSetting, ValuesThatAreNoFiniteNumberCountAsUnsetAndAreReported)
{
    qstest::RecordingLibraryServices services;
    // The value 1e999 is too large for a double and becomes infinity. The mix ends at -1 because a
    // lowpass has no default for it, while frequency and resonance get theirs.
    const auto setting = makeSetting ("<effect type=\"lowpass\" frequency=\"nan\" resonance=\"inf\" mix=\"1e999\"/>", &services);

    EXPECT_FLOAT_EQ (setting->frequency.load(), 22000.0f);
    EXPECT_FLOAT_EQ (setting->resonance.load(), rootHalf);
    EXPECT_FLOAT_EQ (setting->mix.load(), -1.0f);
    // Stops the test here if the count is wrong, since the next line reads the first message.
    ASSERT_EQ (services.messages.size(), 3);
    EXPECT_EQ (services.messages[0], "Ignored the value \"nan\" of frequency in a <effect> element: it is not a finite number.");

    auto node = setting->getNode();
    // After construction an unusable value leaves the field at -1 instead of bringing back the
    // default of 22000.
    node.setProperty (QSIdentifiers::frequency, "-inf", nullptr);
    EXPECT_FLOAT_EQ (setting->frequency.load(), -1.0f);

    node.setProperty (QSIdentifiers::type, "gain", nullptr);
    node.setProperty (QSIdentifiers::level, "nan", nullptr);
    EXPECT_FLOAT_EQ (setting->level.load(), -1.0f);
    // Three messages came from construction, one from the "-inf" and one from the "nan" level. The
    // type change adds none, although the node still holds the unusable resonance and mix.
    EXPECT_EQ (services.messages.size(), 5);
}

// Unlike "nan" or "inf", plain text counts as a given value of 0, so reverb's default of 0.7 isn't
// filled in.
TEST (QSEffectSetting, NonNumericTextReadsAsZero)
{
    EXPECT_FLOAT_EQ (makeSetting ("<effect type=\"reverb\" roomSize=\"big\"/>")->roomSize.load(), 0.0f);
}
