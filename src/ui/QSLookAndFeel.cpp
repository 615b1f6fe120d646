/*
 * Draws the program's buttons, menus, combo boxes, sliders, tooltips, tabs, file rows and title
 * bars, mostly flat and in the font holder's faces. getSharedInstance hands out one shared look
 * and feel, makes it JUCE's default and undoes that when the last user lets go. Button and combo
 * box captions take their height from captionHeightFor, which a component's captionScaleProperty
 * can raise. Keyboard focus on buttons and text editors is shown by drawFocusRing, and disabled
 * buttons fade by disabledOpacityFor.
 */
#include "ui/QSLookAndFeel.h"

#include "ui/QSFontHolder.h"
#include "ui/QSImageButton.h"
#include "ui/QSSlider.h"
#include "ui/QSTextButton.h"
#include "ui/QSWebLinkButton.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
// The lock covers the whole step from looking at current to storing a new instance, so two
// simultaneous first callers cannot both create one. The pointer is weak so that the record itself
// does not keep the look and feel alive.
struct SharedRecord
{
    juce::SpinLock lock;
    std::weak_ptr<QSLookAndFeel> current;
};

// A static inside the function is built on the first call, whatever the order in which other
// statics are initialised, and C++ makes that construction thread-safe.
SharedRecord& sharedRecord()
{
    static SharedRecord record;
    return record;
}

// Works on a copy, so setting the height leaves the holder's shared font untouched. With no holder
// the result is JUCE's default font at the wanted height. The lower limit of 0.1 keeps the height
// positive for a component that has no size yet.
juce::Font holderFont (bool bold, float height)
{
    juce::Font font;

    if (auto* holder = QSFontHolder::getInstance())
        font = bold ? holder->boldFont : holder->regularFont;

    font.setHeight (juce::jlimit (0.1f, 10000.0f, height));
    return font;
}

// A menu attached to a component takes the colours set on that component, or those of its look and
// feel; a menu without a target uses the ones given here.
juce::Colour menuColour (const juce::PopupMenu::Options& options, juce::LookAndFeel& own, int colourId)
{
    if (auto* target = options.getTargetComponent())
        return target->findColour (colourId);

    return own.findColour (colourId);
}
} // namespace

// The dark scheme fills in the platform's colours first, in the base constructor; the calls below
// then replace some of them, so ids not named here keep the scheme's value.
QSLookAndFeel::QSLookAndFeel() : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
    const juce::Colour base (baseColour);

    setColour (juce::TextButton::buttonColourId, base);
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour::fromFloatRGBA (0.89f, 0.89f, 0.89f, 1.0f));
    setColour (juce::TooltipWindow::outlineColourId, juce::Colour::fromFloatRGBA (0.7f, 0.7f, 0.7f, 1.0f));
    // Fully transparent: drawRotarySlider still fills the thumb's circle, but it shows only on a
    // slider that sets a thumb colour of its own.
    setColour (juce::Slider::thumbColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour::fromFloatRGBA (0.5f, 0.5f, 0.5f, 1.0f));
    setColour (juce::ComboBox::backgroundColourId, base);
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::KeyboardComponentBase::upDownButtonBackgroundColourId,
               juce::Colour::fromFloatRGBA (0.85f, 0.85f, 0.85f, 1.0f));
    // Both menu colours are derived from the base colour, so changing that constant moves the
    // menus along with the buttons and combo boxes.
    setColour (juce::PopupMenu::backgroundColourId, base.darker (0.4f));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, base.brighter (0.4f));
    setColour (juce::ListBox::backgroundColourId, juce::Colour (listColour));

    // JUCE's own windows paint these; the program's screens and dialogs paint their own.
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (windowColour));
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (windowColour));
    setColour (juce::FileBrowserComponent::currentPathBoxBackgroundColourId, base);
    setColour (juce::FileBrowserComponent::filenameBoxBackgroundColourId, base);
    // The platform scheme's chosen row is a near-black barely apart from the list.
    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, juce::Colour (chosenRowColour));
    setColour (juce::DirectoryContentsDisplayComponent::highlightedTextColourId, juce::Colour (chosenRowTextColour));

    // Holding the faces here saves getTypefaceForFont a trip to the holder on each lookup, and the
    // references keep them alive. Without a holder both stay null and lookups go to the platform.
    if (auto* holder = QSFontHolder::getInstance())
    {
        regularFace = holder->regularTypeface;
        boldFace = holder->boldTypeface;
    }
}

QSLookAndFeel::~QSLookAndFeel() = default;

