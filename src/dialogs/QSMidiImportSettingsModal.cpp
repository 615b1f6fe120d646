/*
 * Offers a table of note lengths in a combo box and turns a click on OK or Cancel into one call of
 * the callback. Each item's id is itself the grid value, so the selection needs no lookup
 * afterwards. buttonClicked gathers the answer and leaves the order of reply and close to
 * answerThenClose.
 */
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

    // A combo box keeps id 0 for "nothing selected", so no choice in the table may use it.
    for (const auto& choice : quantizeChoices)
        quantizeBox.addItem (choice.text, choice.id);

    // Id 4 is the "1/16" entry, so OK has a valid grid even if the user never opens the box.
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

    // A reply already running is not affected, since it works on a copy of the callback.
    callback = nullptr;
}

void QSMidiImportSettingsModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colour (0xff555555));
}

void QSMidiImportSettingsModal::resized()
{
    messageLabel.setBounds (7, 7, getWidth() - 14, 99);
    quantizeBox.setBounds (10, 101, getWidth() - 20, 28);
    layOutOkCancelButtons (okButton, cancelButton);
}

void QSMidiImportSettingsModal::buttonClicked (juce::Button* button)
{
    const bool confirmed = button == &okButton;

    if (!confirmed && button != &cancelButton)
        return;

    // Read before the reply runs, because the reply may release the dialog and the box with it. OK
    // on "1/8" gives (true, 2).
    const auto quantize = confirmed ? quantizeBox.getSelectedId() : 0;
    // Everything the reply needs is captured by value, so it can finish even when the dialog is
    // destroyed meanwhile. An empty callback is skipped and the dialog still closes.
    answerThenClose (
        [reply = callback, confirmed, quantize]
        {
            if (reply != nullptr)
                reply (confirmed, quantize);
        });
}
