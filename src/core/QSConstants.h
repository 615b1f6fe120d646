#pragma once

#include <cstddef>

/*
    The engine's fixed sizes. Every pool, queue and table of the engine is sized from these, so a
    size is changed here or nowhere.
*/
namespace QSConstants
{
/** The program's version text, written into logs and saved presets. */
inline constexpr const char* programVersion = "1.15.5";

/** The company folder and product folder of the application-data location. */
inline constexpr const char* companyFolderName = "Tenvorick";
inline constexpr const char* productFolderName = "QuorelSampler";

inline constexpr int numNoteVoices = 15;
inline constexpr int numControllerVoices = 4;
inline constexpr int numWavePlayers = 100;
// A stolen voice's old note fades out over this long instead of being cut (which clicks).
inline constexpr double stolenNoteFadeSeconds = 0.005;
inline constexpr int numOscillatorPlayers = 100;

/** The MIDI notes the MPE note tracking holds at once: one per channel and note number. */
inline constexpr int numMidiChannels = 16;
inline constexpr int maxMpeNotes = numMidiChannels * 128;

/** Main output plus 16 auxiliary stereo outputs. */
inline constexpr int numOutputBuses = 17;
inline constexpr int numAuxOutputs = numOutputBuses - 1;

/** Modulation is evaluated once per step of this many samples. */
inline constexpr int modulationStepSize = 64;

inline constexpr int maxEffectsPerChain = 16;

/** Ready chains a group keeps when its effects hold long buffers or threads of their own (a
    delay line, a convolution): each chain costs megabytes, so notes beyond these play dry. */
inline constexpr int maxHeavyEffectChainsPerGroup = 16;
inline constexpr int numSequencePlayers = 128;
inline constexpr int numGenericHostParameters = 32;
inline constexpr int maxTagsPerGroup = 128;
inline constexpr int maxOutputTargets = 8;

/** The deepest element nesting a preset document or a host state may have. The XML parser and
    the tree conversions recurse once per level; real documents stay below twenty. */
inline constexpr int maxDocumentNestingDepth = 256;

/** The longest envelope segment a preset may set, in seconds; it keeps every segment's length in
    samples within range at any sample rate. */
inline constexpr float maxEnvelopeSeconds = 3600.0f;

/** The widest tuning of one sample, in semitones: the span of the MIDI notes. */
inline constexpr double maxSampleTuning = 127.0;
} // namespace QSConstants
