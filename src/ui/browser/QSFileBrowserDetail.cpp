/*
 * Shows one sample library and passes a press of the load button on to the listeners.
 * showSampleLibrary stores the path and record, then derives the title, the path text and the
 * cover from them. buttonClicked later sends that stored pair, so what is loaded matches what was
 * last shown. resized places the children in one column.
 */
#include "ui/browser/QSFileBrowserDetail.h"

QSFileBrowserDetail::QSFileBrowserDetail()
{
    title.setFontHeight (25.0f);
    title.setFontStyle (QSLabel::styleBold);
    title.setJustificationType (juce::Justification::topLeft);
    title.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));

    pathLabel.setJustificationType (juce::Justification::bottomLeft);
    pathLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.5f, 0.5f, 0.5f, 0.9f));

    cover.setImagePlacement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop);

    addAndMakeVisible (title);
    addAndMakeVisible (pathLabel);
    addAndMakeVisible (loadButton);
    addAndMakeVisible (cover);
    loadButton.addListener (this);
}

QSFileBrowserDetail::~QSFileBrowserDetail()
{
    loadButton.removeListener (this);
}

void QSFileBrowserDetail::showSampleLibrary (const juce::String& libraryPath, const QSDatabaseSampleLibrary& row)
{
    path = libraryPath;
    record = row;

    const juce::File file (path);
    juce::String name = record.name;

    // A record without a name falls back to the file: a directory "Pads.qsbundle" shows as "Pads",
    // while a file "Pads.zip" keeps its extension.
    if (name.isEmpty())
        name = (file.isDirectory() && file.getFileExtension().equalsIgnoreCase (".qsbundle")) ? file.getFileNameWithoutExtension()
                                                                                              : file.getFileName();

    title.setText (name, juce::dontSendNotification);
    pathLabel.setText (path.isNotEmpty() ? "FILE PATH\n" + path : juce::String(), juce::dontSendNotification);

    juce::Image image;

    if (record.coverArtUrl.isLocalFile())
    {
        const auto coverFile = record.coverArtUrl.getLocalFile();

        if (coverFile.getFileName().isNotEmpty() && coverFile.existsAsFile())
        {
            // The key is a hash of the path, not of the image data. Only a valid image is cached
            // below, so a cover that failed to load is tried again next time.
            const auto key = coverFile.hashCode64();
            image = juce::ImageCache::getFromHashCode (key);

            if (!image.isValid())
            {
                image = juce::ImageFileFormat::loadFrom (coverFile);

                if (image.isValid())
                    juce::ImageCache::addImageToCache (image, key);
            }
        }
    }

    // Runs for an invalid image too, which clears the cover of the library shown before.
    if (image != cover.getImage())
        cover.setImage (image);
}

void QSFileBrowserDetail::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffd3d3d3));
    g.drawLine (0.0f, 0.0f, 0.0f, (float) getHeight(), 1.0f);
}

void QSFileBrowserDetail::resized()
{
    // The column's item only points to this box, so it has to live until performLayout has run.
    juce::FlexBox loadRow;
    loadRow.items.add (juce::FlexItem (loadButton).withFlex (1.0f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (title).withHeight (30.0f).withMargin ({ 0.0f, 0.0f, 10.0f, 0.0f }));
    column.items.add (juce::FlexItem (loadRow).withHeight (30.0f).withMargin ({ 0.0f, 0.0f, 10.0f, 0.0f }));
    column.items.add (juce::FlexItem (cover).withFlex (1.0f).withMinHeight (10.0f));

    // A short pane leaves the path out, and the label keeps its last bounds.
    if (getHeight() > 200)
        column.items.add (juce::FlexItem (pathLabel).withHeight (80.0f));

    const auto area = getLocalBounds().reduced (10);
    column.performLayout (
        juce::Rectangle<int> (area.getX(), area.getY(), juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight())));
}

void QSFileBrowserDetail::buttonClicked (juce::Button*)
{
    // Copies, because a listener may call showSampleLibrary during the call and so replace both
    // members while references to them are in use.
    const auto shownPath = path;
    const auto shownRecord = record;
    listeners.call ([&] (Listener& l) { l.loadButtonClicked (shownPath, shownRecord); });
}
