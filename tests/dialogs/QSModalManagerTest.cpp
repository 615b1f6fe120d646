/*
 * Drives the modal manager and its question, message and text-box dialogs without an editor, on a
 * bare 800 by 400 overlay. Recording dialogs write their shown and closed calls into one shared
 * list, which lets the tests compare the order of events across several dialogs. The manager keeps
 * shown dialogs in a stack whose last entry is on top, and it shares ownership of them, so tests
 * hold weak or raw pointers when they check lifetime and shared ones when they look at a closed
 * dialog. Clicks on buttons are asynchronous and are followed by pumping; background clicks are
 * sent directly to the manager.
 */
#include "ui/QSUiTestSupport.h"

#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/QSSimpleTextboxModal.h"
#include "dialogs/QSYesNoModal.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSLookAndFeel.h"

#include <gtest/gtest.h>

/*
    The dialog overlay and its three general dialogs, driven as a person would: shown, clicked
    (buttons, the dimmed background), typed into, and resized with their editor.
*/
namespace
{
/** A dialog that records what the manager tells it. */
struct RecordingModal : QSModal
{
    // The flag is set per dialog so that a test can mix dialogs that allow a background click to
    // close them with ones that refuse it.
    RecordingModal (juce::StringArray& log, juce::String name, bool dismissable = true) : events (log), id (std::move (name))
    {
        dismissOnBackgroundClick = dismissable;
    }

    void modalShown() override { events.add (id + " shown"); }
    void modalClosed() override
    {
        // Logged before the callback runs, so whatever the callback shows or closes appears after
        // this entry in the list.
        events.add (id + " closed");
        if (onClosed)
            onClosed();
    }

    // A reference to the test's list, shared by its recorders: that is what makes the order
    // between dialogs visible.
    juce::StringArray& events;
    juce::String id;
    std::function<void()> onClosed;
};

class ModalManagerTest : public ::testing::Test
{
protected:
    // The centred positions expected below are worked out from this size.
    ModalManagerTest() { manager.setBounds (0, 0, 800, 400); }

    void clickBackground()
    {
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        // The event goes straight to the manager without hit testing. The point (2, 2) also lies
        // outside the dialogs, which are centred and much smaller than the overlay when this is
        // called.
        manager.mouseDown (qsui::mouseEvent (manager, { 2.0f, 2.0f }, left));
    }

