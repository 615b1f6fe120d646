/*
 * Lays out a title strip and offers a pop-up menu that is built afresh at each click on the edit
 * button. The bar knows nothing of the table: its owner writes selectedCount, createMenu reads it,
 * and the chosen id goes out to the listeners once the menu has closed. Since the menu is shown
 * asynchronously, buttonClicked returns before there is a choice.
 */
#include "dialogs/QSSequenceManagerModalMenuBar.h"

QSSequenceManagerModalMenuBar::QSSequenceManagerModalMenuBar()
{
    titleLabel.setText ("SEQUENCES", juce::dontSendNotification);

    titleLabel.setFontStyle (QSLabel::styleRegular);
    titleLabel.setFontHeight (titleFontHeight);

    titleLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (titleLabel);

    editButton.setButtonText ("EDIT");
    editButton.setColour (juce::TextButton::buttonColourId, juce::Colour (QSSampleEditorMenuBarButton::backgroundColour));
    editButton.addListener (this);
    addAndMakeVisible (editButton);
}

QSSequenceManagerModalMenuBar::~QSSequenceManagerModalMenuBar()
{
    editButton.removeListener (this);
}

void QSSequenceManagerModalMenuBar::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Centred, but never further left than 101, where the edit button ends (5 + 96). At a width of
    // 380 the centred position would be 90, so 101 is used.
    const int x = (int) juce::jmax ((w - titleWidth) * 0.5, (double) titleMinimumX);

    // Below a width of 301 the title shrinks so as not to run past the right edge: at 280 it gets
    // 179 pixels.
    titleLabel.setBounds (x, 0, juce::jmin (w - x, titleWidth), h);
    editButton.setBounds (5, 5, 96, h - 10);
}

juce::PopupMenu QSSequenceManagerModalMenuBar::createMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (importMidiFileItem, "Import MIDI File...");

    // The singular is for exactly one; with none selected the item reads "Delete Sequences..." and
    // is disabled.
    juce::PopupMenu::Item remove ("Delete " + juce::String (selectedCount == 1 ? "Sequence" : "Sequences") + "...");
    remove.itemID = deleteSequencesItem;
    remove.isEnabled = selectedCount > 0;
    remove.shortcutKeyDescription = juce::KeyPress (8, juce::ModifierKeys::noModifiers, 0).getTextDescription();
    menu.addItem (remove);

    menu.addSeparator();

    juce::PopupMenu::Item selectAll ("Select All");
    selectAll.itemID = selectAllItem;
    selectAll.shortcutKeyDescription = juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0).getTextDescription();
    menu.addItem (selectAll);
    return menu;
}

void QSSequenceManagerModalMenuBar::buttonClicked (juce::Button* button)
{
    if (button != &editButton)
        return;

    const juce::Component::SafePointer<QSSequenceManagerModalMenuBar> self (this);
    createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&editButton),
                                [self] (int result)
                                {
                                    // The dialog, and this bar with it, may have closed while the menu was open.
                                    if (self != nullptr)
                                        self->listeners.call ([&] (Listener& l)
                                                              { l.menuItemChosen (self.getComponent(), result); });
                                });
}
