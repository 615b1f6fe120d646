#include "dialogs/QSMidiImportSettingsModal.h"

#include "core/QSLogger.h"
#include "engine/QSMidiFileImporter.h"

namespace
{
const char* const messageText = "In order for MIDI import to work correctly, you must choose a quantize factor for the "
                                "imported MIDI notes. This will snap the notes to the nearest note length unit.";

struct QuantizeChoice
{
    const char* text;
    int id;
};

// The id is what the import receives: grid steps per quarter note.
constexpr QuantizeChoice quantizeChoices[] = { { "1/4", 1 },
                                               { "1/8", 2 },
                                               { "1/16", 4 },
                                               { "1/32", 8 },
                                               { "1/64", 16 },
                                               { "1/128", 32 },
                                               { "No quantize", QSMidiFileImporter::noQuantize } };
} // namespace

QSMidiImportSettingsModal::QSMidiImportSettingsModal (std::function<void (bool, int)> resultCallback) :
    callback (std::move (resultCallback))
{
    messageLabel.setText (messageText, juce::dontSendNotification);
    messageLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (messageLabel);

    for (const auto& choice : quantizeChoices)
        quantizeBox.addItem (choice.text, choice.id);

    quantizeBox.setSelectedId (defaultQuantizeId, juce::dontSendNotification);
    addAndMakeVisible (quantizeBox);

    cancelButton.setButtonText ("Cancel");
    okButton.setButtonText ("OK");
    cancelButton.addListener (this);
    okButton.addListener (this);
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (okButton);
}

QSMidiImportSettingsModal::~QSMidiImportSettingsModal()
{
    if (auto* logger = QSLogger::getInstance())
        logger->log (QSLogger::levelDebug, "QSMidiImportSettingsModal got destroyed");

    callback = nullptr;
}

void QSMidiImportSettingsModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colour (0xff555555));
}

void QSMidiImportSettingsModal::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    messageLabel.setBounds (7, 7, w - 14, 99);
    quantizeBox.setBounds (10, 101, w - 20, 28);
    cancelButton.setBounds (w - 90, h - 40, 80, 30);
    okButton.setBounds (w - 180, h - 40, 80, 30);
}

void QSMidiImportSettingsModal::buttonClicked (juce::Button* button)
{
    const bool confirmed = button == &okButton;

    if (!confirmed && button != &cancelButton)
        return;

    // The callback may close this dialog and so release it: it runs from a copy, and the
    // close-self rule follows only while the dialog still exists.
    const auto reply = callback;
    const juce::Component::SafePointer<QSMidiImportSettingsModal> self (this);

    if (reply != nullptr)
        reply (confirmed, confirmed ? quantizeBox.getSelectedId() : 0);

    if (self != nullptr)
        closeSelf();
}
