#include "QSFileManager.h"
#include "engine/QSCheckedWavAudioFormat.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "processor/QSAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

/*
    Saving. Every save writes the preset text to a temporary file beside its target and then
    moves it over the target, so a save that fails half-way leaves the old file as it was. What
    describes the loaded preset (its URLs, folder, name and import marks) moves to the new file
    only once the file is complete.

    A bundle is a folder with the preset and copies of what it names: samples in "Samples",
    impulse responses in "IR" and images in "Images". Copies are told apart by their source
    file, so two different "kick.wav" become "kick.wav" and "kick_1.wav"; a file already in the
    bundle's sub-folder is used where it is, so saving a bundle over itself copies nothing. Only
    files the program reads as audio or as an image are copied: anything else a preset names
    (a key file, a document) keeps its attribute and is logged, so a shared bundle never carries
    a file its author did not mean to give away.
*/
namespace
{
const char* const imageAttributes[] = { "bgImage", "mainImage",       "hoverImage", "clickImage",
                                        "image",   "backgroundImage", "skinImage" };

bool isImageLikeTranslationValue (const juce::String& value)
{
    if (value.contains ("image"))
        return true;

    for (const auto* extension : { ".jpg", ".png", ".jpeg", ".bmp", ".gif" })
        if (value.endsWithIgnoreCase (extension))
            return true;

    return false;
}

bool readsAsAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    QSCheckedWavAudioFormat::registerFormats (formats);
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)) != nullptr;
}

/** PNG, JPEG and GIF, the image kinds the editor reads, told by their first bytes. */
bool readsAsImage (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (!in.openedOk())
        return false;

    unsigned char head[8] {};
    const auto got = in.read (head, (int) sizeof (head));

    if (got >= 8 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
        return true;
    if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
        return true;
    return got >= 4 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F' && head[3] == '8';
}

/** Writes the text through a temporary file beside the target; false (logged) when any step fails. */
bool replaceFileWithText (const juce::File& target, const juce::String& text)
{
    if (target == juce::File() || target.isDirectory())
    {
        qsLog (400, "Unable to save the preset to " + target.getFullPathName() + ": not a file name");
        return false;
    }

    if (!replaceFileByWriting (target, [&text] (juce::OutputStream& out) { return out.writeText (text, false, false, nullptr); }))
    {
        qsLog (400, "Unable to save the preset to " + target.getFullPathName());
        return false;
    }

    return true;
}

/** The text of a preset document as every save writes it. */
juce::String formatPresetText (const juce::XmlElement& xml)
{
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\r\n";
    format.lineWrapLength = 20000;
    return xml.toString (format);
}

/** Calls visit on the element and every element below it, in document order, without recursion:
    the depth of a tree is the user's. */
template <typename Visit>
void visitElements (juce::XmlElement& root, Visit&& visit)
{
    std::vector<juce::XmlElement*> stack { &root };

    while (!stack.empty())
    {
        auto* element = stack.back();
        stack.pop_back();
        visit (*element);

        std::vector<juce::XmlElement*> children;
        for (auto* child : element->getChildIterator())
            children.push_back (child);
        stack.insert (stack.end(), children.rbegin(), children.rend());
    }
}
} // namespace

//==============================================================================
juce::String QSFileManager::createPresetText()
{
    const auto xml = createStateXml (false);
    return xml == nullptr ? juce::String() : formatPresetText (*xml);
}

bool QSFileManager::savePresetAs (const juce::File& file)
{
    auto xml = createStateXml (false);

    if (xml == nullptr)
        return false;

    // Relative sample paths are read from the preset's folder: one saved elsewhere would name
    // nothing there.
    if (const auto newFolder = file.getParentDirectory(); newFolder != getPresetFolder())
        repointSamplePaths (*xml, newFolder);

    if (!replaceFileWithText (file, formatPresetText (*xml)))
        return false;

    moveToSavedPreset (file.getParentDirectory(), file);
    return true;
}

bool QSFileManager::saveAsSfz (const juce::File& file)
{
    return savePresetAs (file);
}

bool QSFileManager::saveAsBundle (const juce::File& bundle)
{
    if (bundle == juce::File() || (!bundle.isDirectory() && !bundle.createDirectory()))
    {
        qsLog (400, "Unable to create the bundle folder " + bundle.getFullPathName());
        return false;
    }

    BundleFolder samples { bundle.getChildFile ("Samples"), "Samples", {}, {} };
    BundleFolder images { bundle.getChildFile ("Images"), "Images", {}, {} };
    BundleFolder impulses { bundle.getChildFile ("IR"), "IR", {}, {} };

    for (auto* folder : { &samples, &images, &impulses })
    {
        if (!folder->folder.isDirectory() && !folder->folder.createDirectory())
        {
            qsLog (400, "Unable to create the bundle folder " + folder->folder.getFullPathName());
            return false;
        }
    }

    auto xml = createStateXml (false);

    if (xml == nullptr)
        return false;

    collectBundleAssets (*xml, samples, impulses, images);

    if (!replaceFileWithText (bundle.getChildFile (bundle.getFileNameWithoutExtension() + ".qspreset"), formatPresetText (*xml)))
        return false;

    // The bundle folder, not the preset file inside it, is what was saved.
    moveToSavedPreset (bundle, bundle);
    return true;
}

