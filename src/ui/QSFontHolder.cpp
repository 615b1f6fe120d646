#include "ui/QSFontHolder.h"

#include <BinaryData.h>

#include <atomic>

namespace
{
std::atomic<QSFontHolder*> instance { nullptr };
bool creating = false;

juce::CriticalSection& creationLock()
{
    static juce::CriticalSection lock;
    return lock;
}
} // namespace

QSFontHolder* QSFontHolder::getInstance()
{
    if (auto* existing = instance.load())
        return existing;

    const juce::ScopedLock sl (creationLock());

    if (auto* existing = instance.load())
        return existing;

    // Only the creating thread can get here while the flag is set: a re-entrant call from the
    // holder's own construction gets null instead of recursing.
    if (creating)
        return nullptr;

    creating = true;
    auto* holder = new QSFontHolder();
    instance.store (holder);
    creating = false;
    return holder;
}

void QSFontHolder::deleteInstance()
{
    const juce::ScopedLock sl (creationLock());
    delete instance.exchange (nullptr);
}

QSFontHolder::QSFontHolder() :
    regularTypeface (
        juce::Typeface::createSystemTypefaceFor (BinaryData::WorkSansRegular_ttf, (size_t) BinaryData::WorkSansRegular_ttfSize)),
    boldTypeface (
        juce::Typeface::createSystemTypefaceFor (BinaryData::WorkSansBold_ttf, (size_t) BinaryData::WorkSansBold_ttfSize)),
    lightTypeface (
        juce::Typeface::createSystemTypefaceFor (BinaryData::WorkSansLight_ttf, (size_t) BinaryData::WorkSansLight_ttfSize)),
    regularFont (makeFont (regularTypeface)),
    boldFont (makeFont (boldTypeface)),
    lightFont (makeFont (lightTypeface))
{
}

juce::Font QSFontHolder::makeFont (juce::Typeface::Ptr typeface)
{
    // The font takes the typeface's name and style; its height is set after, as the typeface
    // constructor leaves the platform's default height.
    juce::Font font (typeface);
    font.setHeight (defaultFontHeight);
    return font;
}
