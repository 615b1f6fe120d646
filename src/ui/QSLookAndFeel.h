#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/*
    The program's flat, dark, square-cornered look: translucent black buttons, combo boxes and
    menus without outlines, Work Sans captions, light-grey tooltips and a grey rotary value arc.

    One instance is shared by every editor of the process and is the process's default look and
    feel while any editor holds it; the last editor to let go deletes it, after resetting the
    default, and the next editor creates a fresh one.
*/
class QSLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static constexpr juce::uint32 baseColour = 0x8c000000;
    /** The grey of the program's dialogs, also the background of JUCE's own windows (the
        standalone window, its Audio/MIDI settings, the file choosers), which would otherwise show
        the platform scheme's blue-grey. */
    static constexpr juce::uint32 windowColour = 0xff555555;
    /** The field of a list, JUCE's own (the Audio/MIDI settings, the file choosers) as well as the
        program's: dark enough that the fixed mid grey in which JUCE writes an empty list's message
        ("(No MIDI inputs available)") reads at 4.5:1 on it over the window grey, which the
        buttons' lighter base colour did not (3.7:1). */
    static constexpr juce::uint32 listColour = 0xd0000000;
    /** A chosen row of a file list: the light blue with dark blue text of the program's own lists. */
    static constexpr juce::uint32 chosenRowColour = 0xffadd8e6;
    static constexpr juce::uint32 chosenRowTextColour = 0xff00008b;
    static constexpr float maxButtonFontHeight = 16.0f;
    static constexpr float tooltipMaxWidth = 400.0f;

    /** The white search fields' typed text and the paler text they show while empty: both read
        at 4.5:1 or more on white, and the typed text stands clearly apart from the hint. */
    static constexpr juce::uint32 searchTextColour = 0xff202020;
    static constexpr juce::uint32 searchHintColour = 0xff707070;

    QSLookAndFeel();
    ~QSLookAndFeel() override;

    /** The shared instance, created when no editor holds one. [any; in practice message] */
    static std::shared_ptr<QSLookAndFeel> getSharedInstance();

    /** The title bar of JUCE's document windows: the window grey under the buttons' base colour. */
    static juce::Colour titleBarColour();

    /** The caption font of buttons, combo boxes and their labels: min(0.6 x height, 16 x the
        component's caption scale), the scale 1 unless the component carries captionScaleProperty. */
    static float captionHeightFor (const juce::Component& component, int componentHeight);
    static float captionHeightFor (int componentHeight);
    /** The component's captionScaleProperty, at least 1. */
    static float captionScaleOf (const juce::Component& component);

    /** The property by which a scaled screen (the performance view) lets its buttons' and menus'
        captions grow with it instead of stopping at 16. */
    static constexpr const char* captionScaleProperty = "qsCaptionScale";

    /** How thick the keyboard-focus ring is, in pixels. */
    static constexpr int focusRingThickness = 2;

    /** Draws the ring that shows which control has keyboard focus, just inside the area: in the
        colour given (one chosen to read on the control's own fill, such as its text colour) with
        a one-pixel line of its contrasting colour inside, so that it shows on any fill. */
    static void drawFocusRing (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour);

    /** The opacity factor a disabled button draws with: its own for the program's buttons. */
    static float disabledOpacityFor (const juce::Button& button, float otherwise);

    static juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour);
    static juce::TextLayout createTabTextLayout (const juce::TabBarButton& button, float length, float depth,
                                                 juce::Colour colour);

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

    void drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                             const juce::PopupMenu::Options& options) override;
    void drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                       const juce::PopupMenu::Item& item, const juce::PopupMenu::Options& options) override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options& options) override;
    void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                               int& idealWidth, int& idealHeight,
                                               const juce::PopupMenu::Options& options) override;

    /** The pop-up menu font, grown by the captionScaleProperty of the menu's target component:
        the list of a menu on a scaled screen grows with its box. */
    juce::Font getPopupMenuFontFor (const juce::PopupMenu::Options& options);

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label) override;

    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

    void drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton (juce::TabbedButtonBar& bar, juce::Graphics& g, int w, int h) override;

    void drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File& file, const juce::String& filename,
                             juce::Image* icon, const juce::String& fileSizeDescription, const juce::String& fileTimeDescription,
                             bool isDirectory, bool isItemSelected, int itemIndex,
                             juce::DirectoryContentsDisplayComponent& display) override;

    void drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                     int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;

    /** The title bar's minimise, maximise and close buttons: flat like the program's buttons, a
        light symbol on the bar's own colour. */
    class TitleBarButton : public juce::Button
    {
    public:
        TitleBarButton (const juce::String& name, juce::Path shape);
        void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        juce::Path shape;
    };

    /** The geometry drawRotarySlider uses, for a slider of that size at that drawing scale. */
    struct RotaryGeometry
    {
        juce::Rectangle<float> bounds;
        float lineWidth = 0.0f;
        float arcRadius = 0.0f;
    };
    static RotaryGeometry rotaryGeometry (juce::Rectangle<float> area, float scale);

    /** The left edge of the combo box's chevron zone. */
    static int comboArrowZoneX (const juce::ComboBox& box, int width);

private:
    // Taken once, so text keeps its face while the font holder is made again between processors.
    juce::Typeface::Ptr regularFace, boldFace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSLookAndFeel)
};
