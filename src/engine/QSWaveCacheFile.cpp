#include "engine/QSWaveCacheFile.h"

#include "core/QSFileUtilities.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/TaskRunner.h"
#include "engine/QSCheckedAiffAudioFormat.h"
#include "engine/QSCheckedWavAudioFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace
{
/** Frames a whole-file load reads per hold of the file lock. */
constexpr int memoryLoadChunkFrames = 65536;

void printLine (const char* format, const juce::File& file)
{
    std::printf (format, file.getFullPathName().toRawUTF8());
    std::fflush (stdout);
}

/** The frame position of the AIFF marker with the given identifier, or -1. */
juce::int64 findMarkerPosition (const juce::StringPairArray& metadata, int identifier)
{
    const auto numMarkers = metadata.getValue ("NumCuePoints", "0").getIntValue();

    for (int i = 0; i < numMarkers; ++i)
    {
        const auto prefix = "Cue" + juce::String (i);

        if (metadata.getValue (prefix + "Identifier", "-1").getIntValue() == identifier)
            return metadata.getValue (prefix + "Offset", "-1").getLargeIntValue();
    }

    return -1;
}

/** A FLAC frame holds at most this many frames and takes at least this many bytes (its header,
    one subframe header per channel and its checksum). */
constexpr juce::int64 maxFlacBlockFrames = 65535;
constexpr juce::int64 minFlacFrameBytes = 8;

/** The most frames the file's bytes can carry, whatever its header claims. A mapped reader maps
    only what lies on disk; an uncompressed file carries one frame per frame's worth of bytes; a
    FLAC file at most one full block per smallest frame. Bounds only: an honest file is shorter. */
juce::int64 framesTheFileCanHold (const juce::AudioFormatReader& reader, const juce::File& file, bool isMapped)
{
    if (isMapped)
        return static_cast<const juce::MemoryMappedAudioFormatReader&> (reader).getMappedSection().getEnd();

    const auto bytes = juce::jmax<juce::int64> (0, file.getSize());

    if (file.hasFileExtension ("flac"))
        return (bytes / minFlacFrameBytes + 1) * maxFlacBlockFrames;

    const auto bitsPerFrame = (juce::int64) juce::jmax (1u, reader.bitsPerSample) * juce::jmax (1u, reader.numChannels);
    return bytes * 8 / bitsPerFrame;
}

/** The budget of one whole-file buffer: the fixed limit, and half of the machine's memory. */
juce::int64 wholeFileBudgetBytes()
{
    const auto machineBytes = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes() * 1024 * 1024;
    const auto half = machineBytes > 0 ? machineBytes / 2 : QSWaveCacheFile::maxBytesInMemory;
    return std::min (QSWaveCacheFile::maxBytesInMemory, half);
}
} // namespace

QSWaveCacheFile::MemoryBuffer::MemoryBuffer (int numChannels, int numFrames) :
    audio (numChannels, numFrames + guardFrames), frames (numFrames)
{
    audio.clear();
}

QSWaveCacheFile::QSWaveCacheFile (Owner& ownerToUse, const juce::String& path) :
    owner (ownerToUse),
    relativePath (path),
    fullPath (ownerToUse.getPresetFolder().getChildFile (path.replaceCharacter ('\\', '/')))
{
}

QSWaveCacheFile::~QSWaveCacheFile()
{
    const juce::ScopedLock ll (loadLock);

    {
        const juce::ScopedLock sl (fileLock);
        reader.reset();
        mappedReader.reset();
        mappedFrames.reset();
    }

    {
        const juce::ScopedLock ml (memoryLock);
        memoryUsers.clear();
        retireCurrentBuffer();

        // A count above 1 here means a player still plays from this file.
        jassert (std::all_of (retiredBuffers.begin(), retiredBuffers.end(),
                              [] (const MemoryBuffer::Ptr& buffer) { return buffer->getReferenceCount() == 1; }));
        retiredBuffers.clear();
    }

    if (!closed.load())
    {
        // A sound that outlives the registry's entry (one retired while a note still held it)
        // must not reach for this file again.
        callListeners ([this] (Listener& l) { l.fileDestroyed (*this); });

        const juce::ScopedLock listening (listenerLock);
        listeners.clear();
        listenerSlots.clear();
        closed.store (true);
    }
}

