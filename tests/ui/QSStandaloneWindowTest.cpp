#include "QSUiTestSupport.h"

#include "app/QSStandaloneWindow.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSFontHolder.h"
#include "ui/QSLookAndFeel.h"
#include "ui/QSMainViewScreen.h"
#include "ui/browser/QSLibraryBrowser.h"

#include <gtest/gtest.h>

/*
    The desktop program's window as a musician meets it: JUCE's standalone window and holder as
    the program builds them, its title bar, the "Options" button and its menu, the Audio/MIDI
    settings window and the state file chooser that the menu opens, and BROWSE's tabs in the
    editor it hosts. Each surface is checked in its own state (whose look and feel draws it, its
    colours, the face its text resolves to) and in what the X server shows (contrast of its text
    and the colour behind it).
*/
namespace
{
/** JUCE's dark scheme, which the program's look replaces in JUCE's own windows: its blue-grey
    window and widget colours. */
const juce::Colour stockWindowColour =
    juce::LookAndFeel_V4::getDarkColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::windowBackground);
const juce::Colour stockWidgetColour =
    juce::LookAndFeel_V4::getDarkColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::widgetBackground);

/** A sound card of the tests' own, since the machines that run them have none: two outputs, each
    with three rates and three buffer sizes. It opens and starts as a device does and runs no
    audio thread; the device manager holds only what the settings window chose. */
class TestSoundCard : public juce::AudioIODeviceType
{
public:
    static constexpr const char* cardName = "Test Sound Card";

    TestSoundCard() : juce::AudioIODeviceType (cardName) { }

    void scanForDevices() override { }
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray ({ "Test Output", "Test Output 2" });
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr || asInput ? -1 : getDeviceNames (false).indexOf (device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        return getDeviceNames (false).contains (outputName) ? new Device (outputName) : nullptr;
    }

private:
    class Device : public juce::AudioIODevice
    {
    public:
        explicit Device (const juce::String& name) : juce::AudioIODevice (name, cardName) { }
        ~Device() override { close(); }

        juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
        juce::StringArray getInputChannelNames() override { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 128, 256, 512 }; }
        int getDefaultBufferSize() override { return 256; }

        juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double sampleRate, int bufferSize) override
        {
            activeOutputs = outputs;
            rate = sampleRate > 0.0 ? sampleRate : 44100.0;
            samples = bufferSize > 0 ? bufferSize : 256;
            opened = true;
            return {};
        }

        void close() override
        {
            stop();
            opened = false;
        }

        bool isOpen() override { return opened; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (newCallback != nullptr && callback == nullptr)
            {
                newCallback->audioDeviceAboutToStart (this);
                callback = newCallback;
            }
        }

        void stop() override
        {
            if (auto* stopping = std::exchange (callback, nullptr))
                stopping->audioDeviceStopped();
        }

        bool isPlaying() override { return callback != nullptr; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return samples; }
        double getCurrentSampleRate() override { return rate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override { return {}; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

    private:
        juce::AudioIODeviceCallback* callback = nullptr;
        juce::BigInteger activeOutputs;
        double rate = 44100.0;
        int samples = 256;
        bool opened = false;
    };
};

