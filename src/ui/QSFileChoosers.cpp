/*
 * Opens the platform's file dialogs without blocking and passes the results to the caller's
 * callback. Callers that want one file go through a filter on top of that. A component uses the
 * choosers of the editor around it before a fallback is made.
 */
#include "ui/QSFileChoosers.h"

#include "ui/QSAudioProcessorEditor.h"

namespace
{
class PlatformFileChoosers final : public QSFileChoosers
{
public:
    void choose (const Request& request, Callback callback) override
    {
        // Held as a member because launchAsync returns while the dialog is still open; assigning a
        // new chooser destroys the previous one.
        chooser = std::make_unique<juce::FileChooser> (request.title, request.initialFileOrFolder, request.patterns,
                                                       request.useNativeDialog);
        chooser->launchAsync (request.flags,
                              [done = std::move (callback)] (const juce::FileChooser& fc)
                              {
                                  if (done != nullptr)
                                      done (fc.getResults());
                              });
    }

private:
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace

std::unique_ptr<QSFileChoosers> QSFileChoosers::createDefault()
{
    return std::make_unique<PlatformFileChoosers>();
}

void QSFileChoosers::chooseFile (const Request& request, std::function<void (const juce::File&)> chosen)
{
    choose (request,
            [chosen = std::move (chosen)] (const juce::Array<juce::File>& results)
            {
                if (!results.isEmpty() && results.getFirst() != juce::File())
                    chosen (results.getFirst());
            });
}

QSFileChoosers& QSFileChoosers::findFor (juce::Component& component, std::unique_ptr<QSFileChoosers>& fallback)
{
    // Walks up the parents, so the component must already sit inside the editor for its choosers
    // to be found.
    if (auto* editor = component.findParentComponentOfClass<QSAudioProcessorEditor>())
        return editor->getFileChoosers();

    if (fallback == nullptr)
        fallback = createDefault();

    return *fallback;
}
