/*
 * Declares a pane that holds the path and record of one sample library and hands both to its
 * listeners when the button is pressed. Until showSampleLibrary has been called, a press sends an
 * empty path and a default record.
 */
#pragma once

#include "library/database/QSDatabaseSampleLibrary.h"
#include "ui/QSLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The file browser's pane for the selected sample library: its name, LOAD, its cover and its
    path. Message thread only. */
class QSFileBrowserDetail : public juce::Component, private juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void loadButtonClicked (const juce::String& path, const QSDatabaseSampleLibrary& record) = 0;
    };

    QSFileBrowserDetail();
    ~QSFileBrowserDetail() override;

    /* The list keeps plain pointers and owns nothing, so a listener has to be removed before it is
       destroyed. */
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    void showSampleLibrary (const juce::String& path, const QSDatabaseSampleLibrary& record);

    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::String& getPath() const noexcept { return path; }

    QSLabel title;
    QSLabel pathLabel;
    juce::TextButton loadButton { "LOAD" };
    juce::ImageComponent cover;

private:
    void buttonClicked (juce::Button*) override;

    juce::ListenerList<Listener> listeners;
    /* Belongs with path: showSampleLibrary sets both and buttonClicked sends both. */
    QSDatabaseSampleLibrary record;
    juce::String path;

    JUCE_DECLARE_NON_COPYABLE (QSFileBrowserDetail)
};
