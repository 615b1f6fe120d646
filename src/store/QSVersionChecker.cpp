/*
 * Asks the site for its newest version, compares it with the running one and offers a newer one in
 * a dialog. The constructor copies the settings and the host's details into the query state,
 * checkForNewVersion works on that state alone, and showAnswer moves the result into the controls.
 * No lock guards the kept answer, so showAnswer has to come after the check has finished. A failed
 * request, an oversized document or a missing version all end the same way, as no newer version.
 */
#include "store/QSVersionChecker.h"

#include "core/QSConstants.h"
#include "core/QSDesktopServices.h"
#include "core/QSJson.h"
#include "core/QSLogger.h"
#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSStoreSite.h"

#include <BinaryData.h>

namespace
{
/** The first three dotted numbers, each read from its leading digits (0 when it has none). */
std::array<int, 3> dottedNumbers (const juce::String& version)
{
    juce::StringArray parts;
    parts.addTokens (version, ".", {});

    std::array<int, 3> numbers {};

    for (int i = 0; i < 3 && i < parts.size(); ++i)
    {
        // Reading stops at the first character that is no digit: "1.12.4-beta" gives {1, 12, 4},
        // "2" gives {2, 0, 0} and a part such as "rc1" counts as 0. With nine digits at most the
        // value is no more than 999999999, which fits an int.
        const auto digits = parts[i].initialSectionContainingOnly ("0123456789");
        numbers[(size_t) i] = digits.isEmpty() ? 0 : digits.substring (0, 9).getIntValue();
    }

    return numbers;
}

// Shared by the constructor and lookAndFeelChanged, so the notes keep one font after a change of
// look.
juce::Font releaseNotesFont()
{
    return juce::Font (14.0f);
}
} // namespace

bool QSVersionChecker::VersionInfo::isNewerThanRunningVersion() const
{
    const auto running = dottedNumbers (QSConstants::programVersion);
    const auto offered = dottedNumbers (version);
    // Arrays compare from the first element on, so {1, 10, 0} is newer than {1, 9, 9}. Equal
    // numbers are not newer, whatever suffix follows them.
    return offered > running;
}

QSVersionChecker::QSVersionChecker (QSAudioProcessor& owner) : processor (owner)
{
    auto* settings = processor.getUserSettings();
    query->siteAddress = QSStoreSite::getAddress (settings);
    query->pluginFormat = juce::AudioProcessor::getWrapperTypeDescription (processor.wrapperType);
    query->hostDescription = juce::PluginHostType().getHostDescription();
    // Without user settings the check is allowed and the default site is asked.
    query->dontAsk = settings != nullptr && settings->getBoolValue (QSSettingKeys::dontQueryForUpdate, false);

    titleLabel.setFontStyle (QSLabel::styleBold);
    titleLabel.setFontHeight (15.0f);
    titleLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setFontHeight (15.0f);
    messageLabel.setJustificationType (juce::Justification::topLeft);
    messageLabel.setText ("A new version is available - would you like to download it?", juce::dontSendNotification);

    releaseNotes.setReadOnly (true);
    releaseNotes.setMultiLine (true, true);
    releaseNotes.setFont (releaseNotesFont());

    dontAskToggle.setToggleState (query->dontAsk, juce::dontSendNotification);
    downloadButton.addListener (this);
    cancelButton.addListener (this);

    logo = juce::Drawable::createFromImageData (BinaryData::logo_png, BinaryData::logo_pngSize);

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (messageLabel);
    addAndMakeVisible (releaseNotes);
    addAndMakeVisible (downloadButton);
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (dontAskToggle);
}

QSVersionChecker::~QSVersionChecker() = default;

bool QSVersionChecker::checkForNewVersion()
{
    return checkForNewVersion (*query);
}

bool QSVersionChecker::checkForNewVersion (Query& state)
{
    // A check that is switched off ends here, before any network traffic.
    if (state.dontAsk)
        return false;

    auto answer = queryLatestVersion (state);

    if (answer == nullptr)
    {
        QSLogger::getInstance()->log (100, "Unable to lookup latest version.");
        return false;
    }

    if (!answer->isNewerThanRunningVersion())
        return false;

    // Kept only when it is newer, so a non-null answer is the sign that there is something to
    // show.
    state.answer = std::move (answer);
    return true;
}

