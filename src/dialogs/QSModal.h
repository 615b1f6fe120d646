#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class QSModalManager;

/*
    The base of every dialog. A dialog is never an operating-system window: it is a component that
    a QSModalManager stacks on the editor's overlay, held by std::shared_ptr.

    A dialog closes itself with closeSelf, which asks its manager to close it only when it is not
    closed yet and has a manager. The manager may drop the last reference to the dialog during that
    call, so nothing of the dialog may be touched after it. Message thread only.
*/
class QSModal : public juce::Component
{
public:
    /** The corner size of the dialogs' backgrounds. */
    static constexpr float cornerSize = 10.0f;

    QSModal() = default;
    ~QSModal() override;

    virtual bool canBeDismissedByBackgroundClick() { return dismissOnBackgroundClick; }
    /** Called once the dialog has been added and made visible. */
    virtual void modalShown() { }
    /** Called when the manager closes the dialog. */
    virtual void modalClosed() { }
    virtual bool isLoginModal() { return false; }

    /** The close-self rule. The dialog may be gone when this returns. */
    void closeSelf();

    /** Shows the message with an "OK" button on top of this dialog, which stays open beneath it.
        Only a shown dialog has a manager to show it with; on any other this does nothing. */
    void showMessage (const juce::String& message);

    /** Gives the dialog's answer, then follows the close-self rule while the dialog still exists:
        the answer may close the dialog and so release it, which is why it comes as a copy of its
        own. The dialog may be gone when this returns. */
    void answerThenClose (std::function<void()> answer);

    /** Places the OK and Cancel buttons of a one-line question at its bottom right. */
    void layOutOkCancelButtons (juce::Component& okButton, juce::Component& cancelButton);

    /** Gives the button the dialogs' close cross, drawn whole normally, at 0.8 under the pointer
        and at 0.3 while pressed, scaled with the button. */
    static void setCloseImages (juce::ImageButton& button);

    /** Gives the button the dotted back arrow, at full strength, 0.8 under the mouse and 0.3 while
        pressed: the close button of the console and the XML viewer, and the back buttons. */
    static void setBackArrowImages (juce::ImageButton& button);

    /** Fills the dialog with a rounded rectangle in the colour made opaque: a dialog stacked over
        another hides the text of the one beneath, which even a slight translucency lets show. */
    void paintBackground (juce::Graphics& g, juce::Colour colour, float corner = cornerSize);

    bool isClosed = false;
    QSModalManager* modalManager = nullptr;
    bool dismissOnBackgroundClick = true;

private:
    JUCE_DECLARE_NON_COPYABLE (QSModal)
};