juce::File QSWaveCacheFile::getFullPath() const
{
    const juce::ScopedLock sl (fullPathLock);
    return fullPath;
}

bool QSWaveCacheFile::open()
{
    const juce::ScopedLock sl (openLock);

    if (opened.load())
        return true;

    const auto path = relativePath.replaceCharacter ('\\', '/');
    const auto presetFile = owner.getCurrentPresetFile();
    const juce::File folders[] = { owner.getPresetFolder(), owner.getSampleFolder(),
                                   presetFile == juce::File() ? juce::File() : presetFile.getParentDirectory() };

    juce::Array<juce::File> refused;

    for (const auto& folder : folders)
    {
        // A load that was cancelled while a candidate was tried tries no more.
        if (TaskRunner::currentTaskShouldStop())
            return false;

        // A folder that is not known gives no candidate; it must not turn into the root folder.
        const auto candidate = folder == juce::File() ? juce::File() : folder.getChildFile (path);

        // The folders are often one and the same: a damaged file is told about once.
        if (refused.contains (candidate))
            continue;

        if (openFile (candidate, refused))
        {
            owner.setSampleFolder (folder);
            recordSampleFolder (folder);
            return true;
        }

        if (candidate == juce::File())
            std::printf ("File %s does not exist!\n", path.toRawUTF8());
        else
            printLine ("File %s does not exist!\n", candidate);
    }

    return false;
}