std::unique_ptr<QSVersionChecker::VersionInfo> QSVersionChecker::queryLatestVersion (const Query& state)
{
    // The system name is cut at its first space, which drops a version that follows it; a name
    // without a space is sent whole.
    const auto url =
        juce::URL (state.siteAddress + versionsDocumentPath)
            .withParameter ("os", juce::SystemStats::getOperatingSystemName().upToFirstOccurrenceOf (" ", false, false))
            .withParameter ("version", QSConstants::programVersion)
            .withParameter ("format", state.pluginFormat)
            .withParameter ("host", state.hostDescription);

    // The connection time-out also sets curl's low-speed limit, so a server that stalls
    // mid-answer is dropped too; the size cap ends one that talks without end.
    auto stream = url.createInputStream (
        juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs (connectionTimeoutMs));

    if (stream == nullptr)
        return nullptr;

    juce::MemoryOutputStream body;
    // One byte more than the limit is read: 65537 bytes in hand prove the document too large,
    // while exactly 65536 are still accepted.
    body.writeFromInputStream (*stream, maximumDocumentBytes + 1);

    if ((int) body.getDataSize() > maximumDocumentBytes)
        return nullptr;

    const auto document = parseJsonWithinDepth (body.toString());

    if (!document.isObject())
        return nullptr;

    auto info = std::make_unique<VersionInfo>();
    info->version = document.getProperty ("tag_name", {}).toString();
    info->releaseNotes = document.getProperty ("body", {}).toString();

    // A document without "tag_name" yields an empty version and is no answer. Missing release
    // notes are accepted and simply leave the text box empty.
    if (info->version.isEmpty())
        return nullptr;

    return info;
}

void QSVersionChecker::showAnswer()
{
    if (query->answer == nullptr)
        return;

    titleLabel.setText ("Quorel Sampler Version " + query->answer->version, juce::dontSendNotification);
    releaseNotes.setText (query->answer->releaseNotes, false);
}

void QSVersionChecker::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour::fromFloatRGBA (0.3f, 0.3f, 0.3f, 0.98f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 15.0f);

    // The drawable is null when the image data cannot be read; the dialog then shows without a
    // logo.
    if (logo != nullptr)
        logo->drawWithin (g, logoArea.toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
}

void QSVersionChecker::resized()
{
    // The controls are laid out in bands inside a margin of 10 pixels. Each band is cut to the
    // space that is left, so a tiny dialog gives sizes of zero and not negative ones.
    const int areaWidth = juce::jmax (0, getWidth() - 20);
    const int areaHeight = juce::jmax (0, getHeight() - 20);
    // The texts start right of the logo.
    const int textX = logoArea.getRight();

    const int topBand = juce::jmin (64, areaHeight);
    const int textWidth = juce::jmax (0, areaWidth - 26);
    const int titleHeight = juce::jmin (25, topBand);
    const int gap = juce::jmin (5, topBand - titleHeight);
    const int messageHeight = juce::jmin (25, topBand - titleHeight - gap);
    titleLabel.setBounds (textX, 10, textWidth, titleHeight);
    messageLabel.setBounds (textX, 10 + titleHeight + gap, textWidth, messageHeight);

    // In a dialog 400 high, areaHeight is 380 and this band is 60, starting at y 330. 25 of it are
    // kept for the toggle, which leaves buttons 35 high and puts the toggle at y 370.
    const int bottomBand = juce::jmin (60, areaHeight - topBand);
    const int buttonRowHeight = bottomBand - juce::jmin (25, bottomBand);
    const int buttonRowY = 10 + areaHeight - bottomBand;
    const int half = areaWidth / 2;
    downloadButton.setBounds (30, buttonRowY, juce::jmax (0, half - 40), buttonRowHeight);
    cancelButton.setBounds (half + 30, buttonRowY, juce::jmax (0, areaWidth - half - 40), buttonRowHeight);
    dontAskToggle.setBounds (cancelButton.getX(), cancelButton.getBottom() + 5, cancelButton.getWidth(), 20);

    // At the same height of 400 the notes start at y 84 and are 380 - 64 - 60 - 20 = 236 high, so
    // they end at 320, 10 above the buttons.
    releaseNotes.setBounds (10, 10 + topBand + 10, areaWidth, juce::jmax (0, areaHeight - topBand - bottomBand - 20));
}

void QSVersionChecker::lookAndFeelChanged()
{
    // TextEditor::setFont affects only text added later, so the notes already shown need the font
    // applied to them.
    releaseNotes.applyFontToAllText (releaseNotesFont());
}

void QSVersionChecker::buttonClicked (juce::Button* clicked)
{
    if (clicked == &downloadButton)
    {
        // Marks this processor as the one asking while openUrl runs, so that a failure can be told
        // to its own editor first.
        const QSDesktopServices::ScopedRequestOwner requestedFor (&processor);
        QSDesktopServices::get().openUrl (juce::URL (query->siteAddress + productPagePath));
    }
    else if (clicked == &cancelButton)
    {
        // The toggle is stored with Cancel only; after Download the setting stays as it was.
        if (auto* settings = processor.getUserSettings())
            settings->setValue (QSSettingKeys::dontQueryForUpdate, dontAskToggle.getToggleState());
    }

    closeSelf();
}
