#pragma once

#include "engine/QSMappedSampleData.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

/*
    One sample file of the loaded preset, shared by every sound that names the same path.

    The preset names samples by relative path ("\" or "/" as separator). open() tries the path in
    three folders, in this order: the preset folder, the sample folder, and the folder of the
    current preset file; the folder that worked becomes the sample folder. WAV and AIFF files are
    read through a memory-mapped reader, FLAC through a plain one; the frames of an uncompressed
    WAV or AIFF file are decoded from a mapping of their own straight into float
    (QSMappedSampleData), in one pass, and JUCE's reader reads only what that cannot. The channel count, rate, length
    and the first loop of the file's metadata are fixed by the open; AIFF files name their loop by
    marker identifiers, which are resolved to frame positions here, so both formats report the
    first and the last frame of the loop.

    Reads (read) are serialised by the file lock and come from the sample-loading thread (preloads,
    whole-file loads) and the streaming pool threads; the audio thread never calls read. A whole-
    file load reads in short stretches and takes the lock for one stretch at a time, so a streaming
    read of the same file never waits for more than one stretch.

    Memory mode keeps the first 100 seconds (at most two channels, plus four silent or following
    guard frames) in a reference-counted MemoryBuffer. Several sounds can ask for it: the buffer
    lives while any of them holds a claim (loadIntoMemory / releaseMemory with the sound as user),
    so a streaming sound that shares the file does not take it away from a memory-mode one. The
    audio thread takes a counted reference with getMemoryBuffer; a released buffer is kept aside
    and freed only on a non-audio thread once no player holds it any more, so a player dropping its
    reference never frees memory on the audio thread.

    Sizes come from what the file can hold, never from its header alone: the length is the
    header's frame count bounded by the frames the file's bytes can carry, and a whole-file buffer
    that would pass the memory budget is refused with a loading message.

    The file's length is always the length of the file: the in-memory frame count is the buffer's
    own (MemoryBuffer::frames), and memory-mode readers must stay below it. A file that goes back
    to streaming therefore plays to its real end.
*/
class QSWaveCacheFile
{
public:
    /** What the file needs of the program around it: the folders it resolves against and the
        preset tree that records the sample folder that worked. Implemented by the processor. */
    class Owner
    {
    public:
        Owner() = default;
        virtual ~Owner() = default;

        /** The folder of the loaded preset. [any] */
        virtual juce::File getPresetFolder() = 0;

        /** The folder that relative sample paths were last found in. [any] */
        virtual juce::File getSampleFolder() = 0;

        /** The local file of the current preset location, or an empty File. [any] */
        virtual juce::File getCurrentPresetFile() = 0;

        /** Makes the folder the new sample folder. Called on the thread that opened a file. [any] */
        virtual void setSampleFolder (const juce::File& folder) = 0;

        /** The preset tree, whose _samplePath is set after an open. [message] */
        virtual juce::ValueTree getPresetTree() = 0;

        /** The undo manager for that change. [message] */
        virtual juce::UndoManager* getUndoManager() = 0;

        /** Tells the user why a file could not be used (a buffer it would need that does not fit).
            [message, loader] */
        virtual void addLoadingMessage (const juce::String& message) { (void) message; }

    private:
        friend class QSWaveCacheFile;

        // Lets a change posted to the message thread find out whether the owner still exists.
        const std::shared_ptr<int> liveness = std::make_shared<int> (0);

        JUCE_DECLARE_NON_COPYABLE (Owner)
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The file has been opened; called on the thread that opened it. */
        virtual void fileOpened (QSWaveCacheFile& file) = 0;

        /** The file is being deleted (the registry let go of it): forget it. [message, loader] */
        virtual void fileDestroyed (QSWaveCacheFile& file) { (void) file; }
    };

    /** The frames of the file held in memory, for memory-mode playback. */
    class MemoryBuffer : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<MemoryBuffer>;

        MemoryBuffer (int numChannels, int numFrames);

        /** At most two channels of frames + guardFrames samples. */
        juce::AudioBuffer<float> audio;

