#pragma once

#include "ui/QSFilenameBoxTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSFileManager;

/*
    The preset-name box of the main screen's header: left arrow, the preset's name with its
    favourite star, right arrow. It follows the library manager's preset name, whether the library
    lists presets, the favourite flag and whether a preset is loaded; the star toggles the preset's
    favourite mark in the catalog. The owner handles the arrows and the name through
    addButtonListener and tells them apart by component name. Message thread.
*/
class QSFilenameBox : public juce::Component, private juce::Value::Listener, private QSFilenameBoxTextButton::Listener
{
public:
    static constexpr const char* leftArrowName = "QSFileNameBox.LeftArrowButton";
    static constexpr const char* rightArrowName = "QSFileNameBox.RightArrowButton";
    static constexpr const char* nameButtonName = "QSFileNameBox.FileNameButton";

    explicit QSFilenameBox (QSFileManager& fileManager);
    ~QSFilenameBox() override;

    void setLeftArrowVisible (bool shouldShow);
    void setRightArrowVisible (bool shouldShow);
    void setNameButtonEnabled (bool shouldEnable);

    void addButtonListener (juce::Button::Listener* listener);
    void removeButtonListener (juce::Button::Listener* listener);

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSFilenameBoxTextButton nameButton;
    juce::ImageButton leftArrowButton { leftArrowName };
    juce::ImageButton rightArrowButton { rightArrowName };

private:
    void valueChanged (juce::Value& value) override;
    void starClicked() override;

    QSFileManager& fileManager;
    juce::Value presetName, presetsAvailable, favourite, presetLoaded;
    bool showLeftArrow = false;
    bool showRightArrow = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSFilenameBox)
};
