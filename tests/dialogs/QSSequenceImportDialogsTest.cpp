/*
 * Tests both pieces in plain windows, without a processor or an editor. The quantize dialog
 * reports through a callback that appends to a list, so the tests see how many answers came as
 * well as their values. For the menu bar, layout and commands are read directly from the component
 * and from a menu built for a chosen selection count. One last test opens the popup and dismisses
 * it, with two listeners recording what they are told.
 */
#include "ui/QSUiTestSupport.h"

#include "dialogs/QSMidiImportSettingsModal.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSequenceManagerModalMenuBar.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSLookAndFeel.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

/*
    The two pieces of the sequence manager dialog that MIDI import goes through: the quantize
    dialog, shown in a modal manager over a window and answered with its buttons or dismissed by
    a background click, and the menu bar, its layout and its command menu, opened from its button.
*/
namespace
{
class MidiImportSettingsTest : public ::testing::Test
{
protected:
    MidiImportSettingsTest()
    {
        window.setSize (800, 400);
        window.addAndMakeVisible (manager);
        manager.setBounds (window.getLocalBounds());
        // Puts the window on the desktop, without which JUCE does not regard it or its children as
        // showing.
        window.addToDesktop (0);
        window.setVisible (true);

        // The callback writes into the fixture, so it must not run after the fixture has gone; the
        // destructor closes the dialog in time.
        dialog = std::make_shared<QSMidiImportSettingsModal> ([this] (bool confirmed, int quantize)
                                                              { answers.emplace_back (confirmed, quantize); });
        manager.showModal (dialog, QSMidiImportSettingsModal::defaultWidth, QSMidiImportSettingsModal::defaultHeight, false);
    }

    // Runs before the members are destroyed, so the dialog is closed while the window, the manager
    // and the answer list still exist.
    ~MidiImportSettingsTest() override { manager.closeAllModals(); }

    // Returns void because ASSERT_TRUE needs it. A failed wait leaves only this function; the
    // calling test goes on to its own checks.
    void click (juce::Button& button)
    {
        button.triggerClick();
        ASSERT_TRUE (qstest::pumpUntil ([&] { return manager.getNumModals() == 0; }));
    }

    // Declared first and so destroyed last, after the components that are drawn with it.
    std::shared_ptr<QSLookAndFeel> lookAndFeel = QSLookAndFeel::getSharedInstance();
    juce::Component window;
    QSModalManager manager;
    std::shared_ptr<QSMidiImportSettingsModal> dialog;
    // One entry for each call of the callback: whether it was confirmed, and the quantize value.
    std::vector<std::pair<bool, int>> answers;
};

TEST_F (MidiImportSettingsTest, OpensCentredAtItsSizeWithTheSixteenthGridChosen)
{
    // Centred in the 800 by 400 window: (800 - 300) / 2 = 250 and (400 - 190) / 2 = 105.
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (250, 105, 300, 190));
    EXPECT_EQ (dialog->quantizeBox.getText(), "1/16");
    EXPECT_EQ (dialog->quantizeBox.getNumItems(), 7);
    EXPECT_EQ (dialog->messageLabel.getBounds(), juce::Rectangle<int> (7, 7, 286, 99));
    EXPECT_EQ (dialog->quantizeBox.getBounds(), juce::Rectangle<int> (10, 101, 280, 28));
    // The buttons sit 10 from the right and bottom edges with 10 between them: Cancel ends at 210
    // + 80 = 290 of 300, OK at 200, and both at 180 of 190.
    EXPECT_EQ (dialog->okButton.getBounds(), juce::Rectangle<int> (120, 150, 80, 30));
    EXPECT_EQ (dialog->cancelButton.getBounds(), juce::Rectangle<int> (210, 150, 80, 30));

    const auto image = qsui::saveSnapshot (window, "midi-import-settings");
    EXPECT_EQ (qsui::opaqueBounds (qsui::paintComponent (*dialog)), juce::Rectangle<int> (0, 0, 300, 190));
    EXPECT_EQ (image.getWidth(), 800);
}

TEST_F (MidiImportSettingsTest, OkUntouchedGivesTheSixteenthGrid)
{
    click (dialog->okButton);
    // Comparing the whole list also proves that the callback ran exactly once. The 1/16 choice is
    // reported as 4.
    EXPECT_EQ (answers, (std::vector<std::pair<bool, int>> { { true, 4 } }));
    EXPECT_TRUE (dialog->isClosed);
}

TEST_F (MidiImportSettingsTest, NoQuantizeThenOkGivesTheFilesOwnTicks)
{
    dialog->quantizeBox.setText ("No quantize");
    click (dialog->okButton);
    // Confirmed with -1, which keeps this choice apart from the 0 that comes with a cancel.
    EXPECT_EQ (answers, (std::vector<std::pair<bool, int>> { { true, -1 } }));
}

TEST_F (MidiImportSettingsTest, CancelGivesNothingWhateverIsChosen)
{
    // A choice other than the preset one, so the 0 below shows that cancelling does not pass the
    // selection on.
    dialog->quantizeBox.setText ("1/128");
    click (dialog->cancelButton);
    EXPECT_EQ (answers, (std::vector<std::pair<bool, int>> { { false, 0 } }));
}

TEST_F (MidiImportSettingsTest, ABackgroundClickClosesItWithNoAnswer)
{
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    // The point 2, 2 is well outside the dialog, which starts at 250, 105. The handler is called
    // directly, so no real pointer is involved.
    manager.mouseDown (qsui::mouseEvent (manager, { 2.0f, 2.0f }, left));
    // Gives an answer that was merely posted the time to arrive; otherwise the empty list would
    // prove little.
    qstest::pumpFor (20);

    EXPECT_EQ (manager.getNumModals(), 0);
    EXPECT_TRUE (dialog->isClosed);
    EXPECT_TRUE (answers.empty());
}