// The caller has to keep the returned pointer for as long as it wants this look and feel: the
// record holds no share of its own, so dropping the last pointer deletes the object and clears
// JUCE's default.
std::shared_ptr<QSLookAndFeel> QSLookAndFeel::getSharedInstance()
{
    auto& record = sharedRecord();
    const juce::SpinLock::ScopedLockType lock (record.lock);

    // Turning the weak pointer into an owning one is a single step, so the instance cannot expire
    // between the test and the return.
    if (auto existing = record.current.lock())
        return existing;

    auto* created = new QSLookAndFeel();
    // Components that have no look and feel set on themselves or a parent now draw with this one.
    juce::LookAndFeel::setDefaultLookAndFeel (created);
    // Faces looked up for the default font before now were the system's.
    juce::Typeface::clearTypefaceCache();

    // The custom deleter ties the default look and feel to the object's lifetime, so no user has
    // to remember to reset it before letting go.
    std::shared_ptr<QSLookAndFeel> shared (created,
                                           [] (QSLookAndFeel* lf)
                                           {
                                               // The default must not point at a deleted look and feel.
                                               juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
                                               // The cache may still hold faces this object
                                               // supplied; emptying it makes later lookups ask
                                               // whichever look and feel is the default then.
                                               juce::Typeface::clearTypefaceCache();
                                               delete lf;
                                           });
    record.current = shared;
    return shared;
}

// The caption takes 0.6 of the component's height up to maxButtonFontHeight: a height of 20 asks
// for 12 before the cap.
float QSLookAndFeel::captionHeightFor (int componentHeight)
{
    return juce::jmin (0.6f * (float) componentHeight, maxButtonFontHeight);
}

// The scale raises the cap but not the share of 0.6. At a scale of 2 a component 20 high still
// asks for 12, while a tall one may go up to twice maxButtonFontHeight.
float QSLookAndFeel::captionHeightFor (const juce::Component& component, int componentHeight)
{
    return juce::jmin (0.6f * (float) componentHeight, maxButtonFontHeight * captionScaleOf (component));
}

float QSLookAndFeel::captionScaleOf (const juce::Component& component)
{
    return juce::jmax (1.0f, (float) (double) component.getProperties().getWithDefault (captionScaleProperty, 1.0));
}

// Two lines side by side, the outer in the given colour and the inner, one pixel wide, in a colour
// contrasting with it, so at least one stands out on a light or a dark fill. Both are made opaque
// and lie inside the area, where the component's clipping cannot cut them off.
void QSLookAndFeel::drawFocusRing (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour)
{
    const auto opaque = colour.withAlpha (1.0f);
    g.setColour (opaque);
    g.drawRect (area, focusRingThickness);
    g.setColour (opaque.contrasting (1.0f));
    g.drawRect (area.reduced (focusRingThickness), 1);
}

namespace
{
/** The colour a button's text is drawn in, which its fill is chosen to carry. */
juce::Colour buttonTextColour (const juce::Button& button)
{
    // The text button ids serve for other kinds of button too: findColour falls back to the look
    // and feel where the button sets no such colour.
    return button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
}
} // namespace

// An enabled button is always 1. A disabled QSTextButton or QSImageButton brings its own value;
// other types get the caller's fallback, which is 0.5 for backgrounds and captions and 0.3 for
// images.
float QSLookAndFeel::disabledOpacityFor (const juce::Button& button, float otherwise)
{
    if (button.isEnabled())
        return 1.0f;

    if (auto* text = dynamic_cast<const QSTextButton*> (&button))
        return text->disabledOpacity;

    if (auto* image = dynamic_cast<const QSImageButton*> (&button))
        return image->disabledOpacity;

    return otherwise;
}

// Blends the base colour over the window colour into one fill. TitleBarButton passes the same
// colour to drawButtonBackground, so the buttons start from the colour of the bar behind them.
juce::Colour QSLookAndFeel::titleBarColour()
{
    return juce::Colour (windowColour).overlaidWith (juce::Colour (baseColour));
}

juce::Typeface::Ptr QSLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Text that is given no font of the program's (JUCE's own windows, menus, labels, toggles,
    // file lists) is set in the program's Work Sans rather than the system's sans-serif face.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        if (auto face = font.isBold() ? boldFace : regularFace)
            return face;

    // Reached for fonts that name a face of their own, and for the default name when the wanted
    // face is null.
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

// The fill comes from the caller and is changed in a fixed order: saturation, alpha for a disabled
// button, then contrast for hover or press. It is a plain rectangle over the whole button, and the
// focus ring goes on last so that the fill cannot cover it.
void QSLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto factor = disabledOpacityFor (button, 0.5f);
    // Focus held by a child component counts here, whereas the ring below needs the button itself
    // to have the focus.
    const auto saturation = button.hasKeyboardFocus (true) ? 1.3f : 0.9f;

    auto colour = backgroundColour.withMultipliedSaturation (saturation).withMultipliedAlpha (factor);

    // Press is tested first because a pressed button is usually hovered as well; the stronger
    // contrast of 0.2 must win over 0.05.
    if (shouldDrawButtonAsDown)
        colour = colour.contrasting (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.contrasting (0.05f);

    g.setColour (colour);
    g.fillRect (0, 0, button.getWidth(), button.getHeight());

    // A change of saturation does not show on the translucent black: keyboard focus needs a ring.
    if (button.hasKeyboardFocus (false))
        drawFocusRing (g, button.getLocalBounds(), buttonTextColour (button));
}

