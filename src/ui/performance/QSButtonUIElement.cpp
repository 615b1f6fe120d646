/*
 * Shows one of two overlaid buttons, a text or an image one, and steps it through a list of
 * states. A click only writes the next index to the node; the listener hears that change and
 * setState then updates the caption or pictures, so clicks and changes from elsewhere take the
 * same path. Components are touched on the message thread only: changes of state or visibility
 * heard on another thread are parked in two atomics until handleAsyncUpdate applies them.
 */
#include "ui/performance/QSButtonUIElement.h"

#include "core/QSIdentifiers.h"
#include "ui/QSLookAndFeel.h"
#include "ui/performance/QSElementImages.h"

QSButtonUIElement::QSButtonUIElement (juce::UndoManager* undo, QSFileManager* files, const juce::ValueTree& newNode,
                                      const bool* flag) :
    QSUIElement (flag), undoManager (undo), fileManager (files)
{
    textButton.setVisible (false);
    imageButton.setVisible (false);
    setValueTree (newNode);

    namespace id = QSIdentifiers;

    // The style comes before the images because updateImages does nothing until the style is
    // "image". For a button without states this is what puts its own pictures on it, as setState
    // then returns early.
    for (const auto* attribute :
         { &id::disabledOpacity, &id::enabled, &id::style, &id::tooltip, &id::mainImage, &id::hoverImage, &id::clickImage })
        applyAttribute (*attribute);

    for (const auto& child : node)
        if (child.hasType (id::state))
            addState (child[id::name].toString(), child[id::mainImage].toString(), child[id::hoverImage].toString(),
                      child[id::clickImage].toString());

    setState ((int) node.getProperty (id::value, 0));

    // Added without being made visible, since the style has already decided which of the two
    // shows.
    addChildComponent (textButton);
    addChildComponent (imageButton);
    textButton.addListener (this);
    imageButton.addListener (this);
}

QSButtonUIElement::~QSButtonUIElement()
{
    textButton.removeListener (this);
    imageButton.removeListener (this);
    // The listener goes first and then the update it may have queued, which must not be left
    // pending at destruction.
    node.removeListener (this);
    cancelPendingUpdate();
}

void QSButtonUIElement::setValueTree (const juce::ValueTree& newNode)
{
    followNode (newNode, *this);
}

void QSButtonUIElement::refreshFromModel()
{
    // pendingState is -1 until valueTreePropertyChanged stores an index in it, and setState
    // ignores -1, so a refresh before that changes nothing.
    setState (pendingState);
}

juce::Image QSButtonUIElement::loadImage (const juce::String& path) const
{
    return QSElementImages::load (fileManager, path);
}

void QSButtonUIElement::applyAttribute (const juce::Identifier& attribute)
{
    using namespace QSIdentifiers;

    if (attribute == enabled)
    {
        setEnabled ((bool) node.getProperty (enabled, true));
    }
    else if (attribute == disabledOpacity)
    {
        const auto opacity = (float) (double) node.getProperty (disabledOpacity, QSTextButton::defaultDisabledOpacity);
        textButton.disabledOpacity = opacity;
        imageButton.disabledOpacity = opacity;
        textButton.repaint();
        imageButton.repaint();
    }
    else if (attribute == QSIdentifiers::mainImage || attribute == QSIdentifiers::hoverImage
             || attribute == QSIdentifiers::clickImage)
    {
        // The three image attributes and style share their names with fields of this class, which
        // hide the identifiers; hence the explicit QSIdentifiers:: on them.
        const auto path = node[attribute].toString();

        // An empty path keeps the present picture, whereas a path that finds no file replaces it
        // with a null image.
        if (path.isEmpty())
            return;

        auto& target = attribute == QSIdentifiers::mainImage    ? mainImage
                       : attribute == QSIdentifiers::hoverImage ? hoverImage
                                                                : clickImage;
        target = loadImage (path);
        updateImages();
    }
    else if (attribute == QSIdentifiers::style)
    {
        // A missing style counts as "text"; an unknown word matches neither branch and leaves the
        // style as it was.
        const auto text = node.getProperty (QSIdentifiers::style, "text").toString();

        if (text.equalsIgnoreCase ("text") && style != styleText)
        {
            style = styleText;
            imageButton.setVisible (false);
            textButton.setVisible (true);
            repaint();
        }
        else if (text.equalsIgnoreCase ("image") && style != styleImage)
        {
            style = styleImage;
            imageButton.setVisible (true);
            textButton.setVisible (false);
            repaint();
        }
    }
    else if (attribute == tooltip)
    {
        textButton.setTooltip (node[tooltip].toString());
        imageButton.setTooltip (node[tooltip].toString());
    }
}