void QSFileManager::moveToSavedPreset (const juce::File& folder, const juce::File& saved)
{
    {
        const juce::ScopedLock lock (folderLock);
        presetFolder = folder;
    }

    presetName = saved.getFileNameWithoutExtension();
    currentPresetUrl = juce::URL (saved);
    currentLibraryUrl = currentPresetUrl;
    exsImport = false;
    sfzImport = false;
}

void QSFileManager::collectBundleAssets (juce::XmlElement& root, BundleFolder& samples, BundleFolder& impulses,
                                         BundleFolder& images)
{
    const auto copyAttribute = [this] (juce::XmlElement& element, const juce::String& attribute, BundleFolder& target, bool audio)
    {
        const auto file = locateAssetFile (element.getStringAttribute (attribute));

        if (!file.existsAsFile())
            return;

        if (!(audio ? readsAsAudio (file) : readsAsImage (file)))
        {
            qsLog (300, "Not copied into the bundle, as it is no " + juce::String (audio ? "audio" : "image")
                            + " file: " + file.getFullPathName());
            return;
        }

        const auto relative = copyAssetIntoBundle (file, target);

        if (relative.isNotEmpty())
            element.setAttribute (attribute, relative);
    };

    visitElements (root,
                   [&] (juce::XmlElement& element)
                   {
                       if (element.hasAttribute ("path"))
                           copyAttribute (element, "path", samples, true);
                       if (element.hasAttribute ("irFile"))
                           copyAttribute (element, "irFile", impulses, true);

                       for (const auto* attribute : imageAttributes)
                           if (element.hasAttribute (attribute))
                               copyAttribute (element, attribute, images, false);

                       if (isImageLikeTranslationValue (element.getStringAttribute ("translationValue")))
                           copyAttribute (element, "translationValue", images, false);
                   });
}

void QSFileManager::repointSamplePaths (juce::XmlElement& root, const juce::File& newFolder) const
{
    visitElements (root,
                   [&] (juce::XmlElement& element)
                   {
                       if (!element.hasAttribute ("path"))
                           return;

                       const auto file = locateAssetFile (element.getStringAttribute ("path"));

                       if (!file.existsAsFile())
                           return;

                       element.setAttribute ("path", file.isAChildOf (newFolder)
                                                         ? file.getRelativePathFrom (newFolder).replaceCharacter ('\\', '/')
                                                         : file.getFullPathName());
                   });
}

juce::File QSFileManager::locateAssetFile (const juce::String& value) const
{
    if (value.isEmpty())
        return {};

    if (juce::File::isAbsolutePath (value))
        return juce::File (value);

    const juce::ScopedLock lock (folderLock);

    if (const auto inPresetFolder = presetFolder.getChildFile (value); inPresetFolder.existsAsFile())
        return inPresetFolder;

    if (juce::File::isAbsolutePath (sampleFolder.getFullPathName()))
        if (const auto inSampleFolder = sampleFolder.getChildFile (value); inSampleFolder.existsAsFile())
            return inSampleFolder;

    return {};
}

juce::String QSFileManager::copyAssetIntoBundle (const juce::File& file, BundleFolder& target)
{
    if (file == juce::File() || !file.existsAsFile())
        return {};

    const auto key = file.getFullPathName();

    if (const auto given = target.copiesBySource.find (key); given != target.copiesBySource.end())
        return given->second;

    // A file of the bundle itself (saving a bundle over itself) stays where it is.
    if (file.getParentDirectory() == target.folder)
    {
        const auto relative = target.name + "/" + file.getFileName();
        target.copiesBySource[key] = relative;
        target.namesGiven.add (file.getFileName());
        return relative;
    }

    auto name = file.getFileName();

    for (int k = 1; target.namesGiven.contains (name) || target.folder.getChildFile (name).exists(); ++k)
        name = file.getFileNameWithoutExtension() + "_" + juce::String (k) + file.getFileExtension();

    const auto copy = target.folder.getChildFile (name);

    if (!file.copyFileTo (copy))
    {
        qsLog (400, "Unable to copy " + file.getFullPathName() + " into the bundle as " + copy.getFullPathName());
        return {};
    }

    const auto relative = target.name + "/" + name;
    target.copiesBySource[key] = relative;
    target.namesGiven.add (name);
    return relative;
}

void QSFileManager::newPreset()
{
    unloadPreset (true, true);

    const auto element = juce::parseXML ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorelSampler></QuorelSampler>");

    auto folder = getPresetFolder();

    // The file of the new preset lies where it will load from, so its first save has a place.
    if (folder == juce::File() || !folder.isDirectory())
        folder = juce::File (libraryFolderPath);

    const auto file = folder.getNonexistentChildFile (presetName.toString(), ".qspreset", true);
    const juce::URL url (file);
    loadStateFromXML (element.get(), url, url, {}, "Untitled Preset", folder, QSLoadOrigin::user);
}