// drawButtonText takes its font from here too, so a width measured with this font matches what is
// drawn.
juce::Font QSLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    const auto h = captionHeightFor (button, buttonHeight);

    // A link is set in the regular face and underlined; the other text buttons get the bold face.
    if (dynamic_cast<QSWebLinkButton*> (&button) != nullptr)
    {
        auto font = holderFont (false, h);
        font.setUnderline (true);
        return font;
    }

    return holderFont (true, h);
}

void QSLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);

    const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
    g.setColour (button.findColour (colourId).withMultipliedAlpha (disabledOpacityFor (button, 0.5f)));

    // A button of 100 by 30 with a font of 15 has yIndent 4, cornerSize 15 and fontHeight 9. Each
    // side indents by min (9, 2 + 15 / 2) = 9, which leaves 82 for the text. A side joined to a
    // neighbouring button needs less: 2 + 15 / 4 = 5 in whole numbers.
    const int yIndent = juce::jmin (4, juce::roundToInt ((float) button.getHeight() * 0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // On a very narrow button the indents can use up the width, and then no caption is drawn.
    // Otherwise the text may wrap to two lines.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                          juce::Justification::centred, 2);
}

void QSLookAndFeel::drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW, int imageH,
                                     const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button)
{
    // Multiplied rather than replaced, so an opacity the button already asks for is kept in
    // proportion.
    if (!button.isEnabled())
        imageOpacity *= disabledOpacityFor (button, 0.3f);

    // The platform places and tints the image; the ring follows so that it lies on top of the
    // picture.
    juce::LookAndFeel_V2::drawImageButton (g, image, imageX, imageY, imageW, imageH, overlayColour, imageOpacity, button);

    if (button.hasKeyboardFocus (false))
        drawFocusRing (g, button.getLocalBounds(), buttonTextColour (button));
}

void QSLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                                      bool shouldDrawButtonAsDown)
{
    // Tick box and text are the platform's; the ring has to come after them to stay visible.
    juce::LookAndFeel_V4::drawToggleButton (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    // Its text colour is the one that reads on what lies behind the checkbox.
    if (button.hasKeyboardFocus (false))
        drawFocusRing (g, button.getLocalBounds(), button.findColour (juce::ToggleButton::textColourId));
}

// Editors that are disabled, read-only, without focus or placed directly in an alert window go to
// the platform's outline. The others get the focus ring instead of that outline, not in addition
// to it.
void QSLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The platform draws focus as a thicker line of the outline's own colour, which hardly shows.
    if (editor.isEnabled() && !editor.isReadOnly() && editor.hasKeyboardFocus (true)
        && dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) == nullptr)
    {
        drawFocusRing (g, { width, height }, editor.findColour (juce::TextEditor::textColourId));
        return;
    }

    juce::LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
}

void QSLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                        const juce::PopupMenu::Options& options)
{
    // A menu is a window of its own: what shows through a translucent colour is the window
    // system's choice (mid grey without a compositor, any desktop with one), and the menu's
    // white text must not depend on it. The colour is laid over black instead.
    g.fillAll (juce::Colours::black.overlaidWith (menuColour (options, *this, juce::PopupMenu::backgroundColourId)));
    // The border is the menu text colour at an alpha of 0x99, which is 153 / 255 = 0.6.
    g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x99));
    g.drawRect (0, 0, width, height, 1);
}