class StandaloneWindowTest : public ::testing::Test
{
protected:
    StandaloneWindowTest()
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
        juce::PropertiesFile::Options options;
        options.applicationName = "QuorelSamplerStandalone";
        options.filenameSuffix = ".xml";
        settings =
            std::make_unique<juce::PropertiesFile> (qstest::makeScratchFolder ("standalone").getChildFile ("s.xml"), options);
        window = std::make_unique<QSStandaloneWindow> ("QuorelSampler", settings.get());
        window->setVisible (true);
    }

    ~StandaloneWindowTest() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        // Menus and dialogs go on the message loop; the next test must not meet them.
        qstest::pumpUntil (
            [this]
            { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0 && otherWindows().empty(); });
        window.reset();
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    }

    /** The desktop windows other than the program's own window that show now. */
    std::vector<juce::Component*> otherWindows() const
    {
        std::vector<juce::Component*> found;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != window.get() && c->isShowing())
                found.push_back (c);

        return found;
    }

    template <typename Kind>
    Kind* waitForWindow()
    {
        Kind* found = nullptr;
        qstest::pumpUntil (
            [&]
            {
                for (auto* c : otherWindows())
                    if ((found = dynamic_cast<Kind*> (c)) != nullptr)
                        return true;
                return false;
            },
            10000);
        return found;
    }

    /** Opens the Options menu with a click and returns its window. */
    juce::Component* openOptionsMenu()
    {
        auto* options = window->getOptionsButton();

        if (options == nullptr)
            return nullptr;

        options->triggerClick();
        juce::Component* menu = nullptr;
        qstest::pumpUntil (
            [&]
            {
                for (auto* c : otherWindows())
                    if (auto* handler = c->getAccessibilityHandler();
                        handler != nullptr && handler->getRole() == juce::AccessibilityRole::popupMenu)
                        menu = c;

                return menu != nullptr && menu->getNumChildComponents() > 0;
            },
            10000);
        return menu;
    }

    /** Chooses the menu's item at that position among its items, with the keys a user presses. */
    void chooseOptionsItem (int position)
    {
        auto* menu = openOptionsMenu();
        ASSERT_NE (menu, nullptr);

        for (int i = 0; i <= position; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));

        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }

    /** What the X server shows of the window once it shows what the window paints, rather than
        what lay there before the window was mapped (read again until most pixels agree, at most
        10 s), also written as a PNG. */
    static juce::Image shownOncePainted (juce::Component& c, const juce::String& name)
    {
        const auto painted = qsui::paintComponent (c);
        qstest::pumpUntil (
            [&]
            {
                const auto shot = qsui::captureScreen (c.getScreenBounds());

                if (shot.getBounds() != painted.getBounds())
                    return false;

                int same = 0;
                for (int y = 0; y < shot.getHeight(); ++y)
                    for (int x = 0; x < shot.getWidth(); ++x)
                        same += shot.getPixelAt (x, y) == painted.getPixelAt (x, y).withAlpha (1.0f) ? 1 : 0;

                return same * 10 > shot.getWidth() * shot.getHeight() * 9;
            },
            10000);
        return qsui::captureShown (c, name);
    }

    static bool drawsInTheProgramsLook (juce::Component& c)
    {
        return dynamic_cast<QSLookAndFeel*> (&c.getLookAndFeel()) != nullptr;
    }

    /** The face text of that font is drawn in. */
    static juce::String faceOf (const juce::Font& font)
    {
        auto face = font.getTypefacePtr();
        return face != nullptr ? face->getName() : juce::String();
    }

    static juce::String programFace() { return QSFontHolder::getInstance()->regularTypeface->getName(); }

    /** The first showing component of that kind inside the component. */
    template <typename Kind>
    static Kind* findChild (juce::Component& root)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* found = dynamic_cast<Kind*> (child); found != nullptr && found->isShowing())
                return found;

            if (auto* inner = findChild<Kind> (*child))
                return inner;
        }

        return nullptr;
    }

    /** The showing text button with that caption inside the component, or null. */
    static juce::TextButton* buttonNamed (juce::Component& root, const juce::String& caption)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child);
                button != nullptr && button->isShowing() && button->getButtonText() == caption)
                return button;

            if (auto* inner = buttonNamed (*child, caption))
                return inner;
        }

        return nullptr;
    }

    /** Every label inside the component, where it shows. */
    static std::vector<juce::Label*> labelsIn (juce::Component& root)
    {
        std::vector<juce::Label*> found;
        std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
        {
            for (auto* child : c.getChildren())
            {
                if (auto* label = dynamic_cast<juce::Label*> (child);
                    label != nullptr && label->isShowing() && label->getText().isNotEmpty())
                    found.push_back (label);
                walk (*child);
            }
        };
        walk (root);
        return found;
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<QSStandaloneWindow> window;
};