bool QSWaveCacheFile::openFile (const juce::File& file, juce::Array<juce::File>& refused)
{
    if (file.getFullPathName().isEmpty() || file.isDirectory())
        return false;

    if (!isRegularFile (file))
    {
        if (file.exists())
            printLine ("File %s is not a regular file.\n", file);

        return false;
    }

    std::unique_ptr<juce::AudioFormat> format;

    const bool isWav = file.hasFileExtension ("wav"), isAiff = file.hasFileExtension ("aif;aiff");

    if (isWav || isAiff)
    {
        // Told here, with the reason, rather than as a format the reader does not know.
        const auto damage = isWav ? QSCheckedWavAudioFormat::findDamage (file) : QSCheckedAiffAudioFormat::findDamage (file);

        if (damage.isNotEmpty())
        {
            qsLogError (relativePath + ": not read: " + damage);
            owner.addLoadingMessage (relativePath + ": not read: " + damage);
            refused.add (file);
            return false;
        }
    }

    if (isWav)
        format = std::make_unique<QSCheckedWavAudioFormat>();
    else if (isAiff)
        format = std::make_unique<QSCheckedAiffAudioFormat>();
    else if (file.hasFileExtension ("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();

    if (format == nullptr)
    {
        printLine ("File %s is an unrecognizable format.\n", file);
        return false;
    }

    std::unique_ptr<juce::AudioFormatReader> newReader;
    bool isMapped = false;
    bool readThroughStream = file.hasFileExtension ("flac");

    if (!readThroughStream)
    {
        // WAV and AIFF readers are made only for files with frames; a file whose frames cannot be
        // mapped (address space) is read through a stream instead.
        if (auto mapped = std::unique_ptr<juce::MemoryMappedAudioFormatReader> (format->createMemoryMappedReader (file)))
        {
            if (mapped->mapSectionOfFile ({ 0, mapped->lengthInSamples }))
            {
                newReader = std::move (mapped);
                isMapped = true;
            }
            else
            {
                readThroughStream = true;
            }
        }
    }

    if (readThroughStream)
        if (auto stream = file.createInputStream())
            newReader.reset (format->createReaderFor (stream.release(), true));

    if (newReader == nullptr)
    {
        printLine ("File %s is an unrecognizable format.\n", file);
        return false;
    }

    if (!(newReader->sampleRate > 0.0))
        return false;

    numChannels = (int) newReader->numChannels;
    sampleRate = newReader->sampleRate;
    // A header may claim gigabytes of frames that the file does not have.
    length = (int) std::min ({ newReader->lengthInSamples, framesTheFileCanHold (*newReader, file, isMapped),
                               (juce::int64) std::numeric_limits<int>::max() });
    length = std::max (0, length);
    readLoopPoints (*newReader);
    auto frames = isMapped ? QSMappedSampleData::create (file, *format, *newReader, length) : nullptr;
    setReader (std::move (newReader), isMapped, std::move (frames));

    {
        const juce::ScopedLock pl (fullPathLock);
        fullPath = file;
    }

    opened.store (true);
    callListeners ([this] (Listener& l) { l.fileOpened (*this); });
    ready.store (true);
    return true;
}

void QSWaveCacheFile::setReader (std::unique_ptr<juce::AudioFormatReader> newReader, bool isMapped,
                                 std::unique_ptr<QSMappedSampleData> newFrames)
{
    std::unique_ptr<juce::AudioFormatReader> oldReader;
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> oldMappedReader;
    std::unique_ptr<QSMappedSampleData> oldFrames;

    {
        const juce::ScopedLock sl (fileLock);
        oldReader = std::move (reader);
        oldMappedReader = std::move (mappedReader);
        oldFrames = std::move (mappedFrames);
        mappedFrames = std::move (newFrames);
        onePassDecoding.store (mappedFrames != nullptr);

        if (isMapped)
            mappedReader.reset (static_cast<juce::MemoryMappedAudioFormatReader*> (newReader.release()));
        else
            reader = std::move (newReader);

        memoryMapped = isMapped;
    }
}

void QSWaveCacheFile::readLoopPoints (const juce::AudioFormatReader& newReader)
{
    const auto& metadata = newReader.metadataValues;
    juce::int64 start = 0;
    juce::int64 end = 0;

    if (metadata.containsKey ("Loop0StartIdentifier"))
    {
        // AIFF: the sustain loop names two markers. A marker sits before the frame at its
        // position, so the loop's last frame is the one before the end marker. Play mode 0 means
        // the file does not loop.
        if (metadata.getValue ("Loop0Type", "0").getIntValue() != 0)
        {
            const auto startPosition =
                findMarkerPosition (metadata, metadata.getValue ("Loop0StartIdentifier", "0").getIntValue());
            const auto endPosition = findMarkerPosition (metadata, metadata.getValue ("Loop0EndIdentifier", "0").getIntValue());

            if (startPosition >= 0 && endPosition > startPosition)
            {
                start = startPosition;
                end = endPosition - 1;
            }
        }
    }
    else
    {
        start = metadata.getValue ("Loop0Start", "0").getLargeIntValue();
        end = metadata.getValue ("Loop0End", "0").getLargeIntValue();
    }

    // Positions are frame indices: nothing below the first frame, nothing past an int.
    const auto toFrame = [] (juce::int64 value)
    { return (int) std::clamp<juce::int64> (value, 0, std::numeric_limits<int>::max()); };

    fileLoopStart = toFrame (start);
    fileLoopEnd = toFrame (end);
}

void QSWaveCacheFile::recordSampleFolder (const juce::File& folder)
{
    const std::weak_ptr<int> ownerAlive = owner.liveness;
    auto* ownerToUse = &owner;
    const auto folderPath = folder.getFullPathName();

    auto apply = [ownerAlive, ownerToUse, folderPath]
    {
        if (ownerAlive.expired())
            return;

        auto tree = ownerToUse->getPresetTree();

        // Bookkeeping, like every underscore attribute: an undo step here would let the first
        // undo after a load forget where the samples were found.
        if (tree.isValid())
            tree.setProperty (QSIdentifiers::_samplePath, folderPath, nullptr);
    };

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        apply();
    else
        juce::MessageManager::callAsync (std::move (apply));
}

QSWaveCacheFile::Preload::Ptr QSWaveCacheFile::findSharedPreload (const PreloadKey& key)
{
    const juce::ScopedLock sl (preloadLock);

    for (const auto& [sharedKey, preload] : sharedPreloads)
        if (sharedKey == key)
            return preload;

    return nullptr;
}

QSWaveCacheFile::Preload::Ptr QSWaveCacheFile::sharePreload (const PreloadKey& key, Preload::Ptr preload)
{
    const juce::ScopedLock sl (preloadLock);

    // Only the registry holds these: no sound plays from them, and no player can take them, as
    // players take a sound's current preload. Freed here, on a loading thread.
    sharedPreloads.erase (std::remove_if (sharedPreloads.begin(), sharedPreloads.end(),
                                          [] (const auto& entry) { return entry.second->getReferenceCount() == 1; }),
                          sharedPreloads.end());

    for (const auto& [sharedKey, shared] : sharedPreloads)
        if (sharedKey == key)
            return shared;

    if (preload != nullptr)
        sharedPreloads.emplace_back (key, preload);

    return preload;
}

bool QSWaveCacheFile::isSharedPreload (const Preload* preload) const
{
    const juce::ScopedLock sl (preloadLock);
    return std::any_of (sharedPreloads.begin(), sharedPreloads.end(),
                        [preload] (const auto& entry) { return entry.second.get() == preload; });
}

int QSWaveCacheFile::getNumSharedPreloads() const
{
    const juce::ScopedLock sl (preloadLock);
    return (int) sharedPreloads.size();
}

void QSWaveCacheFile::read (juce::AudioBuffer<float>& destination, int destinationStart, int numFrames, juce::int64 fileStart)
{
    const juce::ScopedLock sl (fileLock);
    auto* activeReader = memoryMapped ? static_cast<juce::AudioFormatReader*> (mappedReader.get()) : reader.get();

    if (activeReader == nullptr)
    {
        destination.clear();
        return;
    }

    // Never write outside the destination, whatever the caller asks for.
    destinationStart = std::max (0, destinationStart);
    numFrames = std::min (numFrames, destination.getNumSamples() - destinationStart);

    if (numFrames <= 0 || destination.getNumChannels() == 0)
        return;

    framesRead.fetch_add (numFrames, std::memory_order_relaxed);

    if (mappedFrames != nullptr)
    {
        mappedFrames->read (destination, destinationStart, numFrames, fileStart);
        return;
    }

    if (!activeReader->read (&destination, destinationStart, numFrames, fileStart, true, true))
        destination.clear (destinationStart, numFrames);
}

bool QSWaveCacheFile::loadIntoMemory (const Listener* user)
{
    // One load at a time; the claims lock is held only for short moments, so a sound that
    // releases its claim or goes away does not wait for a long read.
    const juce::ScopedLock ll (loadLock);

    {
        const juce::ScopedLock ml (memoryLock);

        if (std::find (memoryUsers.begin(), memoryUsers.end(), user) == memoryUsers.end())
            memoryUsers.push_back (user);

        freeRetiredMemory();

        if (inMemory.load())
            return true;
    }

    // In floating point first: a rate from a header can be absurd (or infinite) and must not
    // overflow on its way to an integer; the length bounds it.
    const auto frames = (int) std::min (std::floor (sampleRate * maxSecondsInMemory), (double) length);
    const auto channels = std::clamp (numChannels, 1, 2);
    const auto bytes = (juce::int64) channels * ((juce::int64) frames + guardFrames) * (juce::int64) sizeof (float);

    const auto refuse = [this, user] (const juce::String& why)
    {
        qsLogError (relativePath + ": " + why);
        owner.addLoadingMessage (relativePath + ": " + why);
        const juce::ScopedLock ml (memoryLock);
        memoryUsers.erase (std::remove (memoryUsers.begin(), memoryUsers.end(), user), memoryUsers.end());
        return false;
    };

    if (const auto budget = wholeFileBudgetBytes(); bytes > budget)
        return refuse ("too large to hold in memory (" + juce::String (bytes / (1024 * 1024)) + " MB, at most "
                       + juce::String (budget / (1024 * 1024)) + " MB)");

    MemoryBuffer::Ptr buffer;

    try
    {
        buffer = new MemoryBuffer (channels, frames);
    }
    catch (const std::bad_alloc&)
    {
        return refuse ("not enough memory to hold it in memory (" + juce::String (bytes / (1024 * 1024)) + " MB)");
    }

    // Stretch by stretch, so that streaming reads of this file wait for one stretch at most.
    const auto total = frames + guardFrames;

    for (int position = 0; position < total; position += memoryLoadChunkFrames)
        read (buffer->audio, position, std::min (memoryLoadChunkFrames, total - position), position);

    if (frames < length)
        qsLogInfo (relativePath + " is held in memory for its first " + juce::String (maxSecondsInMemory, 0) + " seconds only.");

    const juce::ScopedLock ml (memoryLock);

    // Every claim may have been withdrawn while the file was read.
    if (memoryUsers.empty())
        return false;

    {
        const juce::SpinLock::ScopedLockType bl (bufferLock);
        memoryBuffer = std::move (buffer);
    }

    memoryFrames.store (frames);
    inMemory.store (true);
    return true;
}

void QSWaveCacheFile::releaseMemory (const Listener* user)
{
    const juce::ScopedLock ml (memoryLock);
    const auto claim = std::find (memoryUsers.begin(), memoryUsers.end(), user);

    if (claim != memoryUsers.end())
        memoryUsers.erase (claim);

    if (memoryUsers.empty())
        retireCurrentBuffer();

    freeRetiredMemory();
}

void QSWaveCacheFile::retireCurrentBuffer()
{
    MemoryBuffer::Ptr old;

    {
        const juce::SpinLock::ScopedLockType bl (bufferLock);
        old = std::move (memoryBuffer);
    }

    inMemory.store (false);
    memoryFrames.store (0);

    if (old != nullptr)
        retiredBuffers.push_back (std::move (old));
}

void QSWaveCacheFile::freeRetiredMemory()
{
    const juce::ScopedLock ml (memoryLock);

    // A retired buffer can no longer be handed out, so a count of 1 (this list alone) stays 1.
    retiredBuffers.erase (std::remove_if (retiredBuffers.begin(), retiredBuffers.end(),
                                          [] (const MemoryBuffer::Ptr& buffer) { return buffer->getReferenceCount() == 1; }),
                          retiredBuffers.end());
}

QSWaveCacheFile::MemoryBuffer::Ptr QSWaveCacheFile::getMemoryBuffer() const
{
    const juce::SpinLock::ScopedTryLockType bl (bufferLock);

    if (!bl.isLocked())
        return {};

    return memoryBuffer;
}

void QSWaveCacheFile::callListeners (const std::function<void (Listener&)>& callback)
{
    // Held through the calls, so that no other thread's removal returns while its listener is
    // still being called; a listener removed by an earlier call is skipped.
    const juce::ScopedLock ll (listenerLock);
    const auto snapshot = listeners;

    for (auto* listener : snapshot)
        if (listenerSlots.count (listener) != 0)
            callback (*listener);
}

void QSWaveCacheFile::addListener (Listener* listener)
{
    if (closed.load())
        return;

    const juce::ScopedLock ll (listenerLock);

    if (listenerSlots.emplace (listener, listeners.size()).second)
        listeners.push_back (listener);
}

void QSWaveCacheFile::removeListener (Listener* listener)
{
    if (closed.load())
        return;

    {
        const juce::ScopedLock ll (listenerLock);
        const auto slot = listenerSlots.find (listener);

        if (slot != listenerSlots.end())
        {
            // The last listener takes the leaving one's place.
            const auto index = slot->second;
            listenerSlots.erase (slot);

            if (index + 1 != listeners.size())
            {
                listeners[index] = listeners.back();
                listenerSlots[listeners[index]] = index;
            }

            listeners.pop_back();
        }
    }

    const juce::ScopedLock ml (memoryLock);

    if (std::find (memoryUsers.begin(), memoryUsers.end(), static_cast<const Listener*> (listener)) != memoryUsers.end())
        releaseMemory (listener);
}
