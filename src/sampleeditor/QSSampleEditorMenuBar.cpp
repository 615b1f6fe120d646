/*
 * Draws the strip and turns clicks on its buttons into listener calls. A click on a view toggle
 * goes through setViewMode, which brings both toggles and the stored mode into line before it
 * tells the listeners. A click on the edit button builds a new menu from the two counts, shows it
 * without blocking and passes the result on later, so the owner must have written the counts
 * before the click. The kind given at construction is fixed and decides the title, the item ids
 * and whether there are toggles to see.
 */
#include "sampleeditor/QSSampleEditorMenuBar.h"

#include <BinaryData.h>

namespace
{
void setToggleImage (juce::ImageButton& button, const void* data, int size)
{
    const auto image = juce::ImageCache::getFromMemory (data, size);
    // One image serves all three states, told apart by opacity alone: 1.0 normally, 0.8 under the
    // mouse, 0.3 while pressed.
    button.setImages (true, true, true, image, 1.0f, {}, image, 0.8f, {}, image, 0.3f, {});
}

juce::PopupMenu::Item makeItem (int id, const juce::String& text, bool enabled, const juce::KeyPress& shortcut = {})
{
    juce::PopupMenu::Item item (text);
    item.itemID = id;
    item.isEnabled = enabled;

    // A default KeyPress is invalid, so an item made without one, such as the add item, shows no
    // shortcut text.
    if (shortcut.isValid())
        item.shortcutKeyDescription = shortcut.getTextDescription();

    return item;
}
} // namespace

QSSampleEditorMenuBar::QSSampleEditorMenuBar (int barKind) : kind (barKind)
{
    titleLabel.setText (kind == kindSamples ? "SAMPLES" : (kind == kindGroups ? "GROUPS" : ""), juce::dontSendNotification);
    titleLabel.setFontStyle (QSLabel::styleBold);
    titleLabel.setFontHeight (titleFontHeight);
    titleLabel.setJustificationType (juce::Justification::centred);

    editButton.setColour (juce::TextButton::buttonColourId, juce::Colour (QSSampleEditorMenuBarButton::backgroundColour));
    editButton.addListener (this);

    // In a group bar the toggles exist as members but are never made visible or given a place.
    if (kind == kindSamples)
    {
        setToggleImage (gridToggle, BinaryData::grid_view_toggle_png, BinaryData::grid_view_toggle_pngSize);
        setToggleImage (mapperToggle, BinaryData::mapper_view_toggle_png, BinaryData::mapper_view_toggle_pngSize);

        for (auto* toggle : { &gridToggle, &mapperToggle })
        {
            toggle->addListener (this);
            toggle->setClickingTogglesState (true);
            addAndMakeVisible (*toggle);
        }

        // These states must agree with the initial viewMode, the mapper, because setViewMode does
        // not run here.
        gridToggle.setToggleState (false, juce::dontSendNotification);
        mapperToggle.setToggleState (true, juce::dontSendNotification);
    }

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (editButton);
}

QSSampleEditorMenuBar::~QSSampleEditorMenuBar()
{
    // Removing a listener that was never added does nothing, so these lines serve both kinds of
    // bar.
    editButton.removeListener (this);
    gridToggle.removeListener (this);
    mapperToggle.removeListener (this);
}

juce::PopupMenu QSSampleEditorMenuBar::createEditMenu() const
{
    const bool samples = kind == kindSamples;
    // Keeps the ids of the two bars apart: delete is 2 in the sample bar and 102 in the group bar.
    // The word is singular only for a count of exactly 1; with nothing selected the disabled items
    // read "Samples" or "Groups".
    const int offset = samples ? 0 : groupItemOffset;
    const juce::String word = samples ? (selectionCount == 1 ? "Sample" : "Samples") : (selectionCount == 1 ? "Group" : "Groups");
    const auto command = juce::ModifierKeys::commandModifier;

    juce::PopupMenu menu;
    menu.addItem (makeItem (addItem + offset, samples ? "Add Sample" : "Add Group", true));
    menu.addItem (makeItem (copyItem + offset, "Copy " + word, selectionCount > 0, juce::KeyPress ('c', command, 0)));
    menu.addItem (makeItem (pasteItem + offset, "Paste " + word, clipboardCount > 0, juce::KeyPress ('v', command, 0)));
    menu.addItem (makeItem (deleteItem + offset, "Delete " + word + "...", selectionCount > 0,
                            juce::KeyPress (juce::KeyPress::backspaceKey)));
    menu.addSeparator();
    menu.addItem (makeItem (selectAllItem + offset, "Select All", true, juce::KeyPress ('a', command, 0)));
    return menu;
}

void QSSampleEditorMenuBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void QSSampleEditorMenuBar::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Centres the title but never lets it start left of 101, where the edit button ends (5 + 96).
    // At a width of 250 centring would give 25, so x becomes 101 and the title is cut to 149.
    const int x = (int) juce::jmax ((double) (w - titleWidth) / 2.0, (double) titleMinimumX);

    titleLabel.setBounds (x, 0, juce::jmin (w - x, titleWidth), h);
    editButton.setBounds (5, 5, 96, h - 10);

    if (kind == kindSamples)
    {
        // Square toggles with gaps of 5: in a bar 33 high d is 23, so the grid toggle starts at w
        // - 56 and the mapper toggle at w - 28.
        const int d = h - 10;
        gridToggle.setBounds (w - 10 - 2 * d, 5, d, d);
        mapperToggle.setBounds (w - 5 - d, 5, d, d);
    }
}

void QSSampleEditorMenuBar::setViewMode (int mode)
{
    // A click has already flipped the clicked toggle, so a click on the active one has just
    // switched it off; setting both turns it on again. The listeners are called even if the mode
    // stays the same.
    gridToggle.setToggleState (mode == viewModeGrid, juce::dontSendNotification);
    mapperToggle.setToggleState (mode == viewModeMapper, juce::dontSendNotification);
    viewMode = mode;
    listeners.call ([this] (Listener& l) { l.viewModeChanged (this, viewMode); });
}

void QSSampleEditorMenuBar::buttonClicked (juce::Button* button)
{
    if (button == &gridToggle)
    {
        setViewMode (viewModeGrid);
        return;
    }

    if (button == &mapperToggle)
    {
        setViewMode (viewModeMapper);
        return;
    }

    if (button != &editButton)
        return;

    const juce::Component::SafePointer<QSSampleEditorMenuBar> self (this);
    // The enabled states are fixed at this point; counts that change while the menu is open show
    // up only in the next one.
    createEditMenu().showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&editButton),
        [self] (int result)
        {
            // The screen may have gone while the menu was open.
            if (self != nullptr)
                self->listeners.call ([&] (Listener& l) { l.editMenuItemSelected (self.getComponent(), self->kind, result); });
        });
}