    // Declared before the manager, so it is created first and outlives it.
    std::shared_ptr<QSLookAndFeel> lookAndFeel = QSLookAndFeel::getSharedInstance();
    QSModalManager manager;
    juce::StringArray events;
};

TEST_F (ModalManagerTest, ClosingBeforeAnythingWasShownChangesNothing)
{
    RecordingModal loose (events, "a");
    // Made visible by hand, because closing the last dialog hides the overlay: if it stays
    // visible, the call for an unknown dialog really did nothing.
    manager.setVisible (true);
    manager.closeModal (&loose);
    EXPECT_TRUE (manager.isVisible());
    EXPECT_TRUE (events.isEmpty());
    EXPECT_FALSE (loose.isClosed);

    // Never shown: no manager, so closing itself does nothing either.
    loose.closeSelf();
    EXPECT_FALSE (loose.isClosed);
}

TEST_F (ModalManagerTest, ShownDialogsStackCentredAtTheirSizes)
{
    auto lower = std::make_shared<RecordingModal> (events, "lower");
    auto upper = std::make_shared<RecordingModal> (events, "upper");
    manager.showModal (lower, 400, 300, true);
    manager.showModal (upper, 200, 100, true);

    EXPECT_TRUE (manager.isVisible());
    EXPECT_EQ (manager.getNumModals(), 2);
    // Centred in 800 by 400: (800 - 400) / 2 = 200 and (400 - 300) / 2 = 50 for the lower one, 300
    // and 150 for the upper one.
    EXPECT_EQ (lower->getBounds(), juce::Rectangle<int> (200, 50, 400, 300));
    EXPECT_EQ (upper->getBounds(), juce::Rectangle<int> (300, 150, 200, 100));
    EXPECT_EQ (upper->modalManager, &manager);
    EXPECT_EQ (events, juce::StringArray ({ "lower shown", "upper shown" }));
    // JUCE paints children with a higher index later, so the dialog shown last must have the
    // higher one to be on top.
    EXPECT_GT (manager.getIndexOfChildComponent (upper.get()), manager.getIndexOfChildComponent (lower.get()));

    // The editor resized: every dialog keeps its size, centred again.
    manager.setBounds (0, 0, 1000, 600);
    EXPECT_EQ (lower->getBounds(), juce::Rectangle<int> (300, 150, 400, 300));
    EXPECT_EQ (upper->getBounds(), juce::Rectangle<int> (400, 250, 200, 100));
}

TEST_F (ModalManagerTest, BackgroundClickClosesAllOnlyWhenEveryDialogAllowsIt)
{
    // One refusal is enough to keep both dialogs open. It is tried in either position, so a check
    // of only the top or only the bottom dialog would fail one of these rows.
    const struct
    {
        bool lower;
        bool upper;
        bool closes;
    } cases[] = { { true, true, true }, { true, false, false }, { false, true, false } };

    for (const auto& c : cases)
    {
        events.clear();
        auto lower = std::make_shared<RecordingModal> (events, "lower", c.lower);
        auto upper = std::make_shared<RecordingModal> (events, "upper", c.upper);
        manager.showModal (lower, 100, 100, false);
        manager.showModal (upper, 100, 100, true);
        // Drops the two "shown" entries, so that the list compared below holds only what the click
        // caused.
        events.clear();

        clickBackground();

        EXPECT_EQ (manager.getNumModals(), c.closes ? 0 : 2);
        EXPECT_EQ (manager.isVisible(), !c.closes);
        // Closing runs from the top of the stack down, so the upper dialog hears of it first.
        EXPECT_EQ (events, c.closes ? juce::StringArray ({ "upper closed", "lower closed" }) : juce::StringArray());
        // The refusing rows leave two dialogs open, and these must be gone before the next row
        // counts its own.
        manager.closeAllModals();
    }
}

TEST_F (ModalManagerTest, ShowingWithoutKeepingOthersClosesThemFirst)
{
    auto first = std::make_shared<RecordingModal> (events, "first");
    auto second = std::make_shared<RecordingModal> (events, "second");
    auto third = std::make_shared<RecordingModal> (events, "third");
    manager.showModal (first, 100, 100, true);
    manager.showModal (second, 100, 100, true);
    manager.showModal (third, 100, 100, false);

    // With the last argument false, the open dialogs are closed from the top down before the new
    // one is told that it is shown.
    EXPECT_EQ (events, juce::StringArray ({ "first shown", "second shown", "second closed", "first closed", "third shown" }));
    EXPECT_EQ (manager.getNumModals(), 1);
    EXPECT_EQ (manager.getModal (0), third.get());
    EXPECT_FALSE (first->isVisible());
    // The test's pointer keeps the closed dialog alive, and so its detachment from the overlay can
    // be seen.
    EXPECT_EQ (first->getParentComponent(), nullptr);
}

TEST_F (ModalManagerTest, ADialogShownWhileAnotherClosesStaysStacked)
{
    auto welcome = std::make_shared<RecordingModal> (events, "welcome");
    auto login = std::make_shared<RecordingModal> (events, "login");
    // The callback runs during the closing of the welcome dialog, so the manager's stack changes
    // while it is still at work on it. The lambda's copy of the pointer keeps the login dialog
    // alive until then.
    welcome->onClosed = [this, login] { manager.showModal (login, 400, 150, true); };
    manager.showModal (welcome, 320, 300, false);

    welcome->closeSelf();

    EXPECT_TRUE (welcome->isClosed);
    // Only the closing dialog's entry may go. If the manager removed whatever was last, or hid the
    // overlay because its only dialog had closed, the new dialog would be lost.
    EXPECT_EQ (manager.getNumModals(), 1);
    EXPECT_EQ (manager.getModal (0), login.get());
    EXPECT_TRUE (manager.isVisible());

    // The same when every dialog is closed at once.
    auto again = std::make_shared<RecordingModal> (events, "again");
    login->onClosed = [this, again] { manager.showModal (again, 100, 100, true); };
    // Closes the dialogs that were open at the call and not the one shown by a callback meanwhile;
    // a loop that ran until the stack was empty would close that one too.
    manager.closeAllModals();
    EXPECT_EQ (manager.getNumModals(), 1);
    EXPECT_EQ (manager.getModal (0), again.get());
    EXPECT_TRUE (manager.isVisible());
}

TEST_F (ModalManagerTest, AClosedDialogNobodyHoldsIsDestroyedAndCanCloseOnlyOnce)
{
    auto modal = std::make_shared<RecordingModal> (events, "only");
    std::weak_ptr<RecordingModal> watch = modal;
    manager.showModal (modal, 100, 100, true);
    auto* raw = modal.get();
    // From here the manager is the only owner, so the weak pointer tells when it lets go.
    modal.reset();

    EXPECT_FALSE (watch.expired());
    // The dialog is destroyed in the course of its own call, which means closeSelf must not touch
    // the object after the manager has released it. The raw pointer is dangling afterwards.
    raw->closeSelf();
    EXPECT_TRUE (watch.expired());
    EXPECT_FALSE (manager.isVisible());

    // Shown again after closing: it is open again and closes itself again.
    auto reused = std::make_shared<RecordingModal> (events, "reused");
    // This time the test keeps a reference, so the same object can be shown twice; showing it must
    // reset isClosed, or the second closeSelf would have no effect.
    manager.showModal (reused, 100, 100, true);
    reused->closeSelf();
    manager.showModal (reused, 100, 100, true);
    EXPECT_FALSE (reused->isClosed);
    reused->closeSelf();
    EXPECT_EQ (manager.getNumModals(), 0);
}

TEST_F (ModalManagerTest, TwoQuestionsStackAndABackgroundClickClosesNeither)
{
    // The first question adds 1 or 0 and the second 11 or 10, so one number tells both which
    // question was answered and how.
    juce::Array<int> answers;
    manager.showYesNo ("First?", "Yes", "No", [&] (bool yes) { answers.add (yes ? 1 : 0); });
    // Held weakly, so that the test doesn't keep the question alive and expired() reflects the
    // manager's ownership alone.
    std::weak_ptr<QSYesNoModal> first = manager.getCurrentYesNoModal();
    manager.showYesNo ("Second?", "Yes", "No", [&] (bool yes) { answers.add (yes ? 11 : 10); });

    EXPECT_EQ (manager.getNumModals(), 2);
    EXPECT_NE (first.lock(), manager.getCurrentYesNoModal());
    EXPECT_FALSE (first.expired());

    clickBackground();
    // Questions refuse a background click, so an answer can't be skipped by clicking beside them.
    EXPECT_EQ (manager.getNumModals(), 2);
    qsui::saveSnapshot (manager, "dialogs-two-questions");

    // The top question answered: it closes itself, the first stays.
    manager.getCurrentYesNoModal()->yesButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return answers.size() == 1; }));
    EXPECT_EQ (answers.getFirst(), 11);
    EXPECT_EQ (manager.getNumModals(), 1);

    // The first question is reached through the weak pointer taken earlier, since the manager's
    // current question was the second one.
    first.lock()->noButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return answers.size() == 2; }));
    EXPECT_EQ (answers[1], 0);
    EXPECT_EQ (manager.getNumModals(), 0);
    EXPECT_FALSE (manager.isVisible());
}

