#include "app/QSQuitRequest.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

/*
    The quit step: the state is saved, a JUCE modal component is cancelled and the step repeats
    100 ms later until none is left, then the program quits.
*/
namespace
{
struct QuitRecorder
{
    int saves = 0;
    int quits = 0;
    int steps = 0;

    void step()
    {
        ++steps;
        QSQuitRequest::runQuitStep ([this] { ++saves; }, [this] { ++quits; }, [this] { step(); });
    }
};

/** A modal component that comes back once after being cancelled, like a dialog that reopens. */
struct StubbornModal : juce::Component
{
    void inputAttemptWhenModal() override { }
    int entries = 2;

    void reopen()
    {
        if (entries-- > 0)
            enterModalState (false, juce::ModalCallbackFunction::create ([this] (int) { reopen(); }), false);
    }
};

TEST (QuitRequest, WithoutModalComponentsTheStepSavesAndQuitsAtOnce)
{
    QuitRecorder recorder;
    recorder.step();
    EXPECT_EQ (recorder.saves, 1);
    EXPECT_EQ (recorder.quits, 1);
    qstest::pumpFor (250);
    EXPECT_EQ (recorder.steps, 1);
}

TEST (QuitRequest, AnOpenModalIsCancelledAndTheStepRepeatsAfter100Ms)
{
    juce::Component modal;
    int result = -1;
    modal.enterModalState (false, juce::ModalCallbackFunction::create ([&] (int value) { result = value; }), false);
    ASSERT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);

    QuitRecorder recorder;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    recorder.step();
    EXPECT_EQ (recorder.saves, 1);
    EXPECT_EQ (recorder.quits, 0);

    ASSERT_TRUE (qstest::pumpUntil ([&] { return recorder.quits == 1; }, 10000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, QSQuitRequest::retryDelayMs - 5);
    EXPECT_EQ (recorder.steps, 2);
    EXPECT_EQ (recorder.saves, 2);
    EXPECT_EQ (result, 0);
    EXPECT_FALSE (modal.isCurrentlyModal());
}

TEST (QuitRequest, AModalThatReopensDelaysTheQuitByAnotherStep)
{
    StubbornModal modal;
    modal.reopen();

    QuitRecorder recorder;
    recorder.step();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return recorder.quits == 1; }, 10000));
    EXPECT_EQ (recorder.steps, 3);
    EXPECT_EQ (recorder.saves, 3);
}
} // namespace
