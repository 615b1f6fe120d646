#pragma once

#include "sampleeditor/QSSampleEditorSampleMapperRegion.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSMidiKeyboardComponent;

/*
    The mapper's plane: notes across, aligned with the keyboard below it, velocities up (127 at
    the top). It owns one region per sample and the selection, and knows the samples only
    through its data source, which the sample list implements and which writes the preset tree.

    The column and row tables (noteX, 129 column boundaries; velocityY, 128 lines) are rebuilt
    only when the stage's size changes, and every placement and hit test reads them.
    Message thread only.
*/
class QSSampleEditorSampleMapperStage : public juce::Component,
                                        public juce::ComponentBoundsConstrainer,
                                        private juce::ComponentListener,
                                        private QSSampleEditorSampleMapperRegion::Listener
{
public:
    static constexpr juce::uint32 backgroundColour = 0xff555555;
    static constexpr juce::uint32 lineColour = 0xff808080;
    static constexpr juce::uint32 lassoColour = 0xff00bfff;
    static constexpr int numNoteBoundaries = 129;
    static constexpr int numVelocityLines = 128;

    struct RegionInfo
    {
        juce::String name;
        int loVel = 0;
        int hiVel = 0;
        int loNote = 0;
        int hiNote = 0;
    };

    class DataSource
    {
    public:
        virtual ~DataSource() = default;
        virtual int getNumRegions() = 0;
        virtual RegionInfo getRegion (int index) = 0;
        virtual void setRegion (int index, const RegionInfo& region) = 0;
        /** A press on a region starts a move or resize, its release ends it: every setRegion
            between the two belongs to one edit. */
        virtual void regionEditBegins() { }
        virtual void regionEditEnds() { }
        virtual void regionSelectionChanged (int primaryIndex) = 0;
    };

    explicit QSSampleEditorSampleMapperStage (QSMidiKeyboardComponent& keyboard);
    ~QSSampleEditorSampleMapperStage() override;

    void setDataSource (DataSource* source);
    DataSource* getDataSource() const noexcept { return dataSource; }

    /** Makes the regions match the data source in number, selection flags and positions. */
    void updateRegions();
    void setSelection (const juce::Array<int>& indices, bool notify);
    const juce::Array<int>& getSelection() const noexcept { return selection; }
    int getPrimarySelection() const noexcept { return primarySelection; }

    int getNumRegionComponents() const noexcept { return regions.size(); }
    QSSampleEditorSampleMapperRegion* getRegionComponent (int index) const { return regions[index]; }

    void layoutRegion (int index);
    /** Places one region again without treating its move as an edit, and repaints it. */
    void refreshRegion (int index);
    /** Gives the regions that lie on exactly the same rectangle their parts of it, in region order. */
    void updateShares();

    float getSemitoneWidth() const;
    float getNoteX (int i) const;
    float getVelocityY (int j) const;
    int getNoteAtX (float x) const;
    int getVelocityAtY (float y) const;

    /** Selects the regions the rectangle touches (added to the selection while Shift is held). */
    void setLasso (juce::Rectangle<float> lasso);
    juce::Rectangle<float> getLasso() const noexcept { return lasso; }

    /** Snaps a region's proposed bounds to whole notes and velocity steps, keeping it on the
        stage and above velocity 0; the base class's own limits are not applied. */
    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom,
                      bool isStretchingRight) override;

    /** A drag or resize of a region: only these moves are the user's edits. */
    void applyBoundsToComponent (juce::Component& component, juce::Rectangle<int> bounds) override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void modifierKeysChanged (const juce::ModifierKeys& modifiers) override;

    int firstNote = 0;
    int endNote = 128;

private:
    void regionMouseDown (QSSampleEditorSampleMapperRegion* region) override;
    void regionMouseUp (QSSampleEditorSampleMapperRegion* region) override;
    /** A region moved or resized by the user: its bounds become the sample's ranges. */
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    /** The velocity span of a height, in velocity steps less one, as the snapping reads it. */
    float getVelocitySpan (int height) const;
    void updateNoteColumns();
    void updateVelocityRows();

    QSMidiKeyboardComponent& keyboard;
    DataSource* dataSource = nullptr;
    juce::OwnedArray<QSSampleEditorSampleMapperRegion> regions;
    bool ignoreRegionMoves = false;
    bool applyingUserBounds = false;
    juce::Array<int> selection;
    int primarySelection = -1;
    bool shiftHeld = false;
    juce::Rectangle<float> lasso;
    juce::Array<float> noteX;
    float noteXWidth = -1.0f;
    juce::Array<float> velocityY;
    float velocityYHeight = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorSampleMapperStage)
};
