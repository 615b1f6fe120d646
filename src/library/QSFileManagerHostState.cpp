#include "QSFileManager.h"

#include "core/QSConstants.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "library/database/QSDatabase.h"
#include "processor/QSAudioProcessor.h"

#include <cstring>
#include <type_traits>
#include <vector>

/*
    Host state. The host's block is the preset tree as XML with "_" attributes on the root that
    say where the preset, its library and its samples were, plus the tuning, velocity and MPE
    settings. A received block is decoded and checked at once on the host's thread and kept as
    the pending state; it is loaded on the message thread once the processor's start-up period
    is over, after paths that point into another system's library folder or into a temporary
    folder that is gone have been repaired.

    Hosts ask for the state on their own threads, at any moment, while the message thread may
    be in the middle of a load. So the block they get is published ahead: the message thread
    renews it under a short lock as each change of the tree lands (a burst beyond a small
    budget at the next turn of the message loop; a load once, at its end), and the settings
    outside the tree on its next timer tick. A host's own block is published the moment it is
    handed over, and the host parameters take its values at once, so a host that reads them or
    saves right after restoring gets what it restored; until that block has loaded, nothing of
    the instrument still playing replaces either. Host moves that the message thread has not yet
    written into the tree are written into the copy a host is given.
*/
namespace
{
// The binary XML form of juce::AudioProcessor::copyXmlToBinary.
constexpr juce::uint32 binaryXmlMagic = 0x21324356;

/** A block as the host hands it: magic, a positive length and XML whose root is the preset's. */
std::unique_ptr<juce::XmlElement> decodeStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return {};

    const auto statedLength = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (statedLength == 0 || (statedLength & 0x80000000u) != 0)
        return {};

    // The text ends at its length or at a zero byte, whichever comes first; a text that is not
    // UTF-8 would walk the parser off its end.
    const auto* textStart = bytes + 8;
    const auto* zero =
        static_cast<const char*> (std::memchr (textStart, 0, (size_t) juce::jmin ((int) statedLength, sizeInBytes - 8)));
    const auto length = zero != nullptr ? (int) (zero - textStart) : juce::jmin ((int) statedLength, sizeInBytes - 8);

    if (!isValidUtf8 (textStart, (size_t) length))
    {
        qsLog (100, "setStateInformation(): The state's text is not UTF-8.");
        return {};
    }

    const auto text = juce::String::fromUTF8 (textStart, length);

    // The parser recurses once per level: a block nested deep enough to exhaust the stack is
    // refused before it is parsed, as preset files are.
    if (isXmlNestedDeeperThan (text, QSConstants::maxDocumentNestingDepth))
        return {};

    auto element = juce::parseXML (text);

    // Anything but a preset document would be refused by the load anyway; refusing it here
    // keeps the pending state that the host gave before.
    if (element == nullptr || element->getTagName() != QSAudioProcessor::presetTreeType)
        return {};

    // Text between elements means nothing to the preset tree, and JUCE's one-line writer, which
    // makes the block a host reads back, follows text with an element it then writes as if
    // indented, reading a missing line ending: the block is kept without it.
    std::vector<juce::XmlElement*> stack { element.get() };

    while (!stack.empty())
    {
        auto* next = stack.back();
        stack.pop_back();
        next->deleteAllTextElements();

        for (auto* child : next->getChildIterator())
            stack.push_back (child);
    }

    return element;
}

void removeUnderscoreAttributes (juce::XmlElement& element)
{
    juce::StringArray names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName (i).startsWithChar ('_'))
            names.add (element.getAttributeName (i));

    for (const auto& name : names)
        element.removeAttribute (name);
}

/** The same for every element below, at any depth (no recursion: the tree's depth is the user's). */
void removeUnderscoreAttributesEverywhere (juce::XmlElement& root)
{
    std::vector<juce::XmlElement*> stack { &root };

    while (!stack.empty())
    {
        auto* element = stack.back();
        stack.pop_back();
        removeUnderscoreAttributes (*element);

        for (auto* child : element->getChildIterator())
            stack.push_back (child);
    }
}

struct RelocationPattern
{
    const char* pattern;
    const char* marker;
};