// Colours are settled first, then the row is used up from its edges inwards: icon or tick from the
// left, submenu arrow from the right, text in what remains. Each removeFrom call shrinks r, so the
// order of these steps decides where the text ends up.
void QSLookAndFeel::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                                  const juce::PopupMenu::Item& item, const juce::PopupMenu::Options& options)
{
    // A default-constructed colour means that the item names none.
    auto textColour = item.colour != juce::Colour() ? item.colour : findColour (juce::PopupMenu::textColourId);
    auto highlightBackground = findColour (juce::PopupMenu::highlightedBackgroundColourId);
    auto highlightedText = findColour (juce::PopupMenu::highlightedTextColourId);

    if (auto* target = options.getTargetComponent())
    {
        textColour = target->findColour (juce::PopupMenu::textColourId);
        highlightBackground = target->findColour (juce::PopupMenu::highlightedBackgroundColourId);
        highlightedText = target->findColour (juce::PopupMenu::highlightedTextColourId);
    }

    if (item.isSeparator)
    {
        auto r = area.reduced (5, 0);
        // Centres the one pixel line: in a row 9 high it removes round (4.5 - 0.5) = 4 pixels,
        // leaving 4 below the line.
        r.removeFromTop (juce::roundToInt ((float) r.getHeight() * 0.5f - 0.5f));
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4c));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    auto r = area.reduced (1);
    juce::Colour colour;

    // Tested before the highlight, so a disabled item under the mouse gets no highlighted
    // background.
    if (!item.isEnabled)
    {
        colour = textColour.withMultipliedAlpha (0.5f);
    }
    else if (isHighlighted)
    {
        g.setColour (highlightBackground);
        g.fillRect (r);
        colour = highlightedText;
    }
    else
    {
        colour = textColour;
    }

    g.setColour (colour);
    // The side padding is a twentieth of the width, at most 5: 3 in a menu 60 wide, 5 from 100
    // upwards.
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = getPopupMenuFontFor (options);
    // The same factor of 1.3 between row and font as in getIdealPopupMenuItemSizeWithOptions. A
    // row 28 high leaves r at 26, so the font may be 20 at most.
    const auto maxFontHeight = (float) r.getHeight() / 1.3f;

    if (font.getHeight() > maxFontHeight)
        font.setHeight (juce::jlimit (0.1f, 10000.0f, maxFontHeight));

    g.setFont (font);

    // This column is taken off even when the item has neither icon nor tick, so ticked and plain
    // items start their text at the same place.
    auto iconArea = r.removeFromLeft (juce::jmin (r.getWidth(), juce::roundToInt (maxFontHeight))).toFloat();

    // An icon takes precedence: a ticked item that has one shows the icon and no tick. Its text
    // also moves a further half of maxFontHeight to the right.
    if (auto* icon = item.image.get())
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));
    }
    else if (item.isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0).toFloat(), true));
    }

    // An item with an id of its own gets an arrow only if its submenu has entries; with id 0 the
    // arrow shows even for an empty submenu.
    const bool hasSubMenu = item.subMenu != nullptr && (item.itemID == 0 || item.subMenu->getNumItems() > 0);

    if (hasSubMenu)
    {
        // Sized from the menu font before it was shrunk to fit the row. Taking the arrow's width
        // off r here keeps the text from running under it.
        const auto arrowH = 0.6f * getPopupMenuFontFor (options).getAscent();
        const auto x = (float) r.removeFromRight ((int) arrowH).getX();
        const auto halfH = (float) r.getCentreY();

        juce::Path path;
        path.startNewSubPath (x, halfH - arrowH * 0.5f);
        path.lineTo (x + arrowH * 0.6f, halfH);
        path.lineTo (x, halfH + arrowH * 0.5f);
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (item.text, r, juce::Justification::centredLeft, 1);

    if (item.shortcutKeyDescription.isNotEmpty())
    {
        // The shortcut is set at three quarters of the item's font, 12 for a font of 16, slightly
        // condensed, and right-aligned in the same rectangle as the text.
        auto shortcutFont = font;
        shortcutFont.setHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (item.shortcutKeyDescription, r, juce::Justification::centredRight, true);
    }
}

juce::Component* QSLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    return juce::LookAndFeel_V4::getParentComponentForMenuOptions (options);
}

// Both the measuring and the drawing of items start from this font, so a menu opened for a
// component with a caption scale of 2 gets double-height text and rows sized to suit.
juce::Font QSLookAndFeel::getPopupMenuFontFor (const juce::PopupMenu::Options& options)
{
    auto font = getPopupMenuFont();

    if (auto* target = options.getTargetComponent())
        font.setHeight (font.getHeight() * captionScaleOf (*target));

    return font;
}

void QSLookAndFeel::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                          int& idealWidth, int& idealHeight,
                                                          const juce::PopupMenu::Options& options)
{
    if (isSeparator)
    {
        juce::LookAndFeel_V4::getIdealPopupMenuItemSize (text, true, standardMenuItemHeight, idealWidth, idealHeight);
        return;
    }

    // The same measure as the platform's, with the font the item is drawn in.
    auto font = getPopupMenuFontFor (options);

    // With a standard height of 26 the font may be 26 / 1.3 = 20 at most.
    if (standardMenuItemHeight > 0 && font.getHeight() > (float) standardMenuItemHeight / 1.3f)
        font.setHeight ((float) standardMenuItemHeight / 1.3f);

    // Without a standard height the row follows the font: a font of 20 gives a row of 26. The
    // width adds two row heights to the text, room for the tick or icon on one side and the arrow
    // on the other.
    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : juce::roundToInt (font.getHeight() * 1.3f);
    idealWidth = font.getStringWidth (text) + idealHeight * 2;
}

// The left edge of the chevron's zone. Right-aligned text puts it at the left of the box, other
// text at the right: for a width of 100 it starts at 78 at scale 1 and at 56 at scale 2.
int QSLookAndFeel::comboArrowZoneX (const juce::ComboBox& box, int width)
{
    // The chevron grows with the box's captions on a scaled screen.
    const auto s = captionScaleOf (box);
    return box.getJustificationType().testFlags (juce::Justification::right) ? juce::roundToInt (5.0f * s)
                                                                             : width - juce::roundToInt (22.0f * s);
}

