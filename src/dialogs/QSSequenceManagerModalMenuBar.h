#pragma once

#include "sampleeditor/QSSampleEditorMenuBarButton.h"
#include "ui/QSLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The strip at the top of the sequence manager dialog: a centred "SEQUENCES" title and an "EDIT"
    button whose pop-up menu holds the dialog's commands. The chosen command goes to the listeners
    (the dialog), 0 when the menu was dismissed. The shortcuts are only shown in the menu: the
    dialog handles the keys. Message thread only.
*/
class QSSequenceManagerModalMenuBar : public juce::Component, private juce::Button::Listener
{
public:
    static constexpr int importMidiFileItem = 106;
    static constexpr int deleteSequencesItem = 102;
    static constexpr int selectAllItem = 105;

    static constexpr int titleWidth = 200;
    static constexpr int titleMinimumX = 101;
    static constexpr float titleFontHeight = 16.0f;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void menuItemChosen (QSSequenceManagerModalMenuBar* menuBar, int item) = 0;
    };

    QSSequenceManagerModalMenuBar();
    ~QSSequenceManagerModalMenuBar() override;

    void resized() override;

    /** The command menu as it stands for the current selection. */
    juce::PopupMenu createMenu() const;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    juce::ListenerList<Listener> listeners;
    QSLabel titleLabel;
    QSSampleEditorMenuBarButton editButton;
    /** The number of sequences selected in the dialog's list; the dialog keeps it. */
    int selectedCount = 0;

private:
    void buttonClicked (juce::Button* button) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSequenceManagerModalMenuBar)
};
