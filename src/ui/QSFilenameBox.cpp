/*
 * Shows four shared values of the file manager as a name, an enabled state and a star, between two
 * optional arrows. A change of a value reaches valueChanged, which updates the name button, while
 * a star click only calls the file manager. Arrow and name clicks go to listeners that the owner
 * registers.
 */
#include "ui/QSFilenameBox.h"

#include "library/QSFileManager.h"

#include <BinaryData.h>

namespace
{
void setArrowImage (juce::ImageButton& button, const void* data, int size)
{
    const auto image = juce::ImageCache::getFromMemory (data, size);
    // One picture serves all three states by opacity: 1.0 at rest, 0.8 under the mouse, 0.3
    // pressed. The final 0.0 makes the whole button clickable, transparent pixels included.
    button.setImages (false, true, true, image, 1.0f, {}, image, 0.8f, {}, image, 0.3f, {}, 0.0f);
}
} // namespace

QSFilenameBox::QSFilenameBox (QSFileManager& manager) : fileManager (manager)
{
    // Shared with the library manager's values, so that their changes reach this box.
    presetName.referTo (fileManager.presetName);
    presetsAvailable.referTo (fileManager.libraryHasPresets);
    favourite.referTo (fileManager.favourite);
    presetLoaded.referTo (fileManager.getLoadingState().presetLoaded);

    nameButton.setName (nameButtonName);
    nameButton.setButtonText (presetName.toString());
    // Starts disabled whatever presetsAvailable holds; a later change of that value or
    // setNameButtonEnabled turns it on.
    nameButton.setEnabled (false);
    // The cast picks the overload for star clicks, as this button also takes plain button
    // listeners.
    nameButton.addListener (static_cast<QSFilenameBoxTextButton::Listener*> (this));
    addAndMakeVisible (nameButton);

    setArrowImage (leftArrowButton, BinaryData::left_arrow_png, BinaryData::left_arrow_pngSize);
    setArrowImage (rightArrowButton, BinaryData::right_arrow_png, BinaryData::right_arrow_pngSize);
    addChildComponent (leftArrowButton);
    addChildComponent (rightArrowButton);

    for (auto* value : { &presetName, &presetsAvailable, &favourite, &presetLoaded })
        value->addListener (this);

    // Listeners hear only of later changes, so the present values are applied by hand.
    nameButton.setFavourite ((bool) favourite.getValue());
    nameButton.setStarVisible ((bool) presetLoaded.getValue());
}

QSFilenameBox::~QSFilenameBox()
{
    for (auto* value : { &presetName, &presetsAvailable, &favourite, &presetLoaded })
        value->removeListener (this);

    nameButton.removeListener (static_cast<QSFilenameBoxTextButton::Listener*> (this));
}

void QSFilenameBox::setLeftArrowVisible (bool shouldShow)
{
    if (showLeftArrow == shouldShow)
        return;

    showLeftArrow = shouldShow;
    leftArrowButton.setVisible (shouldShow);
    // Showing a child does not lay out its parent again, and the name's width depends on this
    // flag.
    resized();
}

void QSFilenameBox::setRightArrowVisible (bool shouldShow)
{
    if (showRightArrow == shouldShow)
        return;

    showRightArrow = shouldShow;
    rightArrowButton.setVisible (shouldShow);
    resized();
}

void QSFilenameBox::setNameButtonEnabled (bool shouldEnable)
{
    // Holds only until presetsAvailable next changes, since valueChanged then sets the state
    // again.
    nameButton.setEnabled (shouldEnable);
}

void QSFilenameBox::addButtonListener (juce::Button::Listener* listener)
{
    leftArrowButton.addListener (listener);
    rightArrowButton.addListener (listener);
    nameButton.addListener (listener);
}

void QSFilenameBox::removeButtonListener (juce::Button::Listener* listener)
{
    leftArrowButton.removeListener (listener);
    rightArrowButton.removeListener (listener);
    nameButton.removeListener (listener);
}

void QSFilenameBox::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x8c000000));
}

void QSFilenameBox::resized()
{
    auto arrowColumn = [] (juce::FlexBox& column, juce::Component& arrow)
    {
        column.flexDirection = juce::FlexBox::Direction::column;
        column.justifyContent = juce::FlexBox::JustifyContent::center;
        column.items.add (juce::FlexItem (arrow).withHeight (15.0f));
    };

    // The flex items refer to these boxes, so both must live until performLayout.
    juce::FlexBox left, right;
    arrowColumn (left, leftArrowButton);
    arrowColumn (right, rightArrowButton);

    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    // A shown arrow takes 30 pixels, 20 plus its outer margin of 10, and a hidden one still leaves
    // 20. In a box 300 wide the name gets 240 with both arrows and 260 with none.
    row.items.add (showLeftArrow ? juce::FlexItem (left).withWidth (20.0f).withMargin ({ 0, 0, 0, 10 })
                                 : juce::FlexItem().withWidth (20.0f));
    row.items.add (juce::FlexItem (nameButton).withFlex (1.0f));
    row.items.add (showRightArrow ? juce::FlexItem (right).withWidth (20.0f).withMargin ({ 0, 10, 0, 0 })
                                  : juce::FlexItem().withWidth (20.0f));
    // The flex box truncates its results to whole pixels.
    row.performLayout (getLocalBounds().toFloat());
}

void QSFilenameBox::valueChanged (juce::Value& value)
{
    // JUCE passes listeners a copy of the Value, so sources are compared and not addresses.
    if (value.refersToSameSourceAs (presetName))
        nameButton.setButtonText (presetName.toString());
    else if (value.refersToSameSourceAs (presetsAvailable))
        nameButton.setEnabled ((bool) presetsAvailable.getValue());
    else if (value.refersToSameSourceAs (favourite))
        nameButton.setFavourite ((bool) favourite.getValue());
    else if (value.refersToSameSourceAs (presetLoaded))
        nameButton.setStarVisible ((bool) presetLoaded.getValue());
}

void QSFilenameBox::starClicked()
{
    // The star is not changed here; it follows once favourite changes.
    fileManager.toggleCurrentPresetFavorite();
}
