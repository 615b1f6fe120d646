/*
 * Runs the plugin's main screen: a header row of buttons and inputs, the preset's interface in the
 * middle, and a keyboard row below. When the instrument changes, updateLayout() moves the screen
 * onto the new state's trees, rebuilds the performance view, recolours the keys, lays everything
 * out and loads the background that paint() draws. After that, traffic runs both ways: edits of
 * the inputs go to the instrument, and property changes in the trees come back through
 * handlePropertyChange() on the message thread. The layout depends on the view's scale and the
 * tree's width, so both must be current before resized() runs.
 */
#include "ui/QSMainViewScreen.h"

#include "core/QSFileUtilities.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "dialogs/QSModalManager.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSStackBlur.h"

#include <cmath>

namespace
{
// Works as 20 x log10 with a floor of -100: a gain of 0.5 gives about -6.02, and 0.000001 would
// give -120 but returns -100. Zero and negative gains have no logarithm, so they take the floor
// directly.
double gainToDecibels (double gain)
{
    return gain > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (gain)) : -100.0;
}

/** A `volume` attribute as the VOLUME input shows it: decibel text is cut at "dB" and clamped,
    anything else is a linear gain. */
double volumeTextToDecibels (const juce::String& text)
{
    // "-6 dB" gives -6 and "30dB" is clamped to 24. The search is case-sensitive, so the unit must
    // be written exactly "dB" to count as decibels.
    if (text.contains ("dB"))
        return juce::jlimit (-100.0, 24.0, text.upToFirstOccurrenceOf ("dB", false, false).getDoubleValue());

    // A bare "0.5" is a gain and shows as about -6.02.
    return gainToDecibels (text.getDoubleValue());
}

/** The bottom rows of an image lower than the screen fade out, so that it meets the blurred copy
    below it without an edge. Images without alpha keep their rows. */
void fadeBottomRows (juce::Image& image, int rows)
{
    if (image.getFormat() != juce::Image::ARGB && image.getFormat() != juce::Image::SingleChannel)
        return;

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    for (int i = 0; i < rows; ++i)
    {
        // Counts down from the first row of the fade to the image's last row. In an image with
        // fewer rows than the fade, the first values are negative and are skipped: with 10 rows of
        // image and a fade of 30, i = 0 to 19 draw nothing.
        const int y = data.height - rows + i;

        if (y < 0)
            continue;

        // f falls from 1 in the first faded row to 1 / rows in the last. The factor is out of 256,
        // so that the shift by 8 below divides exactly: f = 1 gives 256 and leaves the row
        // unchanged, while f = 0.25 gives 64 and turns a byte of 200 into 50.
        const float f = (float) (rows - i) / (float) rows;
        const auto factor = (juce::uint32) (1 + (int) (255.0f * f));

        for (int x = 0; x < data.width; ++x)
        {
            auto* pixel = data.getPixelPointer (x, y);

            if (image.getFormat() == juce::Image::ARGB)
            {
                // JUCE keeps ARGB pixels premultiplied by their alpha, so the colour bytes must
                // shrink together with the alpha byte. Scaling alpha alone would leave colours
                // brighter than their alpha allows.
                for (int c = 0; c < 4; ++c)
                    pixel[c] = (juce::uint8) (((juce::uint32) pixel[c] * factor) >> 8);
            }
            else
            {
                pixel[0] = (juce::uint8) ((float) pixel[0] * f);
            }
        }
    }
}
} // namespace

