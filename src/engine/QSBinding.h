#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <vector>

class QSInstrument;

/** Where a binding's target lies: the code of its "level" text, compared exactly. */
namespace QSBindingLevel
{
enum : int
{
    none = 0,
    bus = 1,
    group = 2,
    instrument = 3,
    midi = 4,
    tag = 5,
    ui = 6
};
}

/** The kind of a binding's target: the code of its "type" text, compared exactly. 2 is not used. */
namespace QSBindingType
{
enum : int
{
    none = 0,
    amp = 1,
    buttonStateBinding = 3,
    ccBinding = 4,
    effect = 5,
    general = 6,
    keyboardColor = 7,
    control = 8,
    modulator = 9,
    note = 10,
    noteBinding = 11,
    noteSequence = 12,
    velocityBinding = 13
};
}

// The target parameters with their codes, shared by every writer, modulation entry and effect.
// 35 (the master limiter's release) and 95 have no name.
// clang-format off
#define QS_BINDING_PARAMETERS(ENTRY) \
    ENTRY (ALL_NOTES_OFF, 1) \
    ENTRY (AMP_VEL_TRACK, 2) \
    ENTRY (AMP_VOLUME, 3) \
    ENTRY (BG_IMAGE, 4) \
    ENTRY (BUS_VOLUME, 5) \
    ENTRY (COLOR, 6) \
    ENTRY (CURRENT_FRAME, 7) \
    ENTRY (ENABLED, 8) \
    ENTRY (ENV_ATTACK, 9) \
    ENTRY (ENV_ATTACK_CURVE, 10) \
    ENTRY (ENV_DECAY, 11) \
    ENTRY (ENV_DECAY_CURVE, 12) \
    ENTRY (ENV_RELEASE, 13) \
    ENTRY (ENV_RELEASE_CURVE, 14) \
    ENTRY (ENV_SUSTAIN, 15) \
    ENTRY (FRAME_RATE, 16) \
    ENTRY (FREQUENCY, 17) \
    ENTRY (FX_CENTER_FREQUENCY, 18) \
    ENTRY (FX_DELAY_TIME, 19) \
    ENTRY (FX_DELAY_TIME_FORMAT, 20) \
    ENTRY (FX_DRIVE, 21) \
    ENTRY (FX_DRIVE_BOOST, 22) \
    ENTRY (FX_FEEDBACK, 23) \
    ENTRY (FX_FILTER_FREQUENCY, 24) \
    ENTRY (FX_FILTER_RESONANCE, 25) \
    ENTRY (FX_FILTER_Q, 26) \
    ENTRY (FX_FILTER_GAIN, 27) \
    ENTRY (FX_IR_FILE, 28) \
    ENTRY (LOOP_START, 29) \
    ENTRY (LOOP_END, 30) \
    ENTRY (FX_MIX, 31) \
    ENTRY (FX_MOD_DEPTH, 32) \
    ENTRY (FX_MOD_RATE, 33) \
    ENTRY (FX_OUTPUT_LEVEL, 34) \
    ENTRY (FX_REVERB_DAMPING, 36) \
    ENTRY (FX_REVERB_ROOM_SIZE, 37) \
    ENTRY (FX_REVERB_WET_LEVEL, 38) \
    ENTRY (FX_STEREO_OFFSET, 39) \
    ENTRY (FX_THRESHOLD, 40) \
    ENTRY (FX_WET_LEVEL, 41) \
    ENTRY (FX_PITCH_SHIFT, 42) \
    ENTRY (GLIDE_TIME, 43) \
    ENTRY (GLOBAL_TUNING, 44) \
    ENTRY (GROUP_TUNING, 45) \
    ENTRY (LEVEL, 46) \
    ENTRY (MAX_VALUE, 47) \
    ENTRY (MIN_VALUE, 48) \
    ENTRY (MOD_AMOUNT, 49) \
    ENTRY (MOD_DELAY_TIME, 50) \
    ENTRY (OPACITY, 51) \
    ENTRY (OSCILLATOR_WAVEFORM, 52) \
    ENTRY (OSCILLATOR_DAMPING, 53) \
    ENTRY (OSCILLATOR_PLUCK_TYPE, 54) \
    ENTRY (PLAYBACK_MODE, 55) \
    ENTRY (VALUE_TYPE, 56) \
    ENTRY (OUTPUT_1_VOLUME, 57) \
    ENTRY (OUTPUT_1_TARGET, 58) \
    ENTRY (OUTPUT_2_VOLUME, 59) \
    ENTRY (OUTPUT_2_TARGET, 60) \
    ENTRY (OUTPUT_3_VOLUME, 61) \
    ENTRY (OUTPUT_3_TARGET, 62) \
    ENTRY (OUTPUT_4_VOLUME, 63) \
    ENTRY (OUTPUT_4_TARGET, 64) \
    ENTRY (OUTPUT_5_VOLUME, 65) \
    ENTRY (OUTPUT_5_TARGET, 66) \
    ENTRY (OUTPUT_6_VOLUME, 67) \
    ENTRY (OUTPUT_6_TARGET, 68) \
    ENTRY (OUTPUT_7_VOLUME, 69) \
    ENTRY (OUTPUT_7_TARGET, 70) \
    ENTRY (OUTPUT_8_VOLUME, 71) \
    ENTRY (OUTPUT_8_TARGET, 72) \
    ENTRY (PAN, 73) \
    ENTRY (PATH, 74) \
    ENTRY (RATE, 75) \
    ENTRY (SAMPLE_START, 76) \
    ENTRY (SAMPLE_END, 77) \
    ENTRY (SEQ_INDEX, 78) \
    ENTRY (SEQ_FOLLOW_GLOBAL_TEMPO, 79) \
    ENTRY (SEQ_PLAYBACK_RATE, 80) \
    ENTRY (SEQ_TRANSPOSE_WITH_ROOT_NOTE, 81) \
    ENTRY (SEQ_TRANSPOSE, 82) \
    ENTRY (SEQ_TRACK_MIDI_INPUT_VELOCITY, 83) \
    ENTRY (SEQ_LOOP_MODE, 84) \
    ENTRY (SEQ_TRIGGER_BEHAVIOR, 85) \
    ENTRY (SHAPE, 86) \
    ENTRY (TAG_ENABLED, 87) \
    ENTRY (TAG_VOLUME, 88) \
    ENTRY (TAG_POLYPHONY, 89) \
    ENTRY (TEXT, 90) \
    ENTRY (TEXT_COLOR, 91) \
    ENTRY (BACKGROUND_COLOR, 92) \
    ENTRY (HIGHLIGHTED_TEXT_COLOR, 93) \
    ENTRY (HIGHLIGHTED_BACKGROUND_COLOR, 94) \
    ENTRY (VALUE, 96) \
    ENTRY (VISIBLE, 97) \
    ENTRY (X, 98) \
    ENTRY (Y, 99) \
    ENTRY (WIDTH, 100) \
    ENTRY (HEIGHT, 101) \
    ENTRY (X1, 102) \
    ENTRY (Y1, 103) \
    ENTRY (X2, 104) \
    ENTRY (Y2, 105) \
    ENTRY (X_VALUE, 106) \
    ENTRY (Y_VALUE, 107)