void QSButtonUIElement::addState (const juce::String& stateName, const juce::String& mainPath, const juce::String& hoverPath,
                                  const juce::String& clickPath)
{
    states.add ({ stateName, loadImage (mainPath), loadImage (hoverPath), loadImage (clickPath) });
}

void QSButtonUIElement::setState (int index)
{
    // With three states 0 to 2 pass, while -1 and 3 are ignored; with no states nothing passes and
    // `value` is not written.
    if (!juce::isPositiveAndBelow (index, states.size()))
        return;

    currentState = index;
    // This object is left out of the notification, which would otherwise call setState again from
    // within itself; other listeners still hear it.
    node.setPropertyExcludingListener (this, QSIdentifiers::value, index, undoManager);
    currentStateRecord = states.getReference (index);

    if (style == styleText)
    {
        textButton.setButtonText (currentStateRecord.name);
        resized();
    }
    else if (style == styleImage)
    {
        updateImages();
    }
}

void QSButtonUIElement::updateImages()
{
    if (style != styleImage)
        return;

    const auto& s = currentStateRecord;
    // Each picture falls back on its own, so a state that gives only a main image still uses the
    // button's hover and click images.
    const auto normal = s.normalImage.isValid() ? s.normalImage : mainImage;
    const auto over = s.overImage.isValid() ? s.overImage : hoverImage;
    const auto down = s.downImage.isValid() ? s.downImage : clickImage;

    // Where an image is missing the button draws the one before it; the overlay and opacity then
    // mark hovering and pressing.
    const auto overOverlay = over.isValid() ? juce::Colours::transparentBlack : juce::Colour (hoverOverlay);
    // With a hover picture but no click picture, pressing shows the hover picture at half opacity
    // without an overlay; with neither, the normal picture gets both half opacity and the overlay.
    const auto downOpacity = down.isValid() ? 1.0f : 0.5f;
    const auto downOverlay = !over.isValid() && !down.isValid() ? juce::Colour (hoverOverlay) : juce::Colours::transparentBlack;

    imageButton.setImages (false, true, true, normal, 1.0f, juce::Colours::transparentBlack, over, 1.0f, overOverlay, down,
                           downOpacity, downOverlay, 0.0f);
}

void QSButtonUIElement::setScale (float factor)
{
    QSUIElement::setScale (factor);
    textButton.getProperties().set (QSLookAndFeel::captionScaleProperty, scale);
    // Setting a component property does not redraw anything by itself.
    textButton.repaint();
}

void QSButtonUIElement::resized()
{
    textButton.setBounds (getLocalBounds());
    imageButton.setBounds (getLocalBounds());
}

void QSButtonUIElement::buttonClicked (juce::Button*)
{
    if (states.isEmpty() || style == styleUnset)
        return;

    // Three states run 0, 1, 2, 0. With a single state the index stays 0, and an unchanged value
    // notifies nobody. Unlike setState, this write includes the own listener, which is what makes
    // the new state show.
    const int next = currentState + 1 < states.size() ? currentState + 1 : 0;
    node.setProperty (QSIdentifiers::value, next, undoManager);
}

void QSButtonUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    using namespace QSIdentifiers;

    // A tree listener also hears changes inside child nodes, here the `state` children, and those
    // are not followed.
    if (!tree.hasType (button))
        return;

    if (property == visible)
    {
        // A removed attribute counts as its default, as for the builder.
        pendingVisible = (bool) tree.getProperty (visible, true);

        if (isOnMessageThread())
        {
            cancelPendingUpdate();
            setVisible (pendingVisible);
            return;
        }

        pendingState = currentState;
        triggerAsyncUpdate();
    }
    else if (property == enabled)
    {
        if (isOnMessageThread())
            setEnabled ((bool) tree.getProperty (enabled, true));
        else
            juce::MessageManager::callAsync (
                [safe = juce::Component::SafePointer<QSButtonUIElement> (this)]
                {
                    // The element may be deleted before this message runs, which leaves the
                    // pointer null. Otherwise the node is read again, so the value of that moment
                    // counts.
                    if (safe != nullptr)
                        safe->applyAttribute (QSIdentifiers::enabled);
                });
    }
    else if (property == value)
    {
        pendingState = (int) tree.getProperty (value, 0);
        pendingVisible = (bool) tree.getProperty (visible, true);

        if (isOnMessageThread())
        {
            cancelPendingUpdate();
            setState (pendingState);
            return;
        }

        triggerAsyncUpdate();
    }
}

void QSButtonUIElement::handleAsyncUpdate()
{
    // Several triggers can merge into one call, and the last stored values win. Each call applies
    // both values, which is why the branches that trigger it fill both first.
    setState (pendingState);
    setVisible (pendingVisible);
}