// Registers the screen with the processor's objects and its own controls, but not yet with the ui
// and groups trees: updateLayout() attaches those, and does so again for each new instrument.
QSMainViewScreen::QSMainViewScreen (QSAudioProcessor& owner, QSAudioProcessorEditor& window, QSModalManager& modals) :
    filenameBox (owner.fileManager),
    performanceView (owner, *this),
    keyboard (owner.keyboardState, juce::KeyboardComponentBase::horizontalKeyboard),
    pitchBendStrip (owner.pitchBendModWheelState),
    modWheelStrip (owner.pitchBendModWheelState),
    meter (owner.engineStatistics),
    processor (owner),
    editor (window),
    modalManager (modals),
    sampleLoadingModal (std::make_shared<QSSampleLoadingModal> (owner, owner.fileManager.getLoadingState()))
{
    addAndMakeVisible (logoBox);
    addAndMakeVisible (filenameBox);

    setUpInput (volumeInput, "VOLUME", { -100.0, 12.0, 0.0 }, " dB");
    addAndMakeVisible (meter);

    setUpInput (tuneInput, "TUNE", { -36.0, 36.0, 0.0 }, " st");
    tuneInput.setIntegerDragSnapping();
    tuneInput.setDefeatSnapWithShift();

    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, juce::Colours::black.brighter (0.5f));
    keyboard.respondToComputerKeyboard = processor.getOnscreenKeyboardShouldRespondToComputerKeyboard();
    addAndMakeVisible (keyboard);
    keyboard.setScrollButtonsOutside (true);
    // The scroll buttons are siblings of the keyboard, not its children, so they are brought up to
    // date from here each time the keyboard lays itself out.
    keyboard.onLayout = [this]
    {
        keyboardDownButton.update();
        keyboardUpButton.update();
    };
    addAndMakeVisible (keyboardDownButton);
    addAndMakeVisible (keyboardUpButton);
    addAndMakeVisible (modWheelStrip);
    addAndMakeVisible (pitchBendStrip);

    buildOptionsMenu();

    fileButton.addListener (this);
    fileButton.setTriggeredOnMouseDown (true);
    addAndMakeVisible (fileButton);

    browseButton.addListener (this);
    addAndMakeVisible (browseButton);
    filenameBox.addButtonListener (this);

    addAndMakeVisible (performanceView);
    // Added without being made visible, unlike the other children.
    addChildComponent (audioOutputNotice);
    audioOutputNotice.setOutput (QSAudioOutputNotice::getProgramOutput (processor));

    processor.addListener (this);
    processor.fileManager.addListener (this);
    processor.onlineManager.addListener (this);
    processor.fileManager.getRecentFiles().addListener (this);
    processor.database.addListener (this);

    // Key presses reach the screen from its children; the screen itself never takes the focus.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

QSMainViewScreen::~QSMainViewScreen()
{
    // Undoes the registrations made in the constructor, setUpInput() and updateLayout(). The
    // processor and its managers are held by reference and would otherwise keep a pointer to a
    // destroyed screen. A listener added anywhere in this class needs its counterpart here.
    processor.removeListener (this);
    processor.fileManager.removeListener (this);
    processor.onlineManager.removeListener (this);
    processor.fileManager.getRecentFiles().removeListener (this);
    processor.database.removeListener (this);
    uiTree.removeListener (this);
    groupsTree.removeListener (this);
    filenameBox.removeButtonListener (this);
    browseButton.removeListener (this);
    fileButton.removeListener (this);
    volumeInput.removeListener (this);
    tuneInput.removeListener (this);
}

void QSMainViewScreen::setUpInput (QSNumericInput& input, const juce::String& label, juce::NormalisableRange<double> range,
                                   const juce::String& suffix)
{
    input.setLabelText (label);
    input.setNormalisableRange (range);
    input.setTextValueSuffix (suffix);
    input.getSlider().setNumDecimalPlacesToDisplay (2);
    input.setDoubleClickReturnValue (0.0);
    input.setFontHeight (20);
    // Registered after the range and the other settings, so that nothing set above can reach
    // numericInputValueChanged() and from there the instrument.
    input.addListener (this);
    addAndMakeVisible (input);
}

juce::ValueTree QSMainViewScreen::getGroupsTree() const
{
    // Gives an invalid tree when the state has no groups child; adding or removing a listener on
    // that is harmless.
    return processor.parameters.state.getChildWithName (QSIdentifiers::groups);
}