TEST_F (ModalManagerTest, AnswerThatClosesEveryDialogLeavesNothingForTheDialogToDo)
{
    int calls = 0;
    manager.showYesNo ("Replace?", "Yes", "No",
                       [&] (bool)
                       {
                           ++calls;
                           // The callback closes the stack, its own dialog included, before the
                           // dialog has finished handling the answer. The dialog must cope with
                           // being closed already when control returns to it.
                           manager.closeAllModals();
                       });
    std::weak_ptr<QSYesNoModal> question = manager.getCurrentYesNoModal();

    // Only the entry holds it: the callback's closeAllModals would otherwise destroy it mid-click.
    auto* raw = question.lock().get();
    // A second question becomes the manager's current one, so the first is no longer held through
    // that pointer as well as through the stack.
    manager.showYesNo ("Other?", "Yes", "No", [] (bool) {});
    ASSERT_TRUE (question.expired() == false);

    raw->yesButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return calls == 1; }));
    EXPECT_EQ (manager.getNumModals(), 0);
}

TEST_F (ModalManagerTest, YesNoLayout)
{
    QSYesNoModal question ("Delete the group?", "Yes", "No", [] (bool) {});
    question.setSize (300, 110);
    // The message fills the space between the 10-pixel margin and the button row at 110 - 10 - 30
    // = 70. The two 80-pixel buttons and the 10 between them take 170, so they start at (300 -
    // 170) / 2 = 65 and the second at 65 + 80 + 10 = 155.
    EXPECT_EQ (question.messageLabel.getBounds(), juce::Rectangle<int> (10, 10, 280, 60));
    EXPECT_EQ (question.yesButton.getBounds(), juce::Rectangle<int> (65, 70, 80, 30));
    EXPECT_EQ (question.noButton.getBounds(), juce::Rectangle<int> (155, 70, 80, 30));
}

