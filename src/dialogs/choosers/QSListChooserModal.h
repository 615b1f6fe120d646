#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

/*
    The base of the two list dialogs that let the user pick one preset of a library or one library
    of a store product: a bold title over a list whose rows are texts. A click on a row chooses
    (the first selected row, which the list has selected by then); a click beside the dialog
    dismisses it. Message thread only.
*/
class QSListChooserModal : public QSModal, public juce::ListBoxModel
{
public:
    static constexpr int width = 320;
    static constexpr int height = 300;
    static constexpr float titleFontHeight = 25.0f;

    /** titleRowMargin: the gap below the title row; sideSpacers: empty 46-pixel items beside the
        title (they keep it clear of where a close button would stand). */
    QSListChooserModal (const juce::String& titleText, float titleRowMargin, bool sideSpacers);
    ~QSListChooserModal() override;

    /** The text of a row; empty beyond the data. */
    virtual juce::String getRowText (int row) const = 0;
    /** Acts on a chosen row that lies within the data. */
    virtual void rowChosen (int row) = 0;

    void paintListBoxItem (int rowNumber, juce::Graphics& g, int rowWidth, int rowHeight, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int) override { }

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel title;
    juce::ListBox list;

protected:
    /** Sets the list's model to this dialog (refreshing it); the derived class calls it once its
        data is in place. */
    void attachList();

private:
    float titleRowMargin;
    bool sideSpacers;

    JUCE_DECLARE_NON_COPYABLE (QSListChooserModal)
};