//==============================================================================
void QSMainViewScreen::updateLayout()
{
    // The order matters: the old view is cleared before its tree is exchanged, and the new tree
    // and view are in place before resized(), which reads the tree's width and the view's scale.
    // Call it on the message thread, as it rebuilds components.
    performanceView.clear();
    // JUCE ties listeners to the ValueTree object, not to the data it refers to. Taking the
    // listener off before the assignment keeps the exchange itself from being reported as a
    // redirected tree.
    uiTree.removeListener (this);
    uiTree = processor.parameters.state.getChildWithName (QSIdentifiers::ui);
    keyboardColourRanges.clear();
    uiTree.addListener (this);

    forceBarebonesLayout = processor.getForceBarebonesLayout();

    performanceView.rebuild();
    groupsTree.removeListener (this);
    groupsTree = getGroupsTree();
    groupsTree.addListener (this);

    volumeInput.setValue (gainToDecibels (processor.instrument.getVolume()), juce::sendNotificationAsync);
    tuneInput.setValue (processor.instrument.getGlobalTuning(), juce::sendNotificationAsync);

    updateKeyboardLayout();
    resized();
    // Follows resized(), because how many keys fit in view depends on the width and key size set
    // there.
    scrollKeyboardToSampledKeys();

    refreshBackgroundImage();
    repaint();

    auto& files = processor.fileManager;
    filenameBox.setNameButtonEnabled ((bool) files.libraryHasPresets.getValue());
    filenameBox.setLeftArrowVisible (files.hasPreviousPreset());
    filenameBox.setRightArrowVisible (files.hasNextPreset());

    // Comes after the view is rebuilt and the tree listeners are attached, so that property
    // changes it causes in those trees reach the new screen.
    processor.instrument.reapplyAllControlValues();
}

void QSMainViewScreen::updateKeyboardLayout()
{
    // Rebuilds the colour ranges from the tree, then works out one colour for each of the 128 MIDI
    // notes.
    keyboardColourRanges.clear();

    if (uiTree.isValid())
    {
        // Reading the colours can change the state: a ui tree without a keyboard child gets an
        // empty one here, through the processor's undo manager.
        auto keyboardTree = uiTree.getOrCreateChildWithName (QSIdentifiers::keyboard, &processor.undoManager);

        for (const auto& child : keyboardTree)
            if (child.hasType (QSIdentifiers::color))
                keyboardColourRanges.add (new QSKeyboardColourRange (child));
    }

    for (int note = 0; note < 128; ++note)
    {
        juce::Colour colour (QSKeyboardColourRange::noColour);

        // One colour range in the preset is enough to switch off the automatic colouring of mapped
        // keys. Keys outside the preset's ranges then keep noColour, even when they have samples.
        if (!keyboardColourRanges.isEmpty())
        {
            for (const auto* range : keyboardColourRanges)
                if (range->covers (note))
                {
                    // The first range that covers the note wins, in tree order: with 0 to 60
                    // listed before 50 to 70, note 55 takes the colour of the first.
                    colour = range->colour;
                    break;
                }
        }
        else if (processor.instrument.isKeyMapped (note))
        {
            colour = juce::Colour (mappedKeyColour);
        }

        keyboard.keyColours[(size_t) note] = colour;
    }

    keyboard.repaint();
}

void QSMainViewScreen::scrollKeyboardToSampledKeys()
{
    // -1 stands for no mapped key found yet. With notes 36 to 60 mapped the loop ends at 36 and
    // 60; with none mapped, the keyboard stays where it is.
    int lowest = -1, highest = -1;

    for (int note = 0; note < 128; ++note)
        if (processor.instrument.isKeyMapped (note))
        {
            if (lowest < 0)
                lowest = note;

            // The notes are visited in ascending order, so the last one to get here is the
            // highest.
            highest = note;
        }

    if (lowest >= 0)
        keyboard.showKeyRange (lowest, highest);
}

void QSMainViewScreen::setKeyboardRespondsToComputerKeyboard (bool shouldRespond)
{
    keyboard.respondToComputerKeyboard = shouldRespond;
}