// clang-format on

/** The code of a binding's "parameter" text, compared after conversion to upper case. */
namespace QSBindingParameter
{
#define QS_DECLARE_BINDING_PARAMETER(name, code) name = code,
enum : int
{
    none = 0,
    QS_BINDING_PARAMETERS (QS_DECLARE_BINDING_PARAMETER)
};
#undef QS_DECLARE_BINDING_PARAMETER
} // namespace QSBindingParameter

/*
    One <binding> element: where a value from a control, a controller, a note or a modulator goes
    (a level, an index on that level, a parameter) and how it is translated on the way (scaled,
    reversed, mapped linearly or through a table, or replaced by a fixed value).

    Hand-over between threads. Everything read from the element lives in an immutable Settings
    snapshot. A re-read on the message thread builds a new snapshot and publishes it with one
    atomic pointer swap; translations and copies on the audio thread read whichever snapshot is
    published when they start and keep using it. A reader marks the few instructions between
    loading the pointer and finishing with it (or taking a counted reference) in activeReaders, and
    the re-read waits for that count to reach zero before it lets go of the old snapshot, which is
    a matter of nanoseconds. A snapshot that copies still hold is parked in a retirement list that
    the message thread empties once only the list holds it, so the audio thread never frees one.

    A binding read without seqPlayerIdentifier needs an identifier that stays the same for its
    element (a sequence a binding starts must be stoppable by it), while every re-read and every
    new binding object for the element would otherwise draw a new one: such bindings take theirs
    from a registry kept per element.
*/
class QSBinding : private juce::ValueTree::Listener
{
public:
    static constexpr int maxTags = 128;

    enum TranslationMode : int
    {
        fixedValueTranslation = 0,
        noTranslation = 1,
        linearTranslation = 2,
        tableTranslation = 4
    };

    struct TablePoint
    {
        float x = 0.0f;
        float y = 0.0f;
    };