TEST_F (StandaloneWindowTest, TitleBarAndItsOptionsButtonAndMenuDrawInTheProgramsLook)
{
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (QSLookAndFeel::windowColour));
    auto* options = window->getOptionsButton();
    ASSERT_NE (options, nullptr);
    EXPECT_EQ (options->getButtonText(), "Options");
    EXPECT_TRUE (drawsInTheProgramsLook (*options));
    EXPECT_EQ (faceOf (options->getLookAndFeel().getTextButtonFont (*options, options->getHeight())),
               QSFontHolder::getInstance()->boldTypeface->getName());

    for (auto* button : { window->getCloseButton(), window->getMinimiseButton() })
    {
        ASSERT_NE (button, nullptr);
        EXPECT_NE (dynamic_cast<QSLookAndFeel::TitleBarButton*> (button), nullptr) << button->getName();
    }

    const auto shown = qsui::captureShown (*window, "standalone-window");
    ASSERT_TRUE (shown.isValid());
    const auto barHeight = window->getTitleBarHeight();

    // The bar's own colour beside the button and the title, not the platform's blue-grey.
    const auto bar = shown.getPixelAt (options->getRight() + 6, barHeight / 2);
    EXPECT_EQ (bar, QSLookAndFeel::titleBarColour());
    EXPECT_NE (bar, stockWidgetColour);

    const auto titleWidth = 200;
    const juce::Rectangle<int> titleArea ((window->getWidth() - titleWidth) / 2, 0, titleWidth, barHeight);
    EXPECT_GE (qsui::textContrast (shown, titleArea), 4.5) << "the title";
    EXPECT_GE (qsui::textContrast (shown, options->getBounds()), 4.5) << "Options";

    for (auto* button : { window->getCloseButton(), window->getMinimiseButton() })
        EXPECT_GE (qsui::textContrast (shown, window->getLocalArea (button->getParentComponent(), button->getBounds())), 4.5)
            << button->getName();

    // The menu: the program's menu colours, and its text in the program's face.
    auto* menu = openOptionsMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_TRUE (drawsInTheProgramsLook (*menu));
    EXPECT_EQ (faceOf (menu->getLookAndFeel().getPopupMenuFont()), programFace());

    const auto menuShown = shownOncePainted (*menu, "standalone-options-menu");
    ASSERT_TRUE (menuShown.isValid());
    int rows = 0;

    for (auto* row : menu->getChildren())
    {
        if (row->getHeight() < 12)
            continue;

        ++rows;
        EXPECT_GE (qsui::textContrast (menuShown, row->getBoundsInParent().reduced (1)), 4.5)
            << row->getAccessibilityHandler()->getTitle();
    }

    EXPECT_EQ (rows, 4);
}

TEST_F (StandaloneWindowTest, AudioMidiSettingsWindowDrawsInTheProgramsLook)
{
    chooseOptionsItem (0);
    auto* dialog = waitForWindow<juce::DialogWindow>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Audio/MIDI Settings");
    EXPECT_EQ (dialog->getBackgroundColour(), juce::Colour (QSLookAndFeel::windowColour));

    auto* content = dialog->getContentComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_TRUE (drawsInTheProgramsLook (*content));

    const auto shown = shownOncePainted (*dialog, "standalone-audio-settings");
    ASSERT_TRUE (shown.isValid());
    const auto behind = shown.getPixelAt (2, shown.getHeight() - 3);
    EXPECT_EQ (behind, juce::Colour (QSLookAndFeel::windowColour));
    EXPECT_NE (behind, stockWindowColour);

    const auto labels = labelsIn (*content);
    ASSERT_FALSE (labels.empty());

    for (auto* label : labels)
    {
        EXPECT_EQ (faceOf (label->getLookAndFeel().getLabelFont (*label)), programFace()) << label->getText();
        EXPECT_GE (qsui::textContrast (shown, dialog->getLocalArea (label, label->getLocalBounds())), 4.5) << label->getText();
    }
}

