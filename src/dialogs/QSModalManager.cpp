#include "dialogs/QSModalManager.h"

#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/QSYesNoModal.h"

QSModalManager::QSModalManager()
{
    setVisible (false);
    setAlwaysOnTop (true);
}

QSModalManager::~QSModalManager()
{
    currentYesNoModal.reset();

    // No modalClosed calls: the dialogs only lose the manager's references.
    for (auto& entry : entries)
        removeChildComponent (entry.modal.get());

    entries.clear();
}

void QSModalManager::showModal (std::shared_ptr<QSModal> modal, int width, int height, bool keepOthers)
{
    if (modal == nullptr)
        return;

    hasShownModal = true;
    modal->modalManager = this;

    if (!keepOthers)
        closeAllModals();

    // A dialog shown again while it is stacked moves to the top at its new size: stacked twice,
    // one close would tell it twice that it closed.
    for (int i = entries.size(); --i >= 0;)
        if (entries.getReference (i).modal == modal)
            entries.remove (i);

    // A dialog shown again after closing is open again.
    modal->isClosed = false;
    entries.add ({ modal, width, height });
    modal->setVisible (true);
    addChildComponent (modal.get(), -1);
    modal->toFront (false);
    resized();
    setVisible (true);
    toFront (false);
    modal->modalShown();
}

void QSModalManager::closeModal (QSModal* modal)
{
    if (!hasShownModal)
        return;

    for (int i = entries.size(); --i >= 0;)
    {
        if (i >= entries.size() || entries.getReference (i).modal.get() != modal)
            continue;

        // Held until this step is finished: the dialog may be destroyed only at its end.
        const auto held = entries.getReference (i).modal;
        closeEntry (held);
    }

    if (entries.isEmpty())
        setVisible (false);
}

void QSModalManager::closeAllModals()
{
    // The dialogs stacked now, top first; one that a modalClosed handler shows meanwhile stays.
    juce::Array<std::shared_ptr<QSModal>> stacked;

    for (int i = entries.size(); --i >= 0;)
        stacked.add (entries.getReference (i).modal);

    for (const auto& held : stacked)
        closeEntry (held);

    setVisible (!entries.isEmpty());
}

void QSModalManager::closeEntry (const std::shared_ptr<QSModal>& held)
{
    held->setVisible (false);
    held->modalClosed();
    held->isClosed = true;
    removeChildComponent (held.get());

    // modalClosed may have stacked new dialogs above this one: the entry is found by identity.
    for (int j = entries.size(); --j >= 0;)
    {
        if (entries.getReference (j).modal == held)
        {
            entries.remove (j);
            break;
        }
    }
}

void QSModalManager::showMessage (const juce::String& message)
{
    auto modal = std::make_shared<QSSimpleMessageModal> (message, "OK", nullptr);
    std::weak_ptr<QSSimpleMessageModal> weak = modal;
    modal->onClick = [weak]
    {
        if (auto self = weak.lock())
            self->closeSelf();
    };
    showModal (modal, messageWidth, messageHeight, true);
}

void QSModalManager::showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                                std::function<void (bool)> callback)
{
    currentYesNoModal = std::make_shared<QSYesNoModal> (message, yesText, noText, std::move (callback));
    currentYesNoModal->dismissOnBackgroundClick = false;
    showModal (currentYesNoModal, yesNoWidth, yesNoHeight, true);
}

QSModal* QSModalManager::getModal (int index) const
{
    return juce::isPositiveAndBelow (index, entries.size()) ? entries.getReference (index).modal.get() : nullptr;
}

void QSModalManager::mouseDown (const juce::MouseEvent&)
{
    for (int i = entries.size(); --i >= 0;)
        if (!entries.getReference (i).modal->canBeDismissedByBackgroundClick())
            return;

    closeAllModals();
}

void QSModalManager::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000).withAlpha (overlayAlpha));
}

void QSModalManager::resized()
{
    for (auto& entry : entries)
        entry.modal->centreWithSize (entry.width, entry.height);
}
