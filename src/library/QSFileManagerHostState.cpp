#include "QSFileManager.h"

#include "core/QSConstants.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "library/database/QSDatabase.h"
#include "processor/QSAudioProcessor.h"

#include <cstring>
#include <vector>

/*
    Host state. The host's block is the preset tree as XML with "_" attributes on the root that
    say where the preset, its library and its samples were, plus the tuning, velocity and MPE
    settings. A received block is decoded and checked at once on the host's thread and kept as
    the pending state; it is loaded on the message thread once the processor's start-up period
    is over, after paths that point into another system's library folder or into a temporary
    folder that is gone have been repaired. Until it has been loaded, the host is given that
    same block back.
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

    using namespace QSIdentifiers;
    const auto& tuning = processor.tuningManager;
    const auto& velocity = processor.velocityPreprocessor;

    xml->setAttribute (_presetName, presetName.toString());
    xml->setAttribute (_libraryUrl, currentPresetUrl.toString (false));
    xml->setAttribute (_libraryCanonicalUrl, currentLibraryUrl.toString (false));
    xml->setAttribute (_samplePath, getSampleFolder().getFullPathName());
    xml->setAttribute (_sampleLibraryId, juce::String (currentLibraryId));
    xml->setAttribute (_libraryBookmark, bookmark.toBase64Encoding());

    if (tuning.getKeyboardMappingFile() != juce::File())
        xml->setAttribute (_tuningKbmFile, tuning.getKeyboardMappingFile().getFullPathName());
    if (tuning.getScaleFile() != juce::File())
        xml->setAttribute (_tuningSclFile, tuning.getScaleFile().getFullPathName());

    xml->setAttribute (_tuningA69Frequency, juce::String (tuning.getA4Frequency()));
    xml->setAttribute (_velocityPreprocessorOutLow, juce::String (velocity.getOutLow()));
    xml->setAttribute (_velocityPreprocessorOutHigh, juce::String (velocity.getOutHigh()));
    xml->setAttribute (_velocityPreprocessorDrive, juce::String (velocity.getDrive()));
    xml->setAttribute (_velocityPreprocessorCompression, juce::String (velocity.getCompression()));
    xml->setAttribute (_velocityPreprocessorRandom, juce::String (velocity.getRandom()));
    xml->setAttribute (_mpeTimbreSensitivity, juce::String (processor.getTimbreSensitivity()));
    xml->setAttribute (_mpeTimbreMin, juce::String (processor.getTimbreMin()));
    xml->setAttribute (_mpeTimbreMax, juce::String (processor.getTimbreMax()));
    xml->setAttribute (_mpePressureSensitivity, juce::String (processor.getPressureSensitivity()));
    xml->setAttribute (_mpePressureMin, juce::String (processor.getPressureMin()));
    xml->setAttribute (_mpePressureMax, juce::String (processor.getPressureMax()));
    return xml;
}

bool QSFileManager::copyUnloadedPendingState (juce::MemoryBlock& destination) const
{
    const juce::ScopedLock lock (hostStateLock);

    if (pendingHostState == nullptr || pendingHostStateLoaded)
        return false;

    juce::AudioProcessor::copyXmlToBinary (*pendingHostState, destination);
    return true;
}

void QSFileManager::getStateInformation (juce::MemoryBlock& destination)
{
    destination.reset();

    if (copyUnloadedPendingState (destination))
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        refreshHostStateCopy();
    }

    const juce::ScopedLock lock (hostStateCopyLock);
    destination = hostStateCopy;
}

void QSFileManager::refreshHostStateCopy()
{
    juce::MemoryBlock block;

    if (const auto xml = createStateXml (true))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

    hostStateChanged = false;
    hostStateCopyAgeTicks = 0;
    const juce::ScopedLock lock (hostStateCopyLock);
    hostStateCopy.swapWith (block);
}

bool QSFileManager::hasPendingHostState() const
{
    const juce::ScopedLock lock (hostStateLock);
    return pendingHostState != nullptr;
}

void QSFileManager::setStateInformation (const void* data, int sizeInBytes)
{
    {
        const juce::ScopedLock lock (hostStateLock);
        pendingHostState = decodeStateBlock (data, sizeInBytes);
        pendingHostStateLoaded = false;

        if (pendingHostState == nullptr)
        {
            qsLog (100, "setStateInformation(): Unable to get XML from binary data. Not storing the data or anything");
            return;
        }

        qsLog (100, "setStateInformation(): Data seems valid.");
    }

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
        [this, guard]
        {
            if (const auto stillAlive = guard.lock(); stillAlive != nullptr && *stillAlive)
                loadStateInformationAsNeeded();
        });
}

void QSFileManager::loadStateInformationAsNeeded()
{
    if (!processor.isStartupPeriodOver())
    {
        qsLog (100, "loadStateInformationAsNeeded() called but we are still in embargo period");
        return;
    }

    if (!hasPendingHostState())
    {
        qsLog (100, "loadStateInformationAsNeeded() called but stateInformationXml is null");
        return;
    }

    qsLog (100, "loadStateInformationAsNeeded() called and we are out of embargo period");

    // Held until the load is installed: a state that arrives meanwhile waits for it.
    const juce::ScopedLock lock (hostStateLock);

    if (pendingHostState == nullptr)
        return;

    using namespace QSIdentifiers;
    const auto name = pendingHostState->getStringAttribute (_presetName);
    const auto samplePathText = pendingHostState->getStringAttribute (_samplePath);
    // A folder in another user's or system's library folder is looked for in this one.
    const auto relocatedSamplePath = relocateLibraryPath (samplePathText);

    if (relocatedSamplePath != samplePathText)
        pendingHostState->setAttribute (_samplePath, relocatedSamplePath);

    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (relocatedSamplePath);
    const juce::URL libraryUrl (pendingHostState->getStringAttribute (_libraryCanonicalUrl));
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
                relocatePendingState (unpacked, folder);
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
                relocatePendingState (candidateFolder.getFullPathName(), folder);
                missing = false;
                break;
            }
        }
    }

    loadStateFromXML (pendingHostState.get(), {}, {}, {}, name, folder, QSLoadOrigin::hostState);
    pendingHostStateLoaded = true;
    loadingState.libraryMissing = missing;
    refreshHostStateCopy();
}

void QSFileManager::relocatePendingState (const juce::String& newFolder, juce::File& folder)
{
    using namespace QSIdentifiers;
    pendingHostState->setAttribute (_samplePath, newFolder);

    const juce::URL presetUrl (pendingHostState->getStringAttribute (_libraryUrl));
    const auto relative = presetUrl.isLocalFile() ? presetUrl.getLocalFile().getRelativePathFrom (folder) : juce::String();

    folder = juce::File (newFolder);

    if (relative.isEmpty())
        return;

    const auto moved = folder.getChildFile (relative);

    // Only a file that stays inside the new folder: a relative path that climbs out of the old
    // one names nothing of the library.
    if (moved.existsAsFile() && moved.isAChildOf (folder))
        pendingHostState->setAttribute (_libraryUrl, juce::URL (moved).toString (false));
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