TEST_F (StandaloneWindowTest, NoMidiInputsMessageReadsOnItsList)
{
    if (!juce::MidiInput::getAvailableDevices().isEmpty())
        GTEST_SKIP() << "this machine has MIDI inputs, so their list names them instead";

    chooseOptionsItem (0);
    auto* dialog = waitForWindow<juce::DialogWindow>();
    ASSERT_NE (dialog, nullptr);
    auto* content = dialog->getContentComponent();
    ASSERT_NE (content, nullptr);

    // JUCE draws its message in a fixed grey on the list's own colour, in the list's upper half.
    juce::Component* inputs = nullptr;

    for (auto* label : labelsIn (*content))
        if (label->getText() == "Active MIDI inputs:")
            inputs = label->getAttachedComponent();

    ASSERT_NE (dynamic_cast<juce::ListBox*> (inputs), nullptr);
    const auto shown = shownOncePainted (*dialog, "standalone-no-midi-inputs");
    ASSERT_TRUE (shown.isValid());
    const auto area = dialog->getLocalArea (inputs, inputs->getLocalBounds());
    EXPECT_GE (qsui::textContrast (shown, area.withHeight (area.getHeight() / 2).reduced (3)), 4.5);
}

/*
    The settings window's drop-down lists, with a sound card of the tests' own in the device
    manager. A choice is made as a click on a row of a list's pop-up makes it (the menu's result
    becomes the box's selected id, whose change the box then sends), since under an X server
    without a window manager a pop-up of this window closes by itself before a click could reach
    it; each list offers the choices of the card, and the device manager then runs what was chosen.
*/
TEST_F (StandaloneWindowTest, SettingsWindowsListsSetUpTheDevice)
{
    auto& devices = window->getDeviceManager();
    devices.addAudioDeviceType (std::make_unique<TestSoundCard>());
    devices.setCurrentAudioDeviceType (TestSoundCard::cardName, true);
    auto setup = devices.getAudioDeviceSetup();
    setup.outputDeviceName = "Test Output";
    setup.sampleRate = 44100.0;
    setup.bufferSize = 256;
    ASSERT_EQ (devices.setAudioDeviceSetup (setup, true), juce::String());
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);

    chooseOptionsItem (0);
    auto* dialog = waitForWindow<juce::DialogWindow>();
    ASSERT_NE (dialog, nullptr);
    auto* content = dialog->getContentComponent();
    ASSERT_NE (content, nullptr);

    /** The drop-down list that the label with that caption names; the window builds its lists
        again after each change. */
    const auto listNamed = [content] (const juce::String& caption) -> juce::ComboBox*
    {
        for (auto* label : labelsIn (*content))
            if (label->getText() == caption)
                return dynamic_cast<juce::ComboBox*> (label->getAttachedComponent());
        return nullptr;
    };

    const auto shown = shownOncePainted (*dialog, "standalone-audio-settings-lists");
    ASSERT_TRUE (shown.isValid());

    const struct
    {
        const char* list;
        const char* choice;
        std::function<bool (const juce::AudioDeviceManager::AudioDeviceSetup&)> chosen;
    } cases[] = {
        { "Sample rate:", "48000 Hz", [] (const auto& s) { return s.sampleRate == 48000.0; } },
        { "Audio buffer size:", "512 samples (10.7 ms)", [] (const auto& s) { return s.bufferSize == 512; } },
        { "Output:", "Test Output 2", [] (const auto& s) { return s.outputDeviceName == "Test Output 2"; } },
        { "Sample rate:", "96000 Hz", [] (const auto& s) { return s.sampleRate == 96000.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.list) + " " + c.choice);
        auto* list = listNamed (c.list);
        ASSERT_NE (list, nullptr);
        EXPECT_TRUE (drawsInTheProgramsLook (*list));
        // What it shows, left of its chevron.
        EXPECT_GE (
            qsui::textContrast (shown, dialog->getLocalArea (list, list->getLocalBounds().withTrimmedRight (24)).reduced (2)),
            4.5);

        int id = 0;
        juce::StringArray offered;

        for (int i = 0; i < list->getNumItems(); ++i)
        {
            offered.add (list->getItemText (i));
            if (list->getItemText (i) == c.choice)
                id = list->getItemId (i);
        }

        ASSERT_NE (id, 0) << offered.joinIntoString (", ");
        list->setSelectedId (id);
        EXPECT_TRUE (qstest::pumpUntil ([&] { return c.chosen (devices.getAudioDeviceSetup()); }, 10000));

        // The device runs what was chosen, and the list shows it.
        auto* device = devices.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_TRUE (device->isPlaying());
        EXPECT_TRUE (qstest::pumpUntil (
            [&]
            {
                auto* now = listNamed (c.list);
                return now != nullptr && now->getText() == c.choice;
            },
            10000));
    }

    EXPECT_EQ (devices.getCurrentAudioDevice()->getName(), "Test Output 2");
    EXPECT_EQ (devices.getCurrentAudioDevice()->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (devices.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 512);
}