    /** Everything a binding reads from its element. Never changed once published. */
    struct Settings : public juce::ReferenceCountedObject
    {
        juce::ValueTree element;
        bool enabled = true;
        int level = QSBindingLevel::none;
        int type = QSBindingType::none;
        int busIndex = -1;
        int bindingIndex = -1;
        int colorIndex = -1;
        int controlIndex = -1;
        int effectIndex = -1;
        int groupIndex = -1;
        int midiElementIndex = -1;
        int stateIndex = -1;
        int modulatorIndex = -1;
        int parameter = QSBindingParameter::none;
        float modAmount = 1.0f;
        float factor = 1.0f;
        juce::String identifier;
        juce::String seqPlayerIdentifier;
        bool seqFollowGlobalTempo = true;
        std::array<int, maxTags> tags {};
        int numTags = 0;
        int seqIndex = -1;
        float seqPlaybackRate = 1.0f;
        int seqLoopMode = 1;
        int seqTransposeWithRootNote = -1;
        int seqTranspose = 0;
        float seqTrackMidiInputVelocity = 1.0f;
        int seqTriggerBehavior = 2;
        int modBehavior = 0;
        int translationMode = noTranslation;
        double outputMin = 0.0;
        double outputMax = 1.0;
        juce::var fixedValue;
        bool reversed = false;
        std::vector<TablePoint> table;

        /** The translation of x for the input range inMin..inMax; never NaN or infinite. [any] */
        juce::var translate (double x, double inMin, double inMax) const;

        using Ptr = juce::ReferenceCountedObjectPtr<Settings>;
    };

    /** A counted reference to a published snapshot: valid as long as it is held. */
    class SettingsHandle
    {
    public:
        SettingsHandle() = default;
        explicit SettingsHandle (Settings::Ptr s) : settings (std::move (s)) { }
        const Settings* operator->() const noexcept { return settings.get(); }
        const Settings& operator*() const noexcept { return *settings; }
        const Settings* get() const noexcept { return settings.get(); }

    private:
        Settings::Ptr settings;
    };

    /** level, type and parameter codes of their texts. [any] */
    static int parseLevel (const juce::String& text);
    static int parseType (const juce::String& text);
    static int parseParameter (const juce::String& text);
    /** The name of a parameter code; empty for a code without a name. [any] */
    static juce::String getParameterName (int code);

    /** Every setting at its default, attached to no element. instrument may be null (then tag
        names are not turned into tags). [message] */
    explicit QSBinding (QSInstrument* instrument);

    /** Copies every setting and the element, but does not follow the element. Allocates nothing,
        so the audio thread may copy a binding. [any] */
    QSBinding (const QSBinding& other);
    QSBinding& operator= (const QSBinding&) = delete;

    /** A binding that follows an element is destroyed on the message thread; a copy on any thread. */
    ~QSBinding() override;

    /** Stops following the old element, reads the new one and follows it. [message] */
    void setValueTree (juce::ValueTree element);

    /** Reads every attribute of the attached element again. [message] */
    void readFromValueTree();

    /** The translated value; see Settings::translate. [any] */
    juce::var translateValue (double value, double inputMin, double inputMax) const;

    /** translateValue with the binding's own input range. [any] */
    juce::var translate (double value) const;

    /** The input range of the source that feeds the binding, set by its owner. [message] */
    void setInputRange (double minimum, double maximum) noexcept;
    /** [any] */
    double getInputMin() const noexcept { return inputMin.load (std::memory_order_relaxed); }
    /** [any] */
    double getInputMax() const noexcept { return inputMax.load (std::memory_order_relaxed); }

    /** The snapshot published now. [any] */
    SettingsHandle getSettings() const;

    /** [any] */
    bool isEnabled() const;
    int getLevel() const;
    int getType() const;
    int getParameter() const;

    /** The attached element; invalid when there is none. [message] */
    juce::ValueTree getElement() const;

    /** Frees retired snapshots that nothing uses any more. Bindings call it themselves; an owner
        may call it after it dropped many copies. [message] */
    static void releaseRetiredSettings();

private:
    void valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& property) override;

    Settings::Ptr readSettings (const juce::ValueTree& element) const;
    Settings::Ptr acquire() const;
    void publish (Settings::Ptr fresh);

    QSInstrument* instrument = nullptr;
    juce::ValueTree listenedElement;
    Settings::Ptr settings;
    std::atomic<Settings*> published { nullptr };
    mutable std::atomic<int> activeReaders { 0 };
    std::atomic<double> inputMin { 0.0 };
    std::atomic<double> inputMax { 1.0 };

    // A copy only drops its reference when destroyed: it never frees a snapshot the original or the
    // retirement list still holds, so a copy may live and die on the audio thread.
    bool retiresThroughList = true;
};