void QSMainViewScreen::setPerformanceViewScrollPosition (juce::Point<int> position)
{
    if (position == scrollPosition)
        return;

    // paint() shifts the sharp picture by this position so that it moves with the scrolled
    // interface; the blurred copy stays still.
    scrollPosition = position;
    repaint();
}

//==============================================================================
void QSMainViewScreen::dropBackgroundImages()
{
    // Leaves backgroundDigest as it is, which is why loadBackgroundImage() also checks that an
    // image is held before it trusts a matching digest.
    loadedImage = {};
    sharpImage = {};
    blurredImage = {};
}

void QSMainViewScreen::refreshBackgroundImage()
{
    loadBackgroundImage();
    // Without the preset's picture behind them, its colours meet the editor's dark backdrop.
    performanceView.setReadableColours (!hasBackgroundImage());
}

void QSMainViewScreen::loadBackgroundImage()
{
    // Takes the picture through ever costlier steps, leaving at the first that settles the matter:
    // comparing the path, checking the file, computing its digest, decoding and blurring.
    const auto path = uiTree.isValid() ? uiTree.getProperty (QSIdentifiers::bgImage).toString() : juce::String();

    if (path == backgroundPath)
        return;

    backgroundPath = path;

    if (path.isEmpty())
    {
        dropBackgroundImages();
        return;
    }

    // Only a regular file within the size cap is read: the digest and the decoding run here, on
    // the message thread, and a preset may name a device or a huge file.
    const juce::File file (processor.fileManager.resolveAssetPath (path));

    if (file == juce::File() || !isRegularFile (file) || file.getSize() > maximumBackgroundFileSize)
    {
        dropBackgroundImages();
        return;
    }

    const juce::MD5 digest (file);

    // The same content under another path keeps the copies already made. The digest alone is not
    // enough: after picture A, then no picture, then A again, it still matches although the images
    // were dropped, so A must be loaded anew.
    if (digest == backgroundDigest && loadedImage.isValid())
        return;

    loadedImage = juce::ImageCache::getFromFile (file);
    backgroundDigest = digest;

    if (!loadedImage.isValid())
    {
        dropBackgroundImages();
        return;
    }

    // JUCE images share their pixels when assigned, and this one is also held by the image cache.
    // The blur and the fade write into pixels, so each works on a copy of its own.
    sharpImage = loadedImage.createCopy();
    blurredImage = loadedImage.createCopy();
    applyStackBlur (blurredImage);

    if (loadedImage.getHeight() < getHeight())
        fadeBottomRows (sharpImage, fadedRows);
}

void QSMainViewScreen::paint (juce::Graphics& g)
{
    if (!performanceView.isBuilt() || !uiTree.isValid() || drawingWithoutBackground)
        return;

    // Read as hexadecimal with the alpha first: "FF336699" is opaque, while "336699" has an alpha
    // of 0 and leaves nothing visible.
    const auto colourText = uiTree.getProperty (QSIdentifiers::bgColor).toString();

    if (colourText.isNotEmpty())
        g.fillAll (juce::Colour ((juce::uint32) colourText.getHexValue32()));

    const int uiWidth = performanceView.getUiWidth();
    const int uiHeight = performanceView.getUiHeight();

    if (!loadedImage.isValid() || uiWidth <= 0 || uiHeight <= 0)
        return;

    // The blurred copy covers the whole screen, keeping its proportions, and fills what the sharp
    // picture drawn over it leaves free.
    g.drawImage (blurredImage, getLocalBounds().toFloat(), juce::RectanglePlacement::fillDestination);

    const float scale = performanceView.getUiScale();
    // The picture starts at the top of the screen, not of the view, and follows the view only
    // horizontally. With the view at x = 100, a scroll of (0, 40) and an 812 x 375 interface at
    // scale 1.5, the area is 1218 x 563 at (100, -40).
    const juce::Rectangle<float> area ((float) (performanceView.getX() - scrollPosition.x), (float) -scrollPosition.y,
                                       std::ceil ((float) uiWidth * scale), std::ceil ((float) uiHeight * scale));
    g.drawImage (sharpImage, area, juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop);
}