        /** The playable frames; the guard frames follow them. */
        const int frames;
    };

    /** Preload frames of a sound and where streaming resumes after them; immutable once made.
        Sounds that play the file from the same start with the same loop share one (see
        findSharedPreload). */
    class Preload : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<Preload>;

        juce::AudioBuffer<float> plain;
        int plainFrames = 0;
        juce::AudioBuffer<float> looped;
        bool useLooped = false;
        int start = 0;
        int requestedFrames = -1;
        int streamResumePosition = 0;

        /** A short loop as a held note plays it, loopBodyStart on with the crossfade applied, or
            empty: the streaming threads copy its passes instead of decoding them again. */
        juce::AudioBuffer<float> loopBody;
        int loopBodyStart = 0, loopBodyCrossfade = 0, loopBodyCrossfadeMode = 0;

        /** The buffer streaming starts from. */
        const juce::AudioBuffer<float>& getStartBuffer() const noexcept { return useLooped ? looped : plain; }
    };

    /** Everything a preload's frames depend on besides the file. */
    struct PreloadKey
    {
        int requestedFrames = 0, start = 0;
        bool looped = false, loopBody = false;
        int loopStart = 0, loopEnd = 0, crossfade = 0, crossfadeMode = 0;

        bool operator== (const PreloadKey&) const = default;
    };

    /** A preload another sound made with the same key, or null. [message, loader] */
    Preload::Ptr findSharedPreload (const PreloadKey& key);

    /** Offers a new preload for sharing and gives the one to use: the shared one when another
        sound made one for the key meanwhile, else this one. Drops the shared preloads no sound
        uses any more. [message, loader] */
    Preload::Ptr sharePreload (const PreloadKey& key, Preload::Ptr preload);

    /** Whether the registry holds this preload (a reference of its own). [message, loader] */
    bool isSharedPreload (const Preload* preload) const;

    /** The preloads the registry holds. [any but audio] */
    int getNumSharedPreloads() const;

    /** Memory mode keeps at most this many seconds of a file. */
    static constexpr double maxSecondsInMemory = 100.0;

    /** The most one file may hold in memory, whatever its rate: 100 seconds of stereo at 768 kHz
        fit. A buffer above this, or above half the machine's memory, is refused. */
    static constexpr juce::int64 maxBytesInMemory = juce::int64 (1) << 30;

    /** Frames kept after the playable part, so interpolation never reads past the buffer. */
    static constexpr int guardFrames = 4;

    /** Stores the path; nothing is opened yet. */
    QSWaveCacheFile (Owner& owner, const juce::String& relativePath);

    /** Closes the reader, frees the memory and shuts the listener list down. No player may still
        hold the memory buffer. [message, loader] */
    ~QSWaveCacheFile();

    /** Finds and opens the file; true at once when it is already open. Writes a line to standard
        output for every folder that did not work. [message, loader] */
    bool open();

    /** Opens one candidate file: "wav", "aif"/"aiff" or "flac" by extension. A WAV file whose
        chunks JUCE's reader must not read is told about as a loading message and added to the
        refused files. [message, loader] */
    bool openFile (const juce::File& file, juce::Array<juce::File>& refused);

    /** Reads numFrames frames from file frame fileStart into the destination from
        destinationStart on; a mono file fills both channels; frames outside the file are silence.
        Without a reader the whole destination is cleared. [loader, streaming pool; never audio] */
    void read (juce::AudioBuffer<float>& destination, int destinationStart, int numFrames, juce::int64 fileStart);

    /** Frames read from the file so far, by every caller of read (whole-file loads included):
        what a fill or a preload cost in decoding, for tests and benchmarks. [any] */
    juce::int64 getNumFramesRead() const noexcept { return framesRead.load (std::memory_order_relaxed); }

    /** Claims the whole file in memory for the given user (a sound; nullptr is a claim of its
        own) and loads it when it is not loaded yet. False when the memory could not be had (or
        every claim was withdrawn during the load). [message, loader] */
    bool loadIntoMemory (const Listener* user = nullptr);

    /** Withdraws the user's claim; the buffer is released when no claim is left. [message, loader] */
    void releaseMemory (const Listener* user = nullptr);

    /** Frees released buffers that no player holds any more. [message, loader] */
    void freeRetiredMemory();

    /** A counted reference to the memory buffer, or null when the file is not in memory (or, very
        rarely, while another thread swaps the buffer: the caller then plays silence). Dropping the
        reference never frees the buffer. [any, audio included] */
    MemoryBuffer::Ptr getMemoryBuffer() const;

    bool isInMemory() const { return inMemory.load(); }

    /** Frames held in memory (0 when not in memory). [any] */
    int getMemoryFrames() const { return memoryFrames.load(); }

    /** Listeners (the sounds) are added unless the file is closed. Removing a listener also
        withdraws its memory claim. [message, loader] */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    bool isOpened() const { return opened.load(); }

    /** Set last by a successful open: the values below are then final. [any] */
    bool isReady() const { return ready.load(); }

    /** Set by the destructor once the listener list is shut down. */
    bool isClosed() const { return closed.load(); }

    int getNumChannels() const { return numChannels; }
    double getSampleRate() const { return sampleRate; }
    int getLength() const { return length; }
    int getLoopStart() const { return fileLoopStart; }
    int getLoopEnd() const { return fileLoopEnd; }
    bool isMemoryMapped() const { return memoryMapped; }

    /** Whether reads decode the frames straight from the mapped file into float (an uncompressed
        WAV or AIFF file) rather than through JUCE's reader. [any] */
    bool decodesInOnePass() const { return onePassDecoding.load(); }

    /** The path as the preset gives it (the registry's key). */
    const juce::String& getRelativePath() const { return relativePath; }

    /** The file actually opened (before an open: the preset folder's child of the path). */
    juce::File getFullPath() const;

