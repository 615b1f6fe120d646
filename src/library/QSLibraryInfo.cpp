/*
 * Reads and updates the XML info file inside a library folder, and tells library paths from
 * others. Reading and writing share one helper, which parses the file and returns null unless its
 * root element has the expected tag. A write starts from the element already there, changes just
 * the attributes it was given values for, and touches the disk only when the resulting text
 * differs. No state is kept between calls.
 */
#include "QSLibraryInfo.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"

namespace
{
constexpr const char* nameAttribute = "name";
constexpr const char* productIdAttribute = "productId";
constexpr const char* coverArtAttribute = "coverArt";
constexpr const char* versionAttribute = "version";

/** The file's element when it is a library info element; null for a missing or foreign file. */
std::unique_ptr<juce::XmlElement> readInfoElement (const juce::File& infoFile)
{
    if (!infoFile.existsAsFile())
        return {};

    auto element = juce::XmlDocument::parse (infoFile);

    if (element == nullptr || !element->hasTagName (QSLibraryInfo::rootElementName))
        return {};

    return element;
}
} // namespace

bool QSLibraryInfo::isSampleLibrary (const juce::File& path)
{
    const auto extension = path.getFileExtension();

    if (extension.equalsIgnoreCase (".qslibrary") || extension.equalsIgnoreCase (".qsbundle"))
        return true;

    return path.isDirectory() && path.getChildFile (libraryInfoFileName).existsAsFile();
}

bool QSLibraryInfo::writeLibraryInfo (const juce::File& folder, const juce::String& name, const juce::String& productId,
                                      const juce::URL& coverArtUrl, const QSVersion& version)
{
    // A path named like a bundle passes even when it is no existing folder; whether the file can
    // be made there is then decided by the write below.
    if (!folder.isDirectory() && !folder.getFileName().endsWithIgnoreCase (".qsbundle"))
        return false;

    const auto infoFile = folder.getChildFile (libraryInfoFileName);
    auto element = readInfoElement (infoFile);

    // Null also stands for a file that does not parse or has another root element, so such a file
    // is replaced whole instead of extended.
    if (element == nullptr)
        element = std::make_unique<juce::XmlElement> (rootElementName);

    element->setAttribute (nameAttribute, name);

    if (productId.isNotEmpty())
        element->setAttribute (productIdAttribute, productId);

    if (coverArtUrl.toString (true).isNotEmpty() && coverArtUrl.isLocalFile())
    {
        // For the folder /libs/Piano and the image /libs/Piano/art/cover.png this stores
        // art/cover.png, which readLibraryInfo resolves against the folder, so the entry still
        // holds after the library is moved.
        const auto relativePath = coverArtUrl.getLocalFile().getRelativePathFrom (folder);

        if (relativePath.isNotEmpty())
            element->setAttribute (coverArtAttribute, relativePath);
    }

    if (version != QSVersion())
        element->setAttribute (versionAttribute, version.toString());

    // The catalog registers a library every time it meets one of its presets; an unchanged file is
    // left alone rather than rewritten each time.
    const juce::XmlElement::TextFormat format;

    if (infoFile.existsAsFile() && infoFile.loadFileAsString() == element->toString (format))
        return true;

    if (!element->writeTo (infoFile, format))
    {
        qsLogError ("Unable to write a QSLibraryInfo.xml file to " + infoFile.getFullPathName());
        return false;
    }

    return true;
}

void QSLibraryInfo::readLibraryInfo (const juce::File& folder, juce::String& name, juce::String& productId,
                                     juce::URL& coverArtUrl, QSVersion& version)
{
    if (!folder.isDirectory())
        return;

    const auto element = readInfoElement (folder.getChildFile (libraryInfoFileName));

    if (element == nullptr)
        return;

    if (element->hasAttribute (nameAttribute))
        name = element->getStringAttribute (nameAttribute);

    if (element->hasAttribute (productIdAttribute))
        productId = element->getStringAttribute (productIdAttribute);

    // An empty version counts as absent, whereas a name or product id that is present but empty
    // overwrites the caller's value.
    if (const auto versionText = element->getStringAttribute (versionAttribute); versionText.isNotEmpty())
        version = QSVersion::fromString (versionText);

    if (element->hasAttribute (coverArtAttribute))
        coverArtUrl = juce::URL (folder.getChildFile (element->getStringAttribute (coverArtAttribute)));
}