//==============================================================================
void QSMainViewScreen::resized()
{
    // Below the minimum width the tuning input and both wheel strips are hidden and left out of
    // the rows, so the remaining items share their space.
    const bool fullWidth = getParentWidth() >= fullLayoutMinWidth;
    const auto gap = juce::FlexItem::Margin (0, 0, 0, 1);

    juce::FlexBox header;
    header.flexDirection = juce::FlexBox::Direction::row;
    header.items.add (juce::FlexItem (logoBox).withWidth ((float) logoBoxWidth));
    header.items.add (juce::FlexItem (browseButton).withMinWidth ((float) browseMinWidth).withMargin (gap));
    header.items.add (juce::FlexItem (filenameBox).withFlex (1.0f).withMinWidth ((float) nameBoxMinWidth).withMargin (gap));
    header.items.add (juce::FlexItem (volumeInput).withWidth ((float) inputWidth).withMargin (gap));
    header.items.add (juce::FlexItem (meter).withWidth ((float) meterWidth).withMargin (gap));

    tuneInput.setVisible (fullWidth);

    if (fullWidth)
        header.items.add (juce::FlexItem (tuneInput).withWidth ((float) inputWidth).withMargin (gap));

    header.items.add (juce::FlexItem (fileButton).withMinWidth ((float) fileMinWidth).withMargin (gap));

    const int uiWidth = uiTree.isValid() ? (int) uiTree.getProperty (QSIdentifiers::width, getWidth()) : getWidth();
    juce::FlexBox middle;
    middle.flexDirection = juce::FlexBox::Direction::row;

    if (performanceView.shouldUseNativeSize())
    {
        // Equal flexible spacers on both sides centre the view: 800 pixels of interface in a width
        // of 1000 leave 100 on each side.
        middle.items.add (juce::FlexItem().withFlex (1.0f));
        middle.items.add (juce::FlexItem (performanceView).withWidth ((float) uiWidth));
        middle.items.add (juce::FlexItem().withFlex (1.0f));
    }
    else
    {
        middle.items.add (juce::FlexItem (performanceView).withFlex (1.0f).withMinWidth ((float) uiWidth));
    }

    // The keyboard row grows with the preset's interface, by the view's one factor, so that the
    // interface meets the keys at every size as it does at its own.
    const float s = performanceView.getUiScale();
    keyboard.setKeyWidth (keyboardKeyWidth * s);
    keyboard.setLabelScale (s);

    juce::FlexBox keys;
    keys.flexDirection = juce::FlexBox::Direction::row;
    keys.flexWrap = juce::FlexBox::Wrap::wrap;
    keys.alignContent = juce::FlexBox::AlignContent::center;
    // Takes effect once the keyboard has reached its maximum width: the row then no longer fills
    // the screen, and the spare width is split between both ends.
    keys.justifyContent = juce::FlexBox::JustifyContent::center;
    keys.alignItems = juce::FlexBox::AlignItems::stretch;

    pitchBendStrip.setVisible (fullWidth);
    modWheelStrip.setVisible (fullWidth);

    if (fullWidth)
    {
        // Uses the key width set above, so that call must stay ahead of this one.
        const float stripWidth = juce::jmax (keyboard.getKeyWidth(), 20.0f * s);

        for (auto* strip : { (juce::Component*) &pitchBendStrip, (juce::Component*) &modWheelStrip })
            keys.items.add (juce::FlexItem (*strip)
                                .withWidth (stripWidth)
                                .withMinHeight (keyboardRowHeight * s)
                                .withMargin ({ 0, 5.0f * s, 0, 0 }));
    }

    const float scrollWidth = keyboardScrollButtonWidth * s;
    keys.items.add (juce::FlexItem (keyboardDownButton).withWidth (scrollWidth).withMinHeight (keyboardRowHeight * s));
    keys.items.add (juce::FlexItem (keyboard)
                        .withFlex (1.0f)
                        .withMinWidth (300.0f)
                        .withMaxWidth (keyboardMaxWidth * s)
                        .withMinHeight (keyboardRowHeight * s));
    keys.items.add (juce::FlexItem (keyboardUpButton).withWidth (scrollWidth).withMinHeight (keyboardRowHeight * s));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (header).withHeight ((float) headerHeight));
    column.items.add (juce::FlexItem (middle).withFlex (1.0f));
    column.items.add (juce::FlexItem (keys)
                          .withMinHeight (keyboardRowHeight * s)
                          .withMargin ({ 0, keyboardRowMargin * s, keyboardRowMargin * s, keyboardRowMargin * s }));
    // The items point to the nested boxes instead of copying them, so header, middle and keys must
    // still exist here. This one call positions the components of all three rows.
    column.performLayout (getLocalBounds().toFloat());

    // Lies over the top of the middle row instead of being an item of the column, so showing it
    // moves nothing. It is raised without taking keyboard focus.
    audioOutputNotice.setBounds (0, headerHeight, getWidth(), QSAudioOutputNotice::height);
    audioOutputNotice.toFront (false);
}