// Library folders of the systems the program runs on, the last ones this program's own here.
const RelocationPattern relocationPatterns[] = {
    { "C:\\Users\\*\\AppData\\Roaming\\Tenvorick\\QuorelSampler\\Sample Libraries\\*",
      "AppData\\Roaming\\Tenvorick\\QuorelSampler\\Sample Libraries\\" },
    { "/C:/Users/*/AppData/Roaming/Tenvorick/QuorelSampler/Sample Libraries/*",
      "AppData/Roaming/Tenvorick/QuorelSampler/Sample Libraries/" },
    { "/Users/*/Music/Audio Music Apps/Tenvorick/QuorelSampler/Sample Libraries/*",
      "Music/Audio Music Apps/Tenvorick/QuorelSampler/Sample Libraries/" },
    { "~/Music/Audio Music Apps/Tenvorick/QuorelSampler/Sample Libraries/*",
      "~/Music/Audio Music Apps/Tenvorick/QuorelSampler/Sample Libraries/" },
    { "/home/*/.config/QuorelSampler/Sample Libraries/*", ".config/QuorelSampler/Sample Libraries/" },
    { "~/.config/QuorelSampler/Sample Libraries/*", "~/.config/QuorelSampler/Sample Libraries/" },
    { "/home/*/.config/Tenvorick/QuorelSampler/Sample Libraries/*", ".config/Tenvorick/QuorelSampler/Sample Libraries/" },
};
} // namespace

//==============================================================================
struct QSFileManager::PublishedHostState
{
    juce::MemoryBlock block;
    std::unique_ptr<juce::XmlElement> document;
    // The host moves the document holds; later ones are written into the copy given out.
    QSAudioProcessor::MoveSerials moveSerials {};
};

std::unique_ptr<juce::XmlElement> QSFileManager::createStateXml (bool hostState)
{
    auto xml = processor.parameters.copyState().createXml();

    if (xml == nullptr)
        return {};

    if (!hostState)
    {
        removeUnderscoreAttributesEverywhere (*xml);
        return xml;
    }

    // A tree loaded from host state still carries the attributes it came with: they are written
    // afresh, in their order, from what the instrument holds now.
    removeUnderscoreAttributes (*xml);
    writeHostStateAttributes (*xml);
    return xml;
}

void QSFileManager::writeHostStateAttributes (juce::XmlElement& xml)
{
    using namespace QSIdentifiers;
    const auto& tuning = processor.tuningManager;
    const auto& velocity = processor.velocityPreprocessor;

    xml.setAttribute (_presetName, presetName.toString());
    xml.setAttribute (_libraryUrl, currentPresetUrl.toString (false));
    xml.setAttribute (_libraryCanonicalUrl, currentLibraryUrl.toString (false));
    xml.setAttribute (_samplePath, getSampleFolder().getFullPathName());
    xml.setAttribute (_sampleLibraryId, juce::String (currentLibraryId));
    xml.setAttribute (_libraryBookmark, bookmark.toBase64Encoding());

    if (tuning.getKeyboardMappingFile() != juce::File())
        xml.setAttribute (_tuningKbmFile, tuning.getKeyboardMappingFile().getFullPathName());
    if (tuning.getScaleFile() != juce::File())
        xml.setAttribute (_tuningSclFile, tuning.getScaleFile().getFullPathName());

    xml.setAttribute (_tuningA69Frequency, juce::String (tuning.getA4Frequency()));
    xml.setAttribute (_velocityPreprocessorOutLow, juce::String (velocity.getOutLow()));
    xml.setAttribute (_velocityPreprocessorOutHigh, juce::String (velocity.getOutHigh()));
    xml.setAttribute (_velocityPreprocessorDrive, juce::String (velocity.getDrive()));
    xml.setAttribute (_velocityPreprocessorCompression, juce::String (velocity.getCompression()));
    xml.setAttribute (_velocityPreprocessorRandom, juce::String (velocity.getRandom()));
    xml.setAttribute (_mpeTimbreSensitivity, juce::String (processor.getTimbreSensitivity()));
    xml.setAttribute (_mpeTimbreMin, juce::String (processor.getTimbreMin()));
    xml.setAttribute (_mpeTimbreMax, juce::String (processor.getTimbreMax()));
    xml.setAttribute (_mpePressureSensitivity, juce::String (processor.getPressureSensitivity()));
    xml.setAttribute (_mpePressureMin, juce::String (processor.getPressureMin()));
    xml.setAttribute (_mpePressureMax, juce::String (processor.getPressureMax()));
}