// The button rectangle and pressed state passed in are ignored; the chevron's place comes from
// comboArrowZoneX, and no outline is drawn.
void QSLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRect (0, 0, width, height);

    const auto s = captionScaleOf (box);
    const auto x0 = (float) comboArrowZoneX (box, width);
    const auto cy = (float) (height / 2);

    juce::Path chevron;
    // The strokes span 8 by 4 units times the scale, with the height centred on cy. A zone
    // starting at 78 at scale 1 has the chevron from 81 to 89.
    chevron.startNewSubPath (x0 + 3.0f * s, cy - 2.0f * s);
    chevron.lineTo (x0 + 7.0f * s, cy + 2.0f * s);
    chevron.lineTo (x0 + 11.0f * s, cy - 2.0f * s);

    // withAlpha replaces whatever alpha the arrow colour had, so enabled and disabled boxes show
    // 0.9 and 0.2 for any colour.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (chevron, juce::PathStrokeType (2.0f * s));
}

// positionComboBoxText and drawComboBoxTextWhenNothingSelected build the same font; a change to
// one belongs in all three, or the text changes size when an item is chosen.
juce::Font QSLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return holderFont (true, captionHeightFor (box, box.getHeight()));
}

void QSLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label spans the chevron's zone as well, whichever side it is on.
    label.setBounds (1, 1, box.getWidth() - 1, box.getHeight() - 2);
    label.setFont (holderFont (true, captionHeightFor (box, box.getHeight())));
}

void QSLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    g.setColour (findColour (juce::ComboBox::textColourId));

    const auto font = holderFont (true, captionHeightFor (box, box.getHeight()));
    g.setFont (font);

    // The label's own text area, without its border, so the placeholder sits where a chosen item's
    // text will.
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    // The number of lines is what fits the height, at least one: an area 40 high with a font of 15
    // takes two.
    g.drawFittedText (box.getTextWhenNothingSelected(), area, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
}

void QSLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                      float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // A disabled slider draws as the platform's does, at half its alpha.
    if (!slider.isEnabled())
        g.beginTransparencyLayer (0.5f);

    // The layer opened above has to be closed after this call, which is why both steps hang on the
    // same isEnabled test.
    juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);

    if (!slider.isEnabled())
        g.endTransparencyLayer();
}

// An area of 100 by 100 at scale 1 has an inset of 10, bounds of 80 by 80 and a radius of 40; the
// line is min (20, 8) = 8 wide and the arc's radius 36. The inset leaves room for the thumb, which
// reaches 8 beyond the arc, to 44 of the available 50. An area narrower than both insets collapses
// to zero sizes instead of negative ones.
QSLookAndFeel::RotaryGeometry QSLookAndFeel::rotaryGeometry (juce::Rectangle<float> area, float scale)
{
    RotaryGeometry geometry;
    const auto inset = 10.0f * scale;
    geometry.bounds = { area.getX() + inset, area.getY() + inset, juce::jmax (0.0f, area.getWidth() - 2.0f * inset),
                        juce::jmax (0.0f, area.getHeight() - 2.0f * inset) };
    const auto radius = juce::jmin (geometry.bounds.getWidth(), geometry.bounds.getHeight()) / 2.0f;
    geometry.lineWidth = juce::jmin (radius / 2.0f, 8.0f) * scale;
    // A stroke is centred on its path, so the arc is drawn half a line width further in to keep
    // its outer edge on the bounds.
    geometry.arcRadius = radius - geometry.lineWidth / 2.0f;
    return geometry;
}

