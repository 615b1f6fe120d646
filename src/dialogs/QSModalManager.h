#pragma once

#include "dialogs/QSModal.h"

#include <functional>
#include <memory>

class QSYesNoModal;

/*
    The editor's dialog overlay. It lies over the editor's whole area, dims what is below, and
    stacks dialogs, each centred at the size it was shown with. While visible it takes every click
    on the editor; a click beside the dialogs closes them all, unless one of them refuses.

    Dialogs are shared between the manager's entries and whoever else keeps them; a closed dialog
    that nobody else holds is destroyed when its entry goes. Message thread only.
*/
class QSModalManager : public juce::Component
{
public:
    static constexpr int messageWidth = 320;
    static constexpr int messageHeight = 150;
    static constexpr int yesNoWidth = 300;
    static constexpr int yesNoHeight = 110;
    static constexpr juce::uint8 overlayAlpha = 0x80;

    struct ModalEntry
    {
        std::shared_ptr<QSModal> modal;
        int width = 0;
        int height = 0;
    };

    QSModalManager();
    ~QSModalManager() override;

    /** Shows the dialog on top; keepOthers false closes the dialogs already shown first. A dialog
        already stacked moves to the top (once). */
    void showModal (std::shared_ptr<QSModal> modal, int width, int height, bool keepOthers);
    void closeModal (QSModal* modal);
    void closeAllModals();

    /** A message with an "OK" button that closes it, over the other dialogs. */
    void showMessage (const juce::String& message);
    /** A question that a background click does not close; the callback hears true for yes. */
    void showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                    std::function<void (bool)> callback);

    int getNumModals() const noexcept { return entries.size(); }
    /** The dialog at that stack position, 0 the bottom; null out of range. */
    QSModal* getModal (int index) const;
    const std::shared_ptr<QSYesNoModal>& getCurrentYesNoModal() const noexcept { return currentYesNoModal; }

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    /** Hides the dialog, tells it, and drops its entry. */
    void closeEntry (const std::shared_ptr<QSModal>& held);

    bool hasShownModal = false;
    juce::Array<ModalEntry> entries;
    std::shared_ptr<QSYesNoModal> currentYesNoModal;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSModalManager)
};