void QSFileManager::getStateInformation (juce::MemoryBlock& destination)
{
    // On the message thread a burst that waits for the next turn of the loop is published now.
    if (juce::MessageManager::existsAndIsCurrentThread() && hostStatePublishDue && publishSuspended == 0)
        publishHostStateNow();

    std::shared_ptr<const PublishedHostState> published;
    {
        const juce::ScopedLock lock (publishedHostStateLock);
        published = publishedHostState;
    }

    destination.reset();

    if (published == nullptr)
        return;

    if (published->document != nullptr)
    {
        auto tree = juce::ValueTree::fromXml (*published->document);

        if (processor.writeMovesNewerThan (published->moveSerials, tree))
        {
            if (const auto xml = tree.createXml())
                juce::AudioProcessor::copyXmlToBinary (*xml, destination);

            return;
        }
    }

    destination = published->block;
}

void QSFileManager::hostStateChanged()
{
    if (publishSuspended > 0)
    {
        hostStatePublishDue = true;
        return;
    }

    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (now - publishWindowStartMs > publishWindowMs)
    {
        publishWindowStartMs = now;
        publishSpentMs = 0.0;
    }

    if (publishSpentMs >= publishBudgetMs)
    {
        hostStatePublishDue = true;
        triggerAsyncUpdate();
        return;
    }

    publishHostStateNow();
    publishSpentMs += juce::Time::getMillisecondCounterHiRes() - now;
}

void QSFileManager::handleAsyncUpdate()
{
    if (hostStatePublishDue && publishSuspended == 0)
        publishHostStateNow();
}

void QSFileManager::publishHostState()
{
    hostStateChanged();
}

void QSFileManager::publishHostStateNow()
{
    {
        const juce::ScopedLock lock (publishedHostStateLock);

        // The host's block stands until it has loaded; that load publishes the tree again.
        if (heldHostStateSerial != 0)
        {
            hostStatePublishDue = false;
            return;
        }
    }

    auto published = std::make_shared<PublishedHostState>();
    published->document = createStateXml (true);

    if (published->document == nullptr)
        return;

    juce::AudioProcessor::copyXmlToBinary (*published->document, published->block);
    published->moveSerials = processor.getAppliedMoveSerials();

    publishedAttributes = std::make_unique<juce::XmlElement> (QSAudioProcessor::presetTreeType);
    writeHostStateAttributes (*publishedAttributes);
    hostStatePublishDue = false;

    const juce::ScopedLock lock (publishedHostStateLock);

    if (heldHostStateSerial == 0)
        publishedHostState = std::move (published);
}

bool QSFileManager::hasPendingHostState() const
{
    const juce::ScopedLock lock (hostStateLock);
    return pendingHostState != nullptr;
}