//==============================================================================
struct RecordingListener : QSSequenceManagerModalMenuBar::Listener
{
    void menuItemChosen (QSSequenceManagerModalMenuBar* bar, int item) override { chosen.emplace_back (bar, item); }
    std::vector<std::pair<QSSequenceManagerModalMenuBar*, int>> chosen;
};

TEST (SequenceMenuBar, CentresItsTitleButNeverOverTheButton)
{
    const auto lookAndFeel = QSLookAndFeel::getSharedInstance();
    QSSequenceManagerModalMenuBar bar;
    EXPECT_EQ (bar.titleLabel.getText(), "SEQUENCES");
    EXPECT_EQ (bar.editButton.getButtonText(), "EDIT");
    EXPECT_EQ (bar.editButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xFF6F6F6F));

    const struct
    {
        int width;
        // At 800 the 200 wide title is centred: (800 - 200) / 2 = 300. At 300 centring would put
        // it at 50, under the button that ends at 5 + 96 = 101, so it starts at 101 and keeps the
        // remaining 199.
        juce::Rectangle<int> title;
    } cases[] = { { 300, { 101, 0, 199, 40 } }, { 800, { 300, 0, 200, 40 } } };

    for (const auto& c : cases)
    {
        bar.setSize (c.width, 40);
        EXPECT_EQ (bar.titleLabel.getBounds(), c.title) << c.width;
        EXPECT_EQ (bar.editButton.getBounds(), juce::Rectangle<int> (5, 5, 96, 30)) << c.width;
    }

    // The bar paints nothing of its own: photographed on the dialog's grey.
    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff555555)); }
    } backdrop;
    backdrop.setSize (800, 40);
    backdrop.addAndMakeVisible (bar);
    qsui::saveSnapshot (backdrop, "sequence-menu-bar");
}

struct MenuItemSeen
{
    juce::String text, shortcut;
    bool enabled;
};

// Copies the texts out, so the result does not depend on the menu or its iterator. Separators are
// left out, and two items with the same id would fall together into one entry.
std::map<int, MenuItemSeen> itemsOf (const juce::PopupMenu& menu)
{
    std::map<int, MenuItemSeen> items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (!item.isSeparator)
            items[item.itemID] = { item.text, item.shortcutKeyDescription, item.isEnabled };
    }

    return items;
}

TEST (SequenceMenuBar, TheDeleteCommandFollowsTheSelection)
{
    const auto lookAndFeel = QSLookAndFeel::getSharedInstance();
    QSSequenceManagerModalMenuBar bar;
    // Both expected texts come from JUCE's own key description, so they match its wording on the
    // platform the test runs on.
    const auto backspace = juce::KeyPress (8, juce::ModifierKeys::noModifiers, 0).getTextDescription();
    const auto ctrlA = juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0).getTextDescription();

    const struct
    {
        int selected;
        const char* text;
        // Only a count of exactly one takes the singular; none and several share the plural, and
        // with none the command is disabled.
        bool enabled;
    } cases[] = { { 0, "Delete Sequences...", false }, { 1, "Delete Sequence...", true }, { 3, "Delete Sequences...", true } };

    for (const auto& c : cases)
    {
        bar.selectedCount = c.selected;
        auto items = itemsOf (bar.createMenu());

        // Checked before the lookups, because indexing a map with an absent id would add an empty
        // entry instead of failing.
        ASSERT_EQ (items.size(), 3u);
        EXPECT_EQ (items[106].text, "Import MIDI File...");
        EXPECT_TRUE (items[106].enabled);
        EXPECT_EQ (items[102].text, c.text) << c.selected;
        EXPECT_EQ (items[102].enabled, c.enabled) << c.selected;
        EXPECT_EQ (items[102].shortcut, backspace);
        EXPECT_EQ (items[105].text, "Select All");
        EXPECT_EQ (items[105].shortcut, ctrlA);
        EXPECT_TRUE (items[105].enabled);
    }
}

TEST (SequenceMenuBar, DismissingTheMenuReportsNothingChosen)
{
    const auto lookAndFeel = QSLookAndFeel::getSharedInstance();
    juce::Component window;
    QSSequenceManagerModalMenuBar bar;
    // Two listeners, to show that the report reaches each of them once and with the same content.
    RecordingListener first, second;
    bar.addListener (&first);
    bar.addListener (&second);
    window.setSize (400, 40);
    window.addAndMakeVisible (bar);
    bar.setBounds (window.getLocalBounds());
    window.addToDesktop (0);
    window.setVisible (true);

    bar.editButton.triggerClick();
    // The popup opens only after the posted click is handled. The call returns true once there was
    // a menu to dismiss, so polling it covers both the opening and the closing.
    ASSERT_TRUE (qstest::pumpUntil ([] { return juce::PopupMenu::dismissAllActiveMenus(); }));
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !second.chosen.empty(); }));

    // 0 is the result JUCE gives for a menu closed without a choice; the bar passes it on instead
    // of staying silent.
    EXPECT_EQ (first.chosen, (std::vector<std::pair<QSSequenceManagerModalMenuBar*, int>> { { &bar, 0 } }));
    EXPECT_EQ (second.chosen, first.chosen);
    // The listeners were declared after the bar and are destroyed before it, so they are removed
    // while both sides still exist.
    bar.removeListener (&first);
    bar.removeListener (&second);
}
} // namespace
