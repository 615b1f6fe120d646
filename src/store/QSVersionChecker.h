#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

#include <memory>

class QSAudioProcessor;

/*
    The update check and the dialog that reports a newer version.

    The editor creates one checker when its window opens. Everything the query needs (the site,
    the plug-in format, the host, the "dontQueryForUpdate" setting) is read here on the message
    thread, so the worker that runs the query reads no settings and touches no component: it only
    fetches the versions document and keeps the answer in the checker's query state, which it
    holds by its own shared pointer. When the answer is newer, the posted show fills the texts on
    the message thread (showAnswer) and the editor puts the dialog on its overlay; a show that
    arrives after the editor has gone is dropped by the editor.
*/
class QSVersionChecker : public QSModal, private juce::Button::Listener
{
public:
    static constexpr const char* versionsDocumentPath = "/quorelsampler-versions.json";
    static constexpr const char* productPagePath = "/product/quorel-sampler-plugin/";
    static constexpr int connectionTimeoutMs = 1000;
    /** A versions document is a few hundred bytes; anything past this is no versions document. */
    static constexpr int maximumDocumentBytes = 64 * 1024;

    /** A released version and its notes, compared by its first three dotted numbers. */
    struct VersionInfo
    {
        juce::String version;
        juce::String releaseNotes;

        /** The one version comparison of the program (the minimum-version check uses it too). [any] */
        bool isNewerThanRunningVersion() const;
    };

    /** What one query needs and what it found; shared with the worker that runs it. */
    struct Query
    {
        juce::String siteAddress;
        juce::String pluginFormat;
        juce::String hostDescription;
        bool dontAsk = false;
        std::unique_ptr<VersionInfo> answer;
    };

    explicit QSVersionChecker (QSAudioProcessor& processor);
    ~QSVersionChecker() override;

    /** Runs the check and keeps a newer answer; true when the dialog should be shown. Touches no
        component, so it may run on a worker. [worker] */
    bool checkForNewVersion();
    static bool checkForNewVersion (Query& query);

    /** Asks the site for its newest version; null when there is no usable answer. Blocking. [worker] */
    static std::unique_ptr<VersionInfo> queryLatestVersion (const Query& query);

    /** Fills the title and the release notes from the kept answer. [message] */
    void showAnswer();

    std::shared_ptr<Query> getQuery() const { return query; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;

    QSLabel titleLabel;
    QSLabel messageLabel;
    juce::TextEditor releaseNotes;
    juce::TextButton downloadButton { "Download" };
    juce::TextButton cancelButton { "Cancel" };
    juce::ToggleButton dontAskToggle { "Don't ask again" };

private:
    void buttonClicked (juce::Button* clicked) override;

    QSAudioProcessor& processor;
    std::shared_ptr<Query> query = std::make_shared<Query>();
    std::unique_ptr<juce::Drawable> logo;
    juce::Rectangle<int> logoArea { 10, 10, 26, 26 };
};