//==============================================================================
void QSMainViewScreen::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A listener on a tree also hears changes in its descendants, so the properties of other node
    // types under ui and groups arrive here too and are dropped early.
    if (!tree.hasType (QSIdentifiers::groups) && !tree.hasType (QSIdentifiers::color) && !tree.hasType (QSIdentifiers::ui))
        return;

    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        handlePropertyChange (tree, property);
        return;
    }

    // The screen may be deleted before the queued call runs, hence the weak reference. The copied
    // tree refers to the same data, so the handler shows the value as it is by then, not as it was
    // when the change was reported.
    juce::MessageManager::callAsync (
        [safe = juce::WeakReference<QSMainViewScreen> (this), tree, property]
        {
            if (safe != nullptr)
                safe->handlePropertyChange (tree, property);
        });
}

void QSMainViewScreen::handlePropertyChange (const juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree.hasType (QSIdentifiers::ui) && property == QSIdentifiers::bgImage)
    {
        refreshBackgroundImage();
        repaint();
    }
    else if (property == QSIdentifiers::volume)
    {
        // Set without notification, so that a value coming from the state is not sent back to the
        // instrument by numericInputValueChanged().
        volumeInput.setValue (volumeTextToDecibels (tree.getProperty (property).toString()), juce::dontSendNotification);
    }
    else if (property == QSIdentifiers::globalTuning)
    {
        tuneInput.setValue ((double) tree.getProperty (property), juce::dontSendNotification);
    }
    else if (property == QSIdentifiers::color || property == QSIdentifiers::enabled)
    {
        updateKeyboardLayout();
    }
}

void QSMainViewScreen::numericInputValueChanged (QSNumericInput* input, double value)
{
    // The inverse of gainToDecibels(): -6 gives a gain of about 0.501. The bottom of the range is
    // made true silence, where the formula would still give 0.00001.
    if (input == &volumeInput)
        processor.instrument.setGlobalVolume (value <= -100.0 ? 0.0f : (float) std::pow (10.0, value * 0.05), true);
    else if (input == &tuneInput)
        processor.instrument.setGlobalTuning ((float) value, true);
}

//==============================================================================
void QSMainViewScreen::instrumentChanged()
{
    updateLayout();
    buildOptionsMenu();
}

void QSMainViewScreen::sampleLibraryLoadingBegins (const juce::String& path)
{
    qsLogInfo ("sampleLibraryLoadingBegins calls showModal on the QSSampleLoadingModal");
    modalManager.showModal (sampleLoadingModal, sampleLoadingWidth, sampleLoadingHeight, true);
    sampleLoadingModal->sampleLibraryLoadingBegins (path);
    sampleLoadingModal->drainLogMessages();
}

