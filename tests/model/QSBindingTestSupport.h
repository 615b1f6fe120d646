#pragma once

#include "QSModelTestSupport.h"

#include "engine/QSBinding.h"
#include "model/QSInstrument.h"
#include "model/QSPresetDocument.h"

namespace qstest
{
inline const juce::Identifier testId { "testId" };

/** The first element below root (root included) whose testId is id; invalid when there is none. */
inline juce::ValueTree findById (const juce::ValueTree& root, const juce::String& id)
{
    if (root[testId].toString() == id)
        return root;

    for (const auto& child : root)
        if (auto found = findById (child, id); found.isValid())
            return found;

    return {};
}

/** An instrument over its own undo manager, loaded from inline XML as the library manager would. */
struct BindingFixture
{
    explicit BindingFixture (const juce::String& xml)
    {
        instrument.setLibraryServices (&services);
        instrument.refreshSectionTrees();
        instrument.unloadPreset();
        instrument.loadFromValueTree (treeFromXml (xml));
        undoManager.clearUndoHistory();
    }

    juce::ValueTree root() const { return instrument.getRootTree(); }
    juce::ValueTree byId (const juce::String& id) const { return findById (root(), id); }

    /** A binding read from the attributes given as XML attribute text. */
    std::unique_ptr<QSBinding> makeBinding (const juce::String& attributes)
    {
        elements.add (treeFromXml ("<binding " + attributes + "/>"));
        auto binding = std::make_unique<QSBinding> (&instrument);
        binding->setValueTree (elements.getReference (elements.size() - 1));
        return binding;
    }

    void apply (const juce::String& attributes, juce::var value, float inputMin = 0.0f, float inputMax = 1.0f,
                BindingSource source = BindingSource::control, int sourceNumber = 0)
    {
        const auto binding = makeBinding (attributes);
        instrument.applyBinding (*binding, value, inputMin, inputMax, source, sourceNumber, 0);
    }

    juce::UndoManager undoManager;
    RecordingLibraryServices services;
    QSInstrument instrument { &undoManager, juce::ValueTree (QSPresetDocument::rootType) };
    juce::Array<juce::ValueTree> elements;
};
} // namespace qstest
