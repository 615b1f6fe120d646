#pragma once

#include "sampleeditor/QSSampleEditorMenuBarButton.h"
#include "ui/QSLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The strip above each list of the sample editor: of kind 0 above the group list ("GROUPS"), of
    kind 1 above the sample list ("SAMPLES", with two toggles between the mapper and the grid view).
    Its "EDIT" menu edits nothing itself: the chosen item (0 when the menu was dismissed) and the
    view mode go to the listeners, the lists that own the bar. The owner writes how many items are
    selected and how many can be pasted, which word the items and which of them are enabled.
    The menu shows the shortcuts' texts only; the lists handle the keys. Message thread only.
*/
class QSSampleEditorMenuBar : public juce::Component, private juce::Button::Listener
{
public:
    static constexpr int kindGroups = 0;
    static constexpr int kindSamples = 1;

    static constexpr int viewModeMapper = 1;
    static constexpr int viewModeGrid = 2;

    // Item ids of the sample bar; the group bar adds groupItemOffset.
    static constexpr int addItem = 1;
    static constexpr int deleteItem = 2;
    static constexpr int copyItem = 3;
    static constexpr int pasteItem = 4;
    static constexpr int selectAllItem = 5;
    static constexpr int groupItemOffset = 100;

    static constexpr juce::uint32 backgroundColour = 0xff393939;
    static constexpr int titleWidth = 200;
    static constexpr int titleMinimumX = 101;
    static constexpr float titleFontHeight = 16.0f;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void editMenuItemSelected (QSSampleEditorMenuBar* menuBar, int kind, int itemId) = 0;
        virtual void viewModeChanged (QSSampleEditorMenuBar* menuBar, int viewMode) = 0;
    };

    explicit QSSampleEditorMenuBar (int kind);
    ~QSSampleEditorMenuBar() override;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** The EDIT menu for the counts as they stand. */
    juce::PopupMenu createEditMenu() const;

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getKind() const noexcept { return kind; }
    int getViewMode() const noexcept { return viewMode; }

    /** How many items the owner has selected, and how many it can paste. */
    int selectionCount = 0;
    int clipboardCount = 0;

    QSLabel titleLabel;
    QSSampleEditorMenuBarButton editButton { "EDIT" };
    juce::ImageButton gridToggle;
    juce::ImageButton mapperToggle;

private:
    void buttonClicked (juce::Button* button) override;
    void setViewMode (int mode);

    juce::ListenerList<Listener> listeners;
    const int kind;
    int viewMode = viewModeMapper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorMenuBar)
};