// Draws the full track, then the value arc over it, then the thumb on the value's end. Centre,
// radius and line width all come from rotaryGeometry, so the three parts stay aligned at any
// scale.
void QSLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto* qsSlider = dynamic_cast<QSSlider*> (&slider);
    // drawingScale exists on QSSlider alone; another slider is drawn at 1.
    const auto scale = qsSlider != nullptr ? qsSlider->drawingScale : 1.0f;
    const auto geometry = rotaryGeometry (juce::Rectangle<int> (x, y, width, height).toFloat(), scale);
    const auto centre = geometry.bounds.getCentre();
    // The position runs from 0 to 1 between the two angles: with angles of 4 and 8, a position of
    // 0.25 gives 5.
    const auto toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto alpha = slider.isEnabled() ? 1.0f : 0.5f;
    const juce::PathStrokeType stroke (geometry.lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (centre.x, centre.y, geometry.arcRadius, geometry.arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle,
                              true);
    // The track keeps its full colour on a disabled slider; the value arc and the thumb are the
    // parts that fade.
    g.setColour (slider.findColour (juce::Slider::rotarySliderOutlineColourId));
    g.strokePath (background, stroke);

    juce::Path value;
    value.addCentredArc (centre.x, centre.y, geometry.arcRadius, geometry.arcRadius, 0.0f, rotaryStartAngle, toAngle, true);
    g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId).withMultipliedAlpha (alpha));
    g.strokePath (value, stroke);

    // JUCE measures arc angles clockwise from twelve o'clock, cos and sin from three o'clock,
    // hence the quarter turn taken off. An angle of 0 gives cos 0 and sin -1, the point straight
    // above the centre.
    const juce::Point<float> thumb (centre.x + geometry.arcRadius * std::cos (toAngle - juce::MathConstants<float>::halfPi),
                                    centre.y + geometry.arcRadius * std::sin (toAngle - juce::MathConstants<float>::halfPi));
    g.setColour (slider.findColour (juce::Slider::thumbColourId).withMultipliedAlpha (alpha));
    g.fillEllipse (juce::Rectangle<float> (geometry.lineWidth * 2.0f, geometry.lineWidth * 2.0f).withCentre (thumb));
}

juce::Label* QSLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // The platform's text box in every respect but the font, which has a fixed height and ignores
    // the caption scale.
    label->setFont (holderFont (false, 14.0f));
    return label;
}

juce::TextLayout QSLookAndFeel::layoutTooltipText (const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    // Asking for the default sans-serif name leads the lookup to getTypefaceForFont, which answers
    // with the regular face once this look and feel is the default.
    s.append (text, juce::Font (juce::Font::getDefaultSansSerifFontName(), "plain", 13.0f), colour);

    juce::TextLayout layout;
    // Balancing evens out the lines, so a wrapped tip does not end in a single short word;
    // tooltipMaxWidth limits their length.
    layout.createLayoutWithBalancedLineLengths (s, tooltipMaxWidth);
    return layout;
}

void QSLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<int> bounds (width, height);
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (bounds);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (bounds, 1);

    // The text is a fixed dark grey that suits the light background set in the constructor.
    // Darkening that background means changing this colour too, as the tooltip's text colour id is
    // not consulted.
    layoutTooltipText (text, juce::Colour::fromFloatRGBA (0.27f, 0.27f, 0.27f, 1.0f)).draw (g, bounds.toFloat());
}

// length runs along the tab and depth across it, whichever way the bar stands, so the caller swaps
// them for vertical bars. The font is half the depth, 15 for a tab 30 deep, and an underline marks
// keyboard focus in place of a ring.
juce::TextLayout QSLookAndFeel::createTabTextLayout (const juce::TabBarButton& button, float length, float depth,
                                                     juce::Colour colour)
{
    auto font = holderFont (false, depth * 0.5f);
    font.setUnderline (button.hasKeyboardFocus (false));

    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (button.getButtonText().trim(), font, colour);

    juce::TextLayout layout;
    layout.createLayout (s, length);
    return layout;
}

void QSLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    // The platform's tab drawing without its gradient, with the caption from createTabTextLayout.
    const auto activeArea = button.getActiveArea();
    const auto o = button.getTabbedButtonBar().getOrientation();
    const auto bkg = button.getTabBackgroundColour();

    // Flat like the program's buttons: the front tab in its own colour, the others a shade
    // darker, with no gradient.
    g.setColour (button.getToggleState() ? bkg : bkg.darker (0.1f));
    g.fillRect (activeArea);
    g.setColour (button.findColour (juce::TabbedButtonBar::tabOutlineColourId));

    // Outlines the tab on three sides and leaves the one facing the page open: with tabs at the
    // top, the bottom edge is skipped. Each strip is cut off r before the next is drawn, so they
    // do not overlap at the corners.
    auto r = activeArea;
    if (o != juce::TabbedButtonBar::TabsAtBottom)
        g.fillRect (r.removeFromTop (1));
    if (o != juce::TabbedButtonBar::TabsAtTop)
        g.fillRect (r.removeFromBottom (1));
    if (o != juce::TabbedButtonBar::TabsAtRight)
        g.fillRect (r.removeFromLeft (1));
    if (o != juce::TabbedButtonBar::TabsAtLeft)
        g.fillRect (r.removeFromRight (1));

    // Disabled 0.3, idle 0.8, hovered or pressed 1. This matters only for the contrasting fallback
    // colour: a text colour specified below replaces it together with its alpha.
    const auto alpha = button.isEnabled() ? ((isMouseOver || isMouseDown) ? 1.0f : 0.8f) : 0.3f;
    auto colour = bkg.contrasting().withMultipliedAlpha (alpha);

    const auto& bar = button.getTabbedButtonBar();

    // A front tab prefers the front text colour, set on the bar or in this look and feel. If
    // neither names one, it is treated like the other tabs and tries the ordinary tab text colour.
    if (button.isFrontTab()
        && (bar.isColourSpecified (juce::TabbedButtonBar::frontTextColourId)
            || isColourSpecified (juce::TabbedButtonBar::frontTextColourId)))
        colour = bar.findColour (juce::TabbedButtonBar::frontTextColourId);
    else if (bar.isColourSpecified (juce::TabbedButtonBar::tabTextColourId)
             || isColourSpecified (juce::TabbedButtonBar::tabTextColourId))
        colour = bar.findColour (juce::TabbedButtonBar::tabTextColourId);

    auto area = button.getTextArea().toFloat();
    auto length = area.getWidth();
    auto depth = area.getHeight();

    if (button.getTabbedButtonBar().isVertical())
        std::swap (length, depth);

    const auto layout = createTabTextLayout (button, length, depth, colour);

    juce::AffineTransform transform;

    switch (o)
    {
        // The layout starts at the origin, so it is turned there and then moved to a corner. For
        // an area at (0, 10), 30 wide and 80 high, the turned text covers y from -80 to 0, and
        // moving it to the bottom at 90 puts it at 10 to 90. The right-hand bar turns the other
        // way and starts from the top right corner.
        case juce::TabbedButtonBar::TabsAtLeft:
            transform = transform.rotated (-juce::MathConstants<float>::halfPi).translated (area.getX(), area.getBottom());
            break;
        case juce::TabbedButtonBar::TabsAtRight:
            transform = transform.rotated (juce::MathConstants<float>::halfPi).translated (area.getRight(), area.getY());
            break;
        default:
            transform = transform.translated (area.getX(), area.getY());
            break;
    }

    // This changes the context for whatever follows, so anything drawn in the tab's plain
    // coordinates has to come before it.
    g.addTransform (transform);
    layout.draw (g, juce::Rectangle<float> (length, depth));
}