TEST_F (StandaloneWindowTest, StateFileChooserDrawsInTheProgramsLook)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's own file chooser is used here";

    // A folder of saved states the chooser opens in, the last one chosen named in its file box.
    const auto folder = qstest::makeScratchFolder ("saved-states");
    ASSERT_TRUE (folder.getChildFile ("Takes").createDirectory());

    for (auto* name : { "bass.xml", "keys.xml" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("<state/>"));

    settings->setValue ("lastStateFile", folder.getChildFile ("keys.xml").getFullPathName());

    // "Load a saved state..." is the third item.
    chooseOptionsItem (2);
    auto* chooser = waitForWindow<juce::FileChooserDialogBox>();
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->getBackgroundColour(), juce::Colour (QSLookAndFeel::windowColour));
    EXPECT_TRUE (drawsInTheProgramsLook (*chooser));

    auto* list = findChild<juce::FileListComponent> (*chooser);
    ASSERT_NE (list, nullptr);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return list->getModel()->getNumRows() == 3; }));

    const auto shown = shownOncePainted (*chooser, "standalone-state-chooser");
    ASSERT_TRUE (shown.isValid());
    EXPECT_EQ (shown.getPixelAt (3, shown.getHeight() / 2), juce::Colour (QSLookAndFeel::windowColour));

    // The folder box and the file name box are the program's dark fields, not the platform's, and
    // the folder and the name in them read.
    for (auto* field :
         { (juce::Component*) findChild<juce::ComboBox> (*chooser), (juce::Component*) findChild<juce::TextEditor> (*chooser) })
    {
        ASSERT_NE (field, nullptr);
        const auto area = chooser->getLocalArea (field, field->getLocalBounds());
        const auto inside = shown.getPixelAt (area.getRight() - 40, area.getCentreY());
        EXPECT_EQ (inside, juce::Colour (QSLookAndFeel::windowColour).overlaidWith (juce::Colour (QSLookAndFeel::baseColour)));
        EXPECT_NE (inside, stockWindowColour);
        EXPECT_GE (qsui::textContrast (shown, area.reduced (2)), 4.5) << field->getName();
    }

    // Each row's name, and the size and date of the files, read on the list and on the chosen row.
    for (int row = 0; row < 3; ++row)
    {
        auto* item = list->getComponentForRowNumber (row);
        ASSERT_NE (item, nullptr) << row;
        const auto file = list->directoryContentsList.getFile (row);
        const auto name = file.getFileName() + (list->isRowSelected (row) ? " (chosen)" : "");
        const auto area = chooser->getLocalArea (item, item->getLocalBounds());
        const auto detailsX = area.getX() + juce::roundToInt ((float) area.getWidth() * 0.7f);
        EXPECT_GE (qsui::textContrast (shown, area.withRight (detailsX).withTrimmedLeft (32)), 4.5) << name;

        if (!file.isDirectory())
        {
            EXPECT_GE (qsui::textContrast (shown, area.withLeft (detailsX)), 4.5) << name << ", its size and date";
        }
    }

    // The chosen row stands apart from the list it lies in (3:1, as for any part of a control).
    const auto chosenRow = list->getSelectedRow();
    ASSERT_TRUE (juce::isPositiveAndBelow (chosenRow, 3)) << "the last state chosen";
    EXPECT_EQ (list->directoryContentsList.getFile (chosenRow), folder.getChildFile ("keys.xml"));
    auto* chosen = list->getComponentForRowNumber (chosenRow);
    const auto chosenArea = chooser->getLocalArea (chosen, chosen->getLocalBounds());
    const auto emptyArea = chooser->getLocalArea (list, list->getLocalBounds()).withTrimmedTop (chosenArea.getHeight() * 4);
    EXPECT_GE (qsui::contrastRatio (shown.getPixelAt (chosenArea.getRight() - 3, chosenArea.getCentreY()),
                                    shown.getPixelAt (emptyArea.getCentreX(), emptyArea.getCentreY())),
               3.0);

    int buttons = 0;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->isShowing())
            {
                ++buttons;
                EXPECT_TRUE (drawsInTheProgramsLook (*button));
                // "Open" waits for a file to be chosen; disabled captions may be dimmer.
                if (button->isEnabled())
                {
                    EXPECT_GE (qsui::textContrast (shown, chooser->getLocalArea (button, button->getLocalBounds())), 4.5)
                        << button->getButtonText();
                }
            }
            walk (*child);
        }
    };
    walk (*chooser);
    EXPECT_GE (buttons, 2) << "Open and Cancel";

    for (auto* label : labelsIn (*chooser))
    {
        EXPECT_EQ (faceOf (label->getLookAndFeel().getLabelFont (*label)), programFace()) << label->getText();
        EXPECT_GE (qsui::textContrast (shown, chooser->getLocalArea (label, label->getLocalBounds())), 4.5) << label->getText();
    }

    // The title above the folder box.
    EXPECT_GE (qsui::textContrast (shown, chooser->getLocalBounds()
                                              .withHeight (chooser->getLocalArea (list, list->getLocalBounds()).getY())
                                              .withTrimmedTop (4)
                                              .removeFromTop (24)),
               4.5)
        << "the title";
}