void QSFileManager::setStateInformation (const void* data, int sizeInBytes)
{
    auto element = decodeStateBlock (data, sizeInBytes);

    if (element == nullptr)
    {
        juce::uint32 dropped = 0;
        {
            const juce::ScopedLock lock (hostStateLock);
            pendingHostState.reset();

            const juce::ScopedLock publishedLock (publishedHostStateLock);
            std::swap (dropped, heldHostStateSerial);
        }

        qsLog (100, "setStateInformation(): Unable to get XML from binary data. Not storing the data or anything");

        // A block given before, that will now never load, no longer stands in for the instrument.
        if (dropped != 0)
        {
            processor.releaseHeldParameters (dropped);

            std::weak_ptr<bool> guard = alive;
            juce::MessageManager::callAsync (
                [this, guard]
                {
                    if (const auto stillAlive = guard.lock(); stillAlive != nullptr && *stillAlive)
                    {
                        // Moves the host made while the block stood are written first, so the
                        // parameters show the tree with them.
                        processor.applyPendingParameterMoves();
                        publishHostStateNow();
                        processor.announceBoundParameterValues();
                    }
                });
        }

        return;
    }

    // Everything the host reads back is ready before the block is stored, so that storing it,
    // publishing it and the parameters taking its values happen together.
    auto published = std::make_shared<PublishedHostState>();
    juce::AudioProcessor::copyXmlToBinary (*element, published->block);
    published->document = std::make_unique<juce::XmlElement> (*element);
    const auto tree = juce::ValueTree::fromXml (*element);

    juce::uint32 serial = 0;
    {
        const juce::ScopedLock lock (hostStateLock);
        serial = ++lastHostStateSerial;

        if (serial == 0)
            serial = ++lastHostStateSerial;

        pendingHostState = std::move (element);
        pendingHostStateSerial = serial;

        // Moves made before the block are the old instrument's, not the block's; those made
        // after it are the block's, and its load writes them into the tree it installs.
        published->moveSerials = processor.getMoveSerials();
        pendingHostMoveSerials = published->moveSerials;
        {
            const juce::ScopedLock publishedLock (publishedHostStateLock);
            heldHostStateSerial = serial;
            publishedHostState = std::move (published);
        }

        processor.holdParametersFromState (serial, tree);
    }

    qsLog (100, "setStateInformation(): Data seems valid.");

    if (!processor.isStartupPeriodOver())
    {
        qsLog (100, "setStateInformation(): We are still in the embargo stage.");
        return;
    }

    initialLoadDone = true;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        loadStateInformationAsNeeded();
        return;
    }

    std::weak_ptr<bool> guard = alive;
    juce::MessageManager::callAsync (
        [this, guard, serial]
        {
            if (const auto stillAlive = guard.lock(); stillAlive != nullptr && *stillAlive)
                loadPendingStateIfStill (serial);
        });
}

void QSFileManager::loadPendingStateIfStill (juce::uint32 stateSerial)
{
    {
        const juce::ScopedLock lock (hostStateLock);

        // A block handed over after this one replaced it whole; its own message loads it.
        if (pendingHostState != nullptr && pendingHostStateSerial != stateSerial)
            return;
    }

    loadStateInformationAsNeeded();
}

