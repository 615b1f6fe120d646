#pragma once

#include "library/QSVersion.h"
#include "library/database/QSDatabaseSampleLibrary.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>

class QSHttpStream;

/*
    One product of the online store as the program knows it: what the catalog says of it, what
    the catalog database remembers between runs, whether the signed-in account owns it, which of
    its libraries are installed, and its cover picture. Shared by pointer between the store
    client, the store's pages and the download road, so a change is seen by every holder.

    The fields belong to the message thread. The cover picture alone is also loaded on the store
    client's worker: it is kept under a lock together with the address it was loaded from, and
    the worker is handed the address instead of reading the field. The message thread only ever
    takes the picture from memory, the image cache or the disk copy; the network is read by the
    worker's preload alone.
*/
class QSStoreProduct
{
public:
    using Ptr = std::shared_ptr<QSStoreProduct>;

    /** A cover picture larger than this is not read. */
    static constexpr int maximumThumbnailBytes = 4 * 1024 * 1024;
    static constexpr int thumbnailTimeoutMs = 15000;

    QSStoreProduct() = default;
    /** A product known only by its id (a placeholder). */
    explicit QSStoreProduct (const juce::String& productId) : id (productId) { }

    QSStoreProduct (juce::String id, juce::String title, juce::String shortDescription, juce::String longDescription,
                    juce::String price, float priceRaw, juce::String thumbnailUrl, juce::String url, bool purchased,
                    juce::String publisherName, juce::String publisherId, juce::int64 releaseDate, QSVersion latestVersion,
                    QSVersion downloadedVersion, bool forPatronsOnly, juce::String installationDirectory,
                    bool preserveArchiveHierarchy);

    /** A product from one object of the catalog array. [message] */
    explicit QSStoreProduct (const juce::DynamicObject& element);

    /** Sets every field the catalog object holds; the id and the downloaded version stay. [message] */
    void updateFromCatalog (const juce::DynamicObject& element);

    /** Whether a newer version than the downloaded one is offered for an installed product: the
        one rule of the store's grid and the detail dialog. A downloaded version of major number
        0 (none recorded, or a pre-release) never counts as outdated. [message] */
    bool isUpdateAvailable() const;

    /** The cover picture from memory, the image cache or the disk copy; null when none of them
        holds it yet (the store client's preload reads the network). [message] */
    juce::Image getThumbnailImage();

    /** Where a load shows the stream it waits on, so that the store client's teardown can cancel
        it and its deadline cut it short. */
    struct NetworkWatch
    {
        virtual ~NetworkWatch() = default;
        /** Makes the stream the one in flight; false when nothing may be sent any more. [worker] */
        virtual bool begin (QSHttpStream& stream) = 0;
        /** The stream is done with and about to be destroyed. [worker] */
        virtual void end() = 0;
    };

    /** Loads the picture of the address as getThumbnailImage does, and from the network when no
        copy has it, keeping it for the product. The watch, when given, is shown the stream.
        [worker: blocks for the network] */
    juce::Image loadThumbnailImage (const juce::String& address, NetworkWatch* watch = nullptr);

    /** The key of an address in the image cache and the name of its disk copy. [any] */
    static juce::int64 getThumbnailKey (const juce::String& address);
    /** The disk copy of an address in the thumbnail folder; none when there is no such folder. [any] */
    static juce::File getThumbnailFile (const juce::String& address);

    juce::String id { "0" };
    juce::String title;
    juce::String price;
    float priceRaw = 0.0f;
    juce::String thumbnailUrl;
    juce::String shortDescription;
    juce::String longDescription;
    juce::String url;
    QSVersion latestVersion;
    QSVersion downloadedVersion;
    bool purchased = false;
    juce::Array<QSDatabaseSampleLibrary> sampleLibraries;
    juce::String publisherName;
    juce::String publisherId;
    juce::int64 releaseDate = 0;
    bool forPatronsOnly = false;
    juce::String installationDirectory;
    bool preserveArchiveHierarchy = false;

private:
    /** The picture of the address from memory, the image cache or the disk copy. */
    juce::Image findCachedThumbnail (const juce::String& address);
    void keepThumbnail (const juce::String& address, const juce::Image& image);

    juce::CriticalSection thumbnailLock;
    juce::Image thumbnail;
    juce::String thumbnailAddress;

    JUCE_DECLARE_NON_COPYABLE (QSStoreProduct)
};