TEST_F (StandaloneWindowTest, OverwriteQuestionOfTheSaveChooserDrawsInTheProgramsLook)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's own file chooser is used here";

    const auto saved = qstest::makeScratchFolder ("saved-states").getChildFile ("keys.xml");
    ASSERT_TRUE (saved.replaceWithText ("<state/>"));
    settings->setValue ("lastStateFile", saved.getFullPathName());

    // "Save current state..." is the second item; saving over the state named asks first.
    chooseOptionsItem (1);
    auto* chooser = waitForWindow<juce::FileChooserDialogBox>();
    ASSERT_NE (chooser, nullptr);
    auto* save = buttonNamed (*chooser, "Save");
    ASSERT_NE (save, nullptr);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return save->isEnabled(); }));
    save->triggerClick();

    auto* question = waitForWindow<juce::AlertWindow>();
    ASSERT_NE (question, nullptr);
    EXPECT_TRUE (drawsInTheProgramsLook (*question));
    const auto shown = shownOncePainted (*question, "standalone-overwrite-question");
    ASSERT_TRUE (shown.isValid());
    EXPECT_EQ (shown.getPixelAt (shown.getWidth() - 6, shown.getHeight() / 3), juce::Colour (QSLookAndFeel::windowColour));

    // The title and the question beside the warning sign, above the buttons.
    int buttonsTop = question->getHeight();
    std::vector<juce::TextButton*> buttons;

    for (auto* child : question->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->isShowing())
        {
            buttons.push_back (button);
            buttonsTop = juce::jmin (buttonsTop, button->getY());
        }

    ASSERT_EQ (buttons.size(), 2u) << "Overwrite and Cancel";
    const auto text = juce::Rectangle<int> (80, 0, question->getWidth() - 80, buttonsTop).reduced (4);
    EXPECT_GE (qsui::textContrast (shown, text.withHeight (text.getHeight() / 2)), 4.5) << "the title";
    EXPECT_GE (qsui::textContrast (shown, text.withTrimmedTop (text.getHeight() / 2)), 4.5) << "the question";

    for (auto* button : buttons)
    {
        EXPECT_TRUE (drawsInTheProgramsLook (*button));
        EXPECT_GE (qsui::textContrast (shown, button->getBounds()), 4.5) << button->getButtonText();
    }

    // Cancel leaves the state that was saved as it was.
    auto* cancel = buttonNamed (*question, "Cancel");
    ASSERT_NE (cancel, nullptr);
    cancel->triggerClick();

    juce::Component::SafePointer<juce::Component> asked (question);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return asked == nullptr || !asked->isShowing(); }));
    EXPECT_EQ (saved.loadFileAsString(), "<state/>");
}