void QSFileManager::loadStateInformationAsNeeded()
{
    if (!processor.isStartupPeriodOver())
    {
        qsLog (100, "loadStateInformationAsNeeded() called but we are still in embargo period");
        return;
    }

    // The load works on a copy: a block handed over meanwhile replaces the pending state at
    // once, without waiting for this load, and loads after it.
    std::unique_ptr<juce::XmlElement> state;
    juce::uint32 serial = 0;
    QSAudioProcessor::MoveSerials handedOverAt {};
    static_assert (std::is_same_v<decltype (pendingHostMoveSerials), decltype (handedOverAt)>);
    {
        const juce::ScopedLock lock (hostStateLock);

        if (pendingHostState != nullptr)
        {
            state = std::make_unique<juce::XmlElement> (*pendingHostState);
            serial = pendingHostStateSerial;
            handedOverAt = pendingHostMoveSerials;
        }
    }

    if (state == nullptr)
    {
        qsLog (100, "loadStateInformationAsNeeded() called but stateInformationXml is null");
        return;
    }

    qsLog (100, "loadStateInformationAsNeeded() called and we are out of embargo period");

    using namespace QSIdentifiers;
    const auto name = state->getStringAttribute (_presetName);
    const auto samplePathText = state->getStringAttribute (_samplePath);
    // A folder in another user's or system's library folder is looked for in this one.
    const auto relocatedSamplePath = relocateLibraryPath (samplePathText);

    if (relocatedSamplePath != samplePathText)
        state->setAttribute (_samplePath, relocatedSamplePath);

    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (relocatedSamplePath);
    const juce::URL libraryUrl (state->getStringAttribute (_libraryCanonicalUrl));
    const auto libraryFile = libraryUrl.isLocalFile() ? libraryUrl.getLocalFile() : juce::File();

    bool missing = samplePathText.isEmpty() || !folder.isDirectory();

    if (missing && libraryFile.hasFileExtension ("qslibrary"))
    {
        // The samples were in a temporary folder of an earlier run that has since gone: the
        // archive is unpacked again.
        if (folder.getFileName().startsWith ("temp_") && libraryFile.existsAsFile())
        {
            const auto unpacked = unzipLibraryToTempDir (libraryUrl);

            if (unpacked.isNotEmpty() && juce::File (unpacked).isDirectory())
            {
                database.addTempDirectory (unpacked);
                relocatePendingState (*state, unpacked, folder);
                missing = false;
            }
        }
    }
    else if (missing)
    {
        juce::Array<juce::URL> candidates;

        if (!currentLibraryUrl.isEmpty())
            candidates.add (currentLibraryUrl);

        const auto fileNamePart =
            juce::URL::removeEscapeChars (libraryUrl.toString (false).fromLastOccurrenceOf ("/", false, false));

        if (fileNamePart.isNotEmpty())
        {
            // A folder of exactly that name before those that merely contain it: "Strings" must
            // not open "Strings Legacy" when both are in the catalog.
            juce::Array<juce::URL> exact, containing;

            for (const auto& row : database.findSampleLibrariesByName (fileNamePart))
            {
                const auto rowName = row.fileUrl.isLocalFile() ? row.fileUrl.getLocalFile().getFileName() : juce::String();
                (rowName == fileNamePart ? exact : containing).add (row.fileUrl);
            }

            candidates.addArray (exact);
            candidates.addArray (containing);
        }

        for (const auto& candidate : candidates)
        {
            if (!candidate.isLocalFile())
                continue;

            const auto candidateFolder = candidate.getLocalFile();

            if (candidateFolder.exists() && !candidateFolder.hasFileExtension ("qslibrary") && candidateFolder.isDirectory())
            {
                relocatePendingState (*state, candidateFolder.getFullPathName(), folder);
                missing = false;
                break;
            }
        }
    }

    // The host's moves since it handed the block over are part of what it restored: the block
    // loads as a host saving just now would have got it.
    if (auto tree = juce::ValueTree::fromXml (*state); processor.takeMovesIntoLoadingState (handedOverAt, tree))
        if (auto withMoves = tree.createXml())
            state = std::move (withMoves);

    const auto movesTaken = processor.getAppliedMoveSerials();

    // From here the parameters follow the tree this load installs (unless a newer block holds them).
    processor.releaseHeldParameters (serial);
    loadStateFromXML (state.get(), {}, {}, {}, name, folder, QSLoadOrigin::hostState);
    loadingState.libraryMissing = missing;

    {
        const juce::ScopedLock lock (hostStateLock);

        // Kept relocated, as loaded, unless a newer block has taken its place meanwhile.
        if (pendingHostStateSerial == serial)
        {
            pendingHostState = std::move (state);
            pendingHostMoveSerials = movesTaken;
        }

        const juce::ScopedLock publishedLock (publishedHostStateLock);

        if (heldHostStateSerial == serial)
            heldHostStateSerial = 0;
    }

    publishHostStateNow();
}

void QSFileManager::relocatePendingState (juce::XmlElement& state, const juce::String& newFolder, juce::File& folder)
{
    using namespace QSIdentifiers;
    state.setAttribute (_samplePath, newFolder);

    const juce::URL presetUrl (state.getStringAttribute (_libraryUrl));
    const auto relative = presetUrl.isLocalFile() ? presetUrl.getLocalFile().getRelativePathFrom (folder) : juce::String();

    folder = juce::File (newFolder);

    if (relative.isEmpty())
        return;

    const auto moved = folder.getChildFile (relative);

    // Only a file that stays inside the new folder: a relative path that climbs out of the old
    // one names nothing of the library.
    if (moved.existsAsFile() && moved.isAChildOf (folder))
        state.setAttribute (_libraryUrl, juce::URL (moved).toString (false));
}

juce::String QSFileManager::relocateLibraryPath (const juce::String& path) const
{
    const auto& library = libraryFolderPath;

    if (library.isEmpty() || path.startsWith (library))
        return path;

    const auto base = library.endsWithChar ('/') ? library : library + "/";

    for (const auto& [pattern, marker] : relocationPatterns)
    {
        if (!path.matchesWildcard (pattern, true))
            continue;

        const auto at = path.indexOfIgnoreCase (marker);

        if (at < 0)
            continue;

        const auto remainder = path.substring (at + juce::String (marker).length()).replaceCharacter ('\\', '/');
        return base + remainder;
    }

    return path;
}
