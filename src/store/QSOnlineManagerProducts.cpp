#include "QSOnlineManager.h"

#include "processor/QSAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <set>

namespace
{
juce::String catalogId (const juce::var& element)
{
    auto* object = element.getDynamicObject();
    return object != nullptr ? object->getProperty ("id").toString() : juce::String();
}
} // namespace

bool QSOnlineManager::isValidProductId (const juce::String& productId)
{
    return productId.isNotEmpty() && productId.length() <= 9 && productId.containsOnly ("0123456789");
}

QSDatabase* QSOnlineManager::getDatabase() const
{
    return processor != nullptr ? &processor->database : nullptr;
}

void QSOnlineManager::updateProductsFromCatalog (const juce::Array<juce::var>& catalog)
{
    auto* database = getDatabase();

    for (const auto& element : catalog)
    {
        auto* object = element.getDynamicObject();

        if (object == nullptr)
            continue;

        const auto productId = object->getProperty ("id").toString();
        const auto libraries =
            database != nullptr ? database->getSampleLibrariesForProduct (productId) : juce::Array<QSDatabaseSampleLibrary>();
        bool found = false;

        for (const auto& product : products)
        {
            if (product->id != productId)
                continue;

            product->updateFromCatalog (*object);
            product->sampleLibraries = libraries;
            found = true;
        }

        if (!found)
        {
            auto product = std::make_shared<QSStoreProduct> (*object);
            product->sampleLibraries = libraries;

            // A product that an earlier reply left out (a server's bad moment) may still be
            // installed: its stored row keeps what only this program knows of it, which the
            // save after this reply would otherwise overwrite with nothing.
            if (database != nullptr && isValidProductId (productId))
            {
                const auto row = database->getProduct (productId.getIntValue());

                if (row.id >= 0)
                {
                    product->downloadedVersion = row.downloadedVersion;

                    if (!object->hasProperty ("installation_directory"))
                        product->installationDirectory = row.installationDirectory;

                    if (!object->hasProperty ("preserve_archive_hierarchy"))
                        product->preserveArchiveHierarchy = row.preserveArchiveHierarchy;
                }
            }

            products.add (product);
        }
    }
}

void QSOnlineManager::removeProductsMissingFromCatalog (const juce::Array<juce::var>& catalog)
{
    std::set<juce::String> listed;

    for (const auto& element : catalog)
        if (element.getDynamicObject() != nullptr)
            listed.insert (catalogId (element));

    for (int i = 0; i < products.size();)
    {
        if (listed.count (products[i]->id) == 0)
            products.remove (i);
        else
            ++i;
    }
}

void QSOnlineManager::applyPurchases (const juce::Array<juce::var>& purchases)
{
    for (const auto& product : products)
        product->purchased = false;

    for (const auto& element : purchases)
    {
        const auto productId = element.toString();

        if (auto product = getProductById (productId))
        {
            product->purchased = true;
            continue;
        }

        auto placeholder = std::make_shared<QSStoreProduct> (productId);
        placeholder->purchased = true;
        products.add (placeholder);
    }
}

void QSOnlineManager::saveProductsToDatabase()
{
    auto* database = getDatabase();

    if (database == nullptr)
        return;

    std::set<int> written;

    for (const auto& product : products)
    {
        // A placeholder of a purchase the catalog did not list may have any text as its id.
        if (!isValidProductId (product->id))
            continue;

        // The shown price without its currency sign, as the store shows it.
        const auto price = product->price.substring (1).getFloatValue();
        const auto productId = product->id.getIntValue();

        database->addOrUpdateProduct (productId, product->title, juce::URL (product->thumbnailUrl), product->latestVersion,
                                      product->downloadedVersion, product->shortDescription, product->longDescription, price,
                                      product->publisherName, product->publisherId.getIntValue(), product->releaseDate,
                                      juce::URL (product->url), product->forPatronsOnly, product->installationDirectory,
                                      product->preserveArchiveHierarchy);
        written.insert (productId);
    }

    for (const auto& row : database->getAllProducts())
    {
        if (written.count (row.productId) != 0)
            continue;

        // A product that is installed keeps its row: its installation folder and downloaded
        // version are what the program needs to update and delete it, and one empty catalog
        // reply (a server's bad moment) must not lose them.
        if (row.downloadedVersion != QSVersion()
            || !database->getSampleLibrariesForProduct (juce::String (row.productId)).isEmpty())
            continue;

        database->deleteProduct (row.productId);
    }
}

void QSOnlineManager::loadProductsFromDatabase()
{
    auto* database = getDatabase();

    if (database == nullptr)
        return;

    for (const auto& row : database->getAllProducts())
    {
        auto product = std::make_shared<QSStoreProduct> (
            juce::String (row.productId), row.name, row.shortDescription, row.longDescription, "$" + juce::String (row.price, 2),
            row.price, row.coverArtUrl.toString (true), row.onlineUrl.toString (true), false, row.publisherName,
            juce::String (row.publisherId), row.releaseDate, row.latestVersion, row.downloadedVersion, row.forPatronsOnly,
            row.installationDirectory, row.preserveArchiveHierarchy);

        // What is installed is known here, not by the store: without a catalog reply (the store
        // out of reach) an installed product still shows its mark and loads.
        product->sampleLibraries = database->getSampleLibrariesForProduct (product->id);
        products.add (product);
    }
}

void QSOnlineManager::refreshProductFromDatabase (int productId)
{
    auto* database = getDatabase();

    if (database == nullptr)
        return;

    for (int i = 0; i < products.size(); ++i)
    {
        auto& product = *products[i];

        if (product.id.getIntValue() != productId)
            continue;

        const auto row = database->getProduct (productId);

        if (row.id < 0)
        {
            products.remove (i);
            return;
        }

        product.latestVersion = row.latestVersion;
        product.downloadedVersion = row.downloadedVersion;
        product.sampleLibraries = database->getSampleLibrariesForProduct (juce::String (productId));
        return;
    }
}