TEST_F (StandaloneWindowTest, NewFolderQuestionOfTheSaveChooserReadsAndMakesTheFolder)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's own file chooser is used here";

    const auto folder = qstest::makeScratchFolder ("saved-states");
    settings->setValue ("lastStateFile", folder.getChildFile ("keys.xml").getFullPathName());
    chooseOptionsItem (1);
    auto* chooser = waitForWindow<juce::FileChooserDialogBox>();
    ASSERT_NE (chooser, nullptr);
    auto* newFolder = buttonNamed (*chooser, "New Folder");
    ASSERT_NE (newFolder, nullptr);
    newFolder->triggerClick();

    auto* question = waitForWindow<juce::AlertWindow>();
    ASSERT_NE (question, nullptr);
    auto* name = question->getTextEditor ("Folder Name");
    ASSERT_NE (name, nullptr);
    name->insertTextAtCaret ("Takes");

    const auto shown = shownOncePainted (*question, "standalone-new-folder-question");
    ASSERT_TRUE (shown.isValid());
    EXPECT_EQ (shown.getPixelAt (shown.getWidth() - 6, shown.getHeight() / 3), juce::Colour (QSLookAndFeel::windowColour));
    const auto nameArea = name->getBoundsInParent();
    EXPECT_GE (qsui::textContrast (shown, nameArea.reduced (2)), 4.5) << "the typed name";
    EXPECT_GE (qsui::textContrast (shown, question->getLocalBounds().withBottom (nameArea.getY()).reduced (4)), 4.5)
        << "the title and the question";

    auto* create = buttonNamed (*question, "Create Folder");
    ASSERT_NE (create, nullptr);

    for (auto* button : { create, buttonNamed (*question, "Cancel") })
    {
        ASSERT_NE (button, nullptr);
        EXPECT_TRUE (drawsInTheProgramsLook (*button));
        EXPECT_GE (qsui::textContrast (shown, button->getBounds()), 4.5) << button->getButtonText();
    }

    create->triggerClick();
    EXPECT_TRUE (qstest::pumpUntil ([&] { return folder.getChildFile ("Takes").isDirectory(); }));
}

TEST_F (StandaloneWindowTest, BrowseTabsAreFlatAndReadable)
{
    auto* editor = dynamic_cast<QSAudioProcessorEditor*> (window->getAudioProcessor()->getActiveEditor());
    ASSERT_NE (editor, nullptr);
    editor->getMainScreen().browseButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return editor->getLibraryBrowser() != nullptr; }));
    auto& bar = editor->getLibraryBrowser()->tabs.getTabbedButtonBar();
    ASSERT_EQ (bar.getNumTabs(), 2);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return bar.isShowing(); }));

    const auto shown = shownOncePainted (*window, "standalone-browse-tabs");
    ASSERT_TRUE (shown.isValid());

    for (int i = 0; i < bar.getNumTabs(); ++i)
    {
        auto* tab = bar.getTabButton (i);
        const auto area = window->getLocalArea (tab, tab->getActiveArea());
        EXPECT_GE (qsui::textContrast (shown, area.reduced (2)), 4.5) << tab->getButtonText();

        // Flat: the strip left of the caption is one colour from the tab's top to its bottom.
        const auto x = area.getX() + 4;
        const auto top = shown.getPixelAt (x, area.getY() + 2);

        for (int y = area.getY() + 2; y < area.getBottom() - 2; ++y)
            ASSERT_EQ (shown.getPixelAt (x, y), top) << tab->getButtonText() << " at row " << (y - area.getY());
    }

    // The tabs apart from the front one are told apart from it.
    const auto front = window->getLocalArea (bar.getTabButton (0), bar.getTabButton (0)->getActiveArea());
    const auto back = window->getLocalArea (bar.getTabButton (1), bar.getTabButton (1)->getActiveArea());
    EXPECT_NE (shown.getPixelAt (front.getX() + 4, front.getCentreY()), shown.getPixelAt (back.getX() + 4, back.getCentreY()));
}
} // namespace