void QSLookAndFeel::drawTabAreaBehindFrontButton (juce::TabbedButtonBar& bar, juce::Graphics& g, int w, int h)
{
    // The line that separates the tabs from their page, without the platform's shadow.
    juce::Rectangle<int> line;

    // The line lies on the bar's edge next to the page: at x = w - 1 for tabs on the left, at y =
    // h - 1 for tabs on top.
    switch (bar.getOrientation())
    {
        case juce::TabbedButtonBar::TabsAtLeft:
            line.setBounds (w - 1, 0, 1, h);
            break;
        case juce::TabbedButtonBar::TabsAtRight:
            line.setBounds (0, 0, 1, h);
            break;
        case juce::TabbedButtonBar::TabsAtTop:
            line.setBounds (0, h - 1, w, 1);
            break;
        case juce::TabbedButtonBar::TabsAtBottom:
        default:
            line.setBounds (0, 0, w, 1);
            break;
    }

    g.setColour (bar.findColour (juce::TabbedButtonBar::tabOutlineColourId));
    g.fillRect (line);
}

void QSLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&, const juce::String& filename,
                                        juce::Image* icon, const juce::String& fileSizeDescription,
                                        const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected, int,
                                        juce::DirectoryContentsDisplayComponent& display)
{
    // The platform's row with the size and date in the row's own text colour, a little softer:
    // the platform sets them in a fixed dark grey that cannot be read on the program's dark list.
    auto* list = dynamic_cast<juce::Component*> (&display);
    // Colours set on the list itself win; a display that is not a component falls back to this
    // look and feel.
    auto colour = [&] (int colourId) { return list != nullptr ? list->findColour (colourId) : findColour (colourId); };

    if (isItemSelected)
        g.fillAll (colour (juce::DirectoryContentsDisplayComponent::highlightColourId));

    constexpr int iconWidth = 32;
    const auto iconArea = juce::Rectangle<float> (2.0f, 2.0f, iconWidth - 4.0f, (float) height - 4.0f);
    constexpr auto placement = juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize;

    // A valid icon for the file comes first, then the default folder or document drawing; if that
    // is null too, the space stays blank. The text starts at iconWidth in each case, so names line
    // up.
    if (icon != nullptr && icon->isValid())
        g.drawImageWithin (*icon, 2, 2, iconWidth - 4, height - 4, placement, false);
    else if (auto* image = isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage())
        image->drawWithin (g, iconArea, placement, 1.0f);

    const auto text = colour (isItemSelected ? juce::DirectoryContentsDisplayComponent::highlightedTextColourId
                                             : juce::DirectoryContentsDisplayComponent::textColourId);
    g.setColour (text);
    g.setFont ((float) height * 0.7f);

    // Narrow rows have no room for the columns and folders show no size or date, so the name takes
    // the rest of the row.
    if (width <= 450 || isDirectory)
    {
        g.drawFittedText (filename, iconWidth, 0, width - iconWidth, height, juce::Justification::centredLeft, 1);
        return;
    }

    // At a width of 600 the size column starts at 420 and the date column at 480. Less the gap of
    // 8, that leaves 52 for the size and 112 for the date.
    const auto sizeX = juce::roundToInt ((float) width * 0.7f);
    const auto dateX = juce::roundToInt ((float) width * 0.8f);
    g.drawFittedText (filename, iconWidth, 0, sizeX - iconWidth, height, juce::Justification::centredLeft, 1);

    g.setFont ((float) height * 0.5f);
    g.setColour (text.withMultipliedAlpha (0.8f));
    g.drawFittedText (fileSizeDescription, sizeX, 0, dateX - sizeX - 8, height, juce::Justification::centredRight, 1);
    g.drawFittedText (fileTimeDescription, dateX, 0, width - 8 - dateX, height, juce::Justification::centredRight, 1);
}

void QSLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                                int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft)
{
    // A bar without area has nothing to draw and would only ask for a font of no height.
    if (w * h == 0)
        return;

    g.setColour (titleBarColour());
    g.fillAll();

    const auto font = holderFont (false, (float) h * 0.65f);
    g.setFont (font);

    auto textW = font.getStringWidth (window.getName());
    auto iconW = 0;
    auto iconH = 0;

    if (icon != nullptr)
    {
        iconH = (int) font.getHeight();
        // Scales the icon to the font's height in proportion and adds a gap of 4: a 32 by 32 icon
        // beside a font of 16 takes 20.
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }

    // From here textW is the width of icon and title together, held to the title space, which the
    // shift below relies on to stay right of titleSpaceX.
    textW = juce::jmin (titleSpaceW, textW + iconW);
    auto textX = drawTitleTextOnLeft ? titleSpaceX : juce::jmax (titleSpaceX, (w - textW) / 2);

    // Centring uses the whole bar, which can push the title under the buttons. With w 400, a title
    // of 100 and a space from 10 to 230, the centred start of 150 would end at 250, so it moves
    // back to 130.
    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;

    if (icon != nullptr)
    {
        g.setOpacity (window.isActiveWindow() ? 1.0f : 0.6f);
        g.drawImageWithin (*icon, textX, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
        // Moves past the icon, so the title gets what is left of the block and is cut with an
        // ellipsis if that is too short.
        textX += iconW;
        textW -= iconW;
    }

    g.setColour (window.findColour (juce::DocumentWindow::textColourId));
    g.drawText (window.getName(), textX, 0, textW, h, juce::Justification::centredLeft, true);
}

// Returns a new button that the caller takes over. The symbols are drawn in a unit square, where a
// thickness of 0.15 is a share of the symbol's size; TitleBarButton scales them when it paints.
juce::Button* QSLookAndFeel::createDocumentWindowButton (int buttonType)
{
    constexpr auto thickness = 0.15f;
    juce::Path shape;

    if (buttonType == juce::DocumentWindow::closeButton)
    {
        shape.addLineSegment ({ 0.0f, 0.0f, 1.0f, 1.0f }, thickness);
        shape.addLineSegment ({ 1.0f, 0.0f, 0.0f, 1.0f }, thickness);
        return new TitleBarButton ("close", shape);
    }

    if (buttonType == juce::DocumentWindow::minimiseButton)
    {
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        return new TitleBarButton ("minimise", shape);
    }

    if (buttonType == juce::DocumentWindow::maximiseButton)
    {
        shape.addLineSegment ({ 0.5f, 0.0f, 0.5f, 1.0f }, thickness);
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        return new TitleBarButton ("maximise", shape);
    }

    // An unknown type stops a debug build here; a release build returns null.
    jassertfalse;
    return nullptr;
}

QSLookAndFeel::TitleBarButton::TitleBarButton (const juce::String& name, juce::Path symbol) :
    juce::Button (name), shape (std::move (symbol))
{
}

void QSLookAndFeel::TitleBarButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                                 bool shouldDrawButtonAsDown)
{
    // Going through drawButtonBackground gives these buttons the same hover, press, fade and focus
    // ring as the others; a disabled one shows no hover or press.
    getLookAndFeel().drawButtonBackground (g, *this, titleBarColour(), shouldDrawButtonAsHighlighted && isEnabled(),
                                           shouldDrawButtonAsDown && isEnabled());

    // A square as high as the button, centred in it and reduced by 0.3 of the height on each side:
    // a height of 30 leaves 12 by 12 for the symbol.
    const auto area = juce::Justification (juce::Justification::centred)
                          .appliedToRectangle (juce::Rectangle<int> (getHeight(), getHeight()), getLocalBounds())
                          .toFloat()
                          .reduced ((float) getHeight() * 0.3f);

    g.setColour (findColour (juce::DocumentWindow::textColourId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    // The fit keeps proportions, so the flat minimise bar is not stretched to fill the square.
    g.fillPath (shape, shape.getTransformToScaleToFit (area, true));
}
