#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/*
    One product of the online store, shared by pointer between the store's pages and the library
    manager. The store client fills it from the catalog; the library manager reads only its id.
*/
class QSStoreProduct
{
public:
    using Ptr = std::shared_ptr<QSStoreProduct>;

    QSStoreProduct() = default;
    explicit QSStoreProduct (const juce::String& productId) : id (productId) { }

    /** The store's id of the product, in decimal digits. */
    juce::String id;
};