TEST_F (ModalManagerTest, MessageShowsItsTextOverTheOthersAndOkClosesIt)
{
    auto lower = std::make_shared<RecordingModal> (events, "lower");
    manager.showModal (lower, 300, 200, true);
    // Unlike showModal with false, a message keeps the open dialogs and goes on top of them, at
    // index 1 here.
    manager.showMessage ("Scale error: nothing to read");

    ASSERT_EQ (manager.getNumModals(), 2);
    auto* message = dynamic_cast<QSSimpleMessageModal*> (manager.getModal (1));
    ASSERT_NE (message, nullptr);
    // A message is 320 by 150, hence (800 - 320) / 2 = 240 and (400 - 150) / 2 = 125. Its
    // 100-pixel button is centred the same way, at (320 - 100) / 2 = 110.
    EXPECT_EQ (message->getBounds(), juce::Rectangle<int> (240, 125, 320, 150));
    EXPECT_EQ (message->messageLabel.getText(), "Scale error: nothing to read");
    EXPECT_EQ (message->messageLabel.getBounds(), juce::Rectangle<int> (10, 10, 300, 90));
    EXPECT_EQ (message->button.getBounds(), juce::Rectangle<int> (110, 105, 100, 30));
    EXPECT_EQ (message->button.getButtonText(), "OK");
    qsui::saveSnapshot (manager, "dialogs-message");

    message->button.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return manager.getNumModals() == 1; }));
    EXPECT_EQ (manager.getModal (0), lower.get());
}

/** A dialog that is all text, as the store's product page or a long message is. */
struct PageOfText : QSModal
{
    // Covers the whole dialog with rows of black text on white, 16 pixels apart, so that a dialog
    // above it which lets anything through would show it almost anywhere.
    void paint (juce::Graphics& g) override
    {
        paintBackground (g, juce::Colours::white);
        g.setColour (juce::Colours::black);
        g.setFont (14.0f);

        for (int y = 0; y < getHeight(); y += 16)
            g.drawText (juce::String::repeatedString ("Keys Deluxe by Quorel ", 6), 0, y, getWidth(), 16,
                        juce::Justification::left);
    }
};

TEST_F (ModalManagerTest, ADialogOnTopHidesTheTextOfTheOneBeneath)
{
    const struct
    {
        const char* name;
        // A factory and not a ready dialog: each row builds its dialog only when its turn comes.
        std::function<std::shared_ptr<QSModal>()> make;
    } cases[] = {
        { "question", [] { return std::make_shared<QSYesNoModal> ("Delete the sample?", "Yes", "No", [] (bool) {}); } },
        { "message",
          [] { return std::make_shared<QSSimpleMessageModal> ("Unknown error when trying to connect.", "OK", [] {}); } },
        { "text box",
          [] { return std::make_shared<QSSimpleTextboxModal> ("New Folder:", "Folder name", "", [] (bool, juce::String) {}); } },
    };

    for (const auto& c : cases)
    {
        manager.closeAllModals();
        auto page = std::make_shared<PageOfText>();
        auto top = c.make();
        // At 600 by 350 the page covers x 100 to 700 and y 25 to 375. The dialog above it covers
        // 240 to 560 and 125 to 275, so it lies wholly over text.
        manager.showModal (page, 600, 350, true);
        manager.showModal (top, 320, 150, true);
        ASSERT_EQ (manager.getNumModals(), 2) << c.name;

        const auto stacked = qsui::saveSnapshot (manager, juce::String ("dialogs-stacked-") + c.name);
        // Hidden, not closed: the stack and the top dialog stay as they are, and the page is the
        // only difference between the two pictures.
        page->setVisible (false);
        const auto alone = qsui::paintComponent (manager);
        page->setVisible (true);

        // Inside the rounded corners the top dialog looks the same with the page under it or not.
        const auto inside = top->getBounds().reduced ((int) QSModal::cornerSize);
        int differing = 0;

        for (int y = inside.getY(); y < inside.getBottom(); ++y)
            for (int x = inside.getX(); x < inside.getRight(); ++x)
                differing += stacked.getPixelAt (x, y) != alone.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0) << c.name;
    }
}

