#include "store/QSVersionChecker.h"

#include "processor/QSAudioProcessor.h"

QSVersionChecker::QSVersionChecker (QSAudioProcessor& owner) : processor (owner) { }

QSVersionChecker::~QSVersionChecker() = default;

bool QSVersionChecker::checkForNewVersion()
{
    juce::ignoreUnused (processor);
    return false;
}

void QSVersionChecker::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colour (0xff555555));
}
