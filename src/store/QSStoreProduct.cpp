/*
 * Fills a store product from stored values or a catalog object, and finds its cover picture. A
 * picture is looked for in the product itself, then in the image cache, then on disk;
 * loadThumbnailImage() alone goes on to the network. A find in a slower place is copied into the
 * faster ones, so the next call ends sooner. The picture and the address it came from change
 * together under thumbnailLock, because two threads use them.
 */
#include "QSStoreProduct.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "store/QSHttpStream.h"
#include "store/QSOnlineManager.h"

namespace
{
/** The extension of the address when it is a plain one (a dot and up to five letters or
    digits), for the disk copy's name; empty otherwise. */
juce::String getPlainExtension (const juce::String& address)
{
    const auto extension = getUrlFileExtension (juce::URL (address));

    // The length includes the dot, so ".png" counts 4 and a lone "." is refused. A text such as
    // ".jp?x" passes here and is stopped by the character test below.
    if (extension.length() < 2 || extension.length() > 6 || !extension.startsWithChar ('.'))
        return {};

    if (!extension.substring (1).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        return {};

    return extension;
}

/** The bytes of the address, or none: https (or loopback http) only, status 200, bounded. */
bool readThumbnailBytes (const juce::String& address, juce::MemoryBlock& bytes, QSStoreProduct::NetworkWatch* watch)
{
    const juce::URL url (address);

    if (!QSOnlineManager::isAllowedAddress (url))
    {
        qsLogWarning ("Not reading the cover picture at '" + address + "': only https addresses are read.");
        return false;
    }

    QSHttpStream stream (url, false);
    stream.withConnectionTimeout (QSStoreProduct::thumbnailTimeoutMs);

    // The watch is shown the stream before connect(), so the wait for the connection can be
    // cancelled too. When it refuses, the guard below does not exist yet and end() is not called.
    if (watch != nullptr && !watch->begin (stream))
        return false;

    // The watch must forget the stream before it is destroyed, whichever way this returns.
    const juce::ScopeGuard forget { [watch]
                                    {
                                        if (watch != nullptr)
                                            watch->end();
                                    } };

    if (!stream.connect() || stream.getStatusCode() != 200)
        return false;

    // An unknown length is negative and passes; the loop below then enforces the limit on what
    // really arrives.
    if (stream.getTotalLength() > QSStoreProduct::maximumThumbnailBytes)
        return false;

    juce::MemoryOutputStream output (bytes, false);
    char block[16384];

    for (;;)
    {
        // Asked before each block, so a stopped task waits for one read at most.
        if (TaskRunner::currentTaskShouldStop())
            return false;

        const auto count = stream.read (block, (int) sizeof (block));

        if (count <= 0)
            break;

        // Exactly 4194304 bytes are still accepted: with 4190208 held, a block of 4096 fits and
        // one of 4097 is refused. Both numbers are far below the range of int, so the sum cannot
        // overflow.
        if ((int) output.getDataSize() + count > QSStoreProduct::maximumThumbnailBytes)
        {
            qsLogWarning ("Not using the cover picture at '" + address + "': it is larger than "
                          + juce::String (QSStoreProduct::maximumThumbnailBytes) + " bytes.");
            return false;
        }

        output.write (block, (size_t) count);
    }

    // While it is written, the memory block may be larger than its contents; the flush trims it to
    // the bytes received. The size comparison below depends on that.
    output.flush();
    // An empty body fails, and so does a short one: 4000 bytes of an announced 5000 return false,
    // so a cut-off picture never reaches the disk copy. Without an announced length any non-empty
    // body passes.
    return bytes.getSize() > 0 && (stream.getTotalLength() < 0 || (juce::int64) bytes.getSize() == stream.getTotalLength());
}
} // namespace

// The parameters follow another order than the members, so neighbouring texts are easily swapped
// in a call. The sample libraries are not among them: they start empty, and the caller sets them.
QSStoreProduct::QSStoreProduct (juce::String productId, juce::String productTitle, juce::String shortText, juce::String longText,
                                juce::String priceText, float rawPrice, juce::String coverAddress, juce::String pageAddress,
                                bool isPurchased, juce::String publisher, juce::String publisherNumber, juce::int64 released,
                                QSVersion latest, QSVersion downloaded, bool patronsOnly, juce::String installationFolder,
                                bool preserveHierarchy) :
    id (std::move (productId)),
    title (std::move (productTitle)),
    price (std::move (priceText)),
    priceRaw (rawPrice),
    thumbnailUrl (std::move (coverAddress)),
    shortDescription (std::move (shortText)),
    longDescription (std::move (longText)),
    url (std::move (pageAddress)),
    latestVersion (latest),
    downloadedVersion (downloaded),
    purchased (isPurchased),
    publisherName (std::move (publisher)),
    publisherId (std::move (publisherNumber)),
    releaseDate (released),
    forPatronsOnly (patronsOnly),
    installationDirectory (std::move (installationFolder)),
    preserveArchiveHierarchy (preserveHierarchy)
{
}

// A missing key reads as an empty value and becomes empty text, zero or false. The downloaded
// version and the sample libraries are not read from the catalog; updateProductsFromCatalog()
// fills them in afterwards.
QSStoreProduct::QSStoreProduct (const juce::DynamicObject& element)
{
    id = element.getProperty ("id").toString();
    title = element.getProperty ("title").toString();
    shortDescription = element.getProperty ("short_description").toString();
    longDescription = element.getProperty ("long_description").toString();
    price = element.getProperty ("price").toString();
    priceRaw = (float) (double) element.getProperty ("price_raw");
    thumbnailUrl = element.getProperty ("thumbnail").toString();
    url = element.getProperty ("url").toString();
    purchased = (bool) element.getProperty ("purchased");
    publisherName = element.getProperty ("publisher_name").toString();
    publisherId = element.getProperty ("publisher_id").toString();
    // Widened to 64 bits before the multiplication: 1700000000 becomes 1700000000000, which 32
    // bits could not hold. updateFromCatalog() must keep the same scale.
    releaseDate = (juce::int64) element.getProperty ("release_date") * 1000;
    latestVersion = QSVersion::fromString (element.getProperty ("version").toString());
    forPatronsOnly = (bool) element.getProperty ("for_patrons_only");

    // This and the next field keep their defaults when the key is absent;
    // updateProductsFromCatalog() makes the same test and then takes them from the database row.
    if (element.hasProperty ("installation_directory"))
        installationDirectory = element.getProperty ("installation_directory").toString();

    if (element.hasProperty ("preserve_archive_hierarchy"))
        preserveArchiveHierarchy = (bool) element.getProperty ("preserve_archive_hierarchy");
}

void QSStoreProduct::updateFromCatalog (const juce::DynamicObject& element)
{
    // Presence decides, not content: a missing key leaves the field as it was, while a key with an
    // empty value clears it.
    const auto has = [&element] (const char* key) { return element.hasProperty (key); };
    const auto text = [&element] (const char* key) { return element.getProperty (key).toString(); };

    // A new address needs no reset of the kept picture: findCachedThumbnail() compares addresses
    // and passes over a picture of the old one.
    if (has ("thumbnail"))
        thumbnailUrl = text ("thumbnail");
    if (has ("long_description"))
        longDescription = text ("long_description");
    if (has ("title"))
        title = text ("title");
    if (has ("price"))
        price = text ("price");
    if (has ("price_raw"))
        priceRaw = (float) (double) element.getProperty ("price_raw");
    if (has ("publisher_name"))
        publisherName = text ("publisher_name");
    if (has ("publisher_id"))
        publisherId = text ("publisher_id");
    if (has ("purchased"))
        purchased = (bool) element.getProperty ("purchased");
    if (has ("release_date"))
        releaseDate = (juce::int64) element.getProperty ("release_date") * 1000;
    if (has ("short_description"))
        shortDescription = text ("short_description");
    if (has ("url"))
        url = text ("url");
    if (has ("version"))
        latestVersion = QSVersion::fromString (text ("version"));
    if (has ("for_patrons_only"))
        forPatronsOnly = (bool) element.getProperty ("for_patrons_only");
    if (has ("installation_directory"))
        installationDirectory = text ("installation_directory");
    if (has ("preserve_archive_hierarchy"))
        preserveArchiveHierarchy = (bool) element.getProperty ("preserve_archive_hierarchy");
}

bool QSStoreProduct::isUpdateAvailable() const
{
    // With a library installed, 1.2 against an offered 1.3 is an update, while 0.9 against 1.3 is
    // not. Without an installed library the answer is false whatever the versions say.
    return !sampleLibraries.isEmpty() && downloadedVersion.majorVersion != 0 && downloadedVersion < latestVersion;
}

juce::int64 QSStoreProduct::getThumbnailKey (const juce::String& address)
{
    // The hash depends on the text alone, so the same address finds its disk copy again in a later
    // run. Changing it would orphan the copies already stored.
    return address.hashCode64();
}

juce::File QSStoreProduct::getThumbnailFile (const juce::String& address)
{
    const auto folder = getThumbnailFolder();

    if (folder == juce::File())
        return {};

    // The name is the key alone; an address's odd tail ("?size=2", ":8080/img") never becomes
    // part of it.
    const auto file = folder.getChildFile (juce::String (getThumbnailKey (address)));
    const auto extension = getPlainExtension (address);
    // The name is only a number, possibly negative, and holds no dot, so the extension is added
    // and replaces nothing: key 12345 with ".png" gives "12345.png".
    return extension.isEmpty() ? file : file.withFileExtension (extension);
}

juce::Image QSStoreProduct::findCachedThumbnail (const juce::String& address)
{
    {
        // The lock covers only this look at the members, so the other thread never waits for a
        // disk read or a decode.
        const juce::ScopedLock lock (thumbnailLock);

        if (thumbnailAddress == address && thumbnail.getHeight() > 0)
            return thumbnail;
    }

    if (auto cached = juce::ImageCache::getFromHashCode (getThumbnailKey (address)); cached.getHeight() > 0)
    {
        // Kept in the product as well, because the image cache may drop pictures that nobody else
        // holds.
        keepThumbnail (address, cached);
        return cached;
    }

    if (const auto file = getThumbnailFile (address); file != juce::File() && isRegularFile (file))
    {
        // A disk copy that does not decode counts as not found, which lets loadThumbnailImage()
        // fetch the picture again and replace the file.
        if (auto loaded = juce::ImageFileFormat::loadFrom (file); loaded.isValid())
        {
            juce::ImageCache::addImageToCache (loaded, getThumbnailKey (address));
            keepThumbnail (address, loaded);
            return loaded;
        }
    }

    return {};
}

void QSStoreProduct::keepThumbnail (const juce::String& address, const juce::Image& image)
{
    const juce::ScopedLock lock (thumbnailLock);
    thumbnail = image;
    thumbnailAddress = address;
}

juce::Image QSStoreProduct::getThumbnailImage()
{
    if (thumbnailUrl.isEmpty())
        return {};

    return findCachedThumbnail (thumbnailUrl);
}

juce::Image QSStoreProduct::loadThumbnailImage (const juce::String& address, NetworkWatch* watch)
{
    if (address.isEmpty())
        return {};

    if (auto found = findCachedThumbnail (address); found.isValid())
        return found;

    juce::MemoryBlock bytes;

    // A failed read keeps nothing, so a later call tries the network again.
    if (!readThumbnailBytes (address, bytes, watch))
        return {};

    const auto file = getThumbnailFile (address);

    if (file != juce::File())
    {
        // Written beside its place and moved over, so a reader never meets half a picture.
        const juce::TemporaryFile temporary (file);

        // The move happens only after a complete write. A failure is merely logged, since the
        // picture is decoded from the bytes in memory below and not from this file.
        if (!temporary.getFile().replaceWithData (bytes.getData(), bytes.getSize())
            || !temporary.overwriteTargetFileWithTemporary())
            qsLogError ("Unable to write the contents of URL '" + address + "' to '" + file.getFullPathName() + "'.");
    }

    auto image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());

    if (image.isValid())
    {
        juce::ImageCache::addImageToCache (image, getThumbnailKey (address));
        keepThumbnail (address, image);
    }

    return image;
}