TEST_F (ModalManagerTest, TextBoxAnswers)
{
    // What the caller hears for each way out of the dialog.
    enum class Way
    {
        ok,
        cancel,
        returnKey
    };
    // The accepting ways pass on the typed text, even an empty one. Cancelling answers false with
    // an empty text, whatever was typed.
    const struct
    {
        Way way;
        const char* typed;
        bool accepted;
        const char* text;
    } cases[] = {
        { Way::ok, "443.5", true, "443.5" },
        { Way::returnKey, "Bright Keys", true, "Bright Keys" },
        { Way::returnKey, "", true, "" },
        { Way::cancel, "typed anyway", false, "" },
    };

    for (const auto& c : cases)
    {
        juce::Array<std::pair<bool, juce::String>> answers;
        // The box starts with "440.0", which setText replaces in each row, so an answer of "440.0"
        // would mean that the typed text was ignored.
        auto box = std::make_shared<QSSimpleTextboxModal> ("Frequency for A 69", "Frequency for A", "440.0",
                                                           [&] (bool ok, juce::String text) {
                                                               answers.add ({ ok, text });
                                                           });
        manager.showModal (box, 300, 110, true);
        box->textEditor.setText (c.typed);

        if (c.way == Way::ok)
            box->okButton.triggerClick();
        else if (c.way == Way::cancel)
            box->cancelButton.triggerClick();
        else
            box->textEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

        // The click is delivered through the message loop, so the answer is waited for before it
        // is read.
        ASSERT_TRUE (qstest::pumpUntil ([&] { return answers.size() == 1; }));
        EXPECT_EQ (answers[0].first, c.accepted) << c.typed;
        EXPECT_EQ (answers[0].second, c.text) << c.typed;
        EXPECT_TRUE (box->isClosed);
        EXPECT_EQ (manager.getNumModals(), 0);
    }
}

TEST_F (ModalManagerTest, TextBoxLayoutPlaceholderAndBackgroundDismissal)
{
    bool called = false;
    auto box =
        std::make_shared<QSSimpleTextboxModal> ("Rename the folder", "New name", "", [&] (bool, juce::String) { called = true; });
    manager.showModal (box, 300, 110, true);

    // The buttons are placed from the right edge: 300 - 10 - 80 = 210 for Cancel and 210 - 10 - 80
    // = 120 for OK, both at 110 - 10 - 30 = 70.
    EXPECT_EQ (box->titleLabel.getBounds(), juce::Rectangle<int> (7, 7, 286, 33));
    EXPECT_EQ (box->textEditor.getBounds(), juce::Rectangle<int> (10, 35, 280, 28));
    EXPECT_EQ (box->cancelButton.getBounds(), juce::Rectangle<int> (210, 70, 80, 30));
    EXPECT_EQ (box->okButton.getBounds(), juce::Rectangle<int> (120, 70, 80, 30));
    EXPECT_TRUE (box->textEditor.isEmpty());
    EXPECT_EQ (box->textEditor.getTextToShowWhenEmpty(), "New name");
    qsui::saveSnapshot (manager, "dialogs-text-box");

    QSSimpleTextboxModal noPlaceholder ("Title", "", "", [] (bool, juce::String) {});
    EXPECT_TRUE (noPlaceholder.textEditor.getTextToShowWhenEmpty().isEmpty());

    // Dismissable when shown by a caller: a background click closes it without an answer.
    clickBackground();
    EXPECT_EQ (manager.getNumModals(), 0);
    // Gives a late answer time to arrive; checking at once could miss one that had been posted.
    qstest::pumpFor (20);
    EXPECT_FALSE (called);
}
} // namespace
