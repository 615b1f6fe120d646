#include "dialogs/QSModal.h"

#include "dialogs/QSModalManager.h"

QSModal::~QSModal()
{
    isClosed = true;
}

void QSModal::closeSelf()
{
    if (!isClosed && modalManager != nullptr)
        modalManager->closeModal (this);
}

void QSModal::paintBackground (juce::Graphics& g, juce::Colour colour, juce::uint8 alpha, float corner)
{
    g.setColour (colour.withAlpha (alpha));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), corner);
}