private:
    void setReader (std::unique_ptr<juce::AudioFormatReader> newReader, bool isMapped,
                    std::unique_ptr<QSMappedSampleData> newFrames);
    void readLoopPoints (const juce::AudioFormatReader& newReader);
    void recordSampleFolder (const juce::File& folder);
    void retireCurrentBuffer();

    std::atomic<bool> ready { false };
    // Every sound of a shared file listens to it: the index keeps an add and a removal constant
    // in time, so many sounds on one file attach and go in linear time.
    void callListeners (const std::function<void (Listener&)>& callback);
    juce::CriticalSection listenerLock;
    std::vector<Listener*> listeners;
    std::unordered_map<Listener*, size_t> listenerSlots;
    Owner& owner;
    juce::CriticalSection fileLock;
    juce::CriticalSection openLock;
    std::atomic<bool> opened { false };
    int numChannels = 0;
    double sampleRate = 0.0;
    int length = 0;
    int fileLoopStart = 0;
    int fileLoopEnd = 0;
    std::atomic<bool> inMemory { false };
    std::atomic<bool> closed { false };
    const juce::String relativePath;
    juce::File fullPath;
    mutable juce::CriticalSection fullPathLock;
    bool memoryMapped = false;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mappedReader;
    // Reads go here when it is set; swapped with the readers under the file lock.
    std::unique_ptr<QSMappedSampleData> mappedFrames;
    std::atomic<bool> onePassDecoding { false };

    // Guards the buffer pointers only for the moment of a swap or a reference count test; the
    // audio thread only ever tries it.
    mutable juce::SpinLock bufferLock;
    MemoryBuffer::Ptr memoryBuffer;
    std::vector<MemoryBuffer::Ptr> retiredBuffers;
    std::atomic<int> memoryFrames { 0 };
    std::atomic<juce::int64> framesRead { 0 };

    // loadLock serialises whole-file loads (held across the read); memoryLock guards the claims
    // and the retired buffers and is never held across a read.
    juce::CriticalSection loadLock;
    juce::CriticalSection memoryLock;
    std::vector<const Listener*> memoryUsers;

    // The preloads sounds share, each with its key; a preload held by nothing else goes.
    mutable juce::CriticalSection preloadLock;
    std::vector<std::pair<PreloadKey, Preload::Ptr>> sharedPreloads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWaveCacheFile)
};