void QSMainViewScreen::showSampleLoadingModal (bool reset)
{
    // Without reset the window returns with the contents it already has; the same modal object
    // serves the screen for its whole life.
    modalManager.showModal (sampleLoadingModal, sampleLoadingWidth, sampleLoadingHeight, true);

    if (!reset)
        return;

    sampleLoadingModal->showAgain();
    sampleLoadingModal->drainLogMessages();
}

void QSMainViewScreen::lowMemoryWarningReceived()
{
    modalManager.showMessage (lowMemoryMessage);
}

//==============================================================================
bool QSMainViewScreen::keyPressed (const juce::KeyPress& key)
{
    const auto ctrl = juce::ModifierKeys::ctrlModifier;

    // Modifiers must match exactly, so Shift+F5 is not a reload and goes on to the keyboard. The
    // text character 0 in the Ctrl shortcuts matches whatever character the key event carries.
    if (key == juce::KeyPress (juce::KeyPress::F5Key))
        processor.fileManager.reloadCurrentPreset();
    else if (key == juce::KeyPress ('o', ctrl, 0) || key == juce::KeyPress ('O', ctrl, 0))
        editor.chooseFileToOpen();
    else if (key == juce::KeyPress ('s', ctrl, 0) || key == juce::KeyPress ('S', ctrl, 0))
        editor.choosePresetToSave();
    else if (key == juce::KeyPress (juce::KeyPress::F11Key))
        editor.showPresetXml();
    else if (key == juce::KeyPress (juce::KeyPress::F12Key))
        editor.togglePresetEditor();
    else
        return keyboard.keyPressed (key);

    return true;
}

bool QSMainViewScreen::keyStateChanged (bool isKeyDown)
{
    // JUCE's keyboard component starts and ends the notes played on computer keys from this
    // callback, since keyPressed() does not report releases.
    return keyboard.keyStateChanged (isKeyDown);
}

void QSMainViewScreen::buttonClicked (juce::Button* clicked)
{
    auto& files = processor.fileManager;
    // The screen's own two buttons are told apart by address, those inside the filename box by
    // name. The name constants must therefore stay distinct.
    const auto name = clicked->getName();

    if (clicked == &fileButton)
    {
        showOptionsMenu();
    }
    else if (clicked == &browseButton)
    {
        editor.showView (2, false);
    }
    else if (name == QSFilenameBox::leftArrowName)
    {
        files.loadPreviousPreset();
    }
    else if (name == QSFilenameBox::rightArrowName)
    {
        files.loadNextPreset();
    }
    else if (name == QSFilenameBox::nameButtonName)
    {
        showLibraryPresetMenu();
    }
}

void QSMainViewScreen::showLibraryPresetMenu()
{
    auto& files = processor.fileManager;

    if (!(bool) files.libraryHasPresets.getValue())
        return;

    juce::PopupMenu menu;
    const auto& presets = files.getLibraryPresetList();

    for (int i = 0; i < presets.size(); ++i)
    {
        const bool current = presets.getReference (i) == files.getCurrentPresetUrl();
        // Ids start at 1 because JUCE reports 0 for a menu closed without a choice: the third
        // preset, index 2, gets id 3 and is loaded as 3 - 1. The current preset is ticked and
        // disabled, so it cannot be chosen again here.
        menu.addItem (i + 1, presets.getReference (i).getLocalFile().getFileNameWithoutExtension(), !current, current);
    }

    auto& nameButton = filenameBox.nameButton;
    nameButton.setColour (juce::PopupMenu::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 0xcc));
    // Returns at once; the choice arrives later, when the editor may already be closed, so the
    // callback holds only a weak reference to the screen.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&nameButton).withMinimumWidth (nameButton.getWidth()),
                        [safe = juce::WeakReference<QSMainViewScreen> (this)] (int chosen)
                        {
                            if (safe != nullptr && chosen > 0)
                                safe->processor.fileManager.loadLibraryPreset (chosen - 1);
                        });
}
