// The instrument's performance-control side: the knob binding table of the first tab, the
// numbering of that tab's elements, and what a change of a control's value applies.

#include "QSInstrument.h"
#include "QSPresetDocument.h"
#include "core/QSIdentifiers.h"
#include "engine/QSBinding.h"

namespace
{
bool isKnob (const juce::ValueTree& node)
{
    return node.hasType (QSIdentifiers::labeled_knob) || node.hasType (QSIdentifiers::labeledKnob)
           || node.hasType (QSIdentifiers::control);
}

// Decides which elements count in getControlIndex and getControlByIndex. Rectangles and lines are
// not listed, so they take no number there.
bool isControllable (const juce::ValueTree& node)
{
    using namespace QSIdentifiers;

    for (const auto* type : { &button, &control, &image, &label, &labeled_knob, &labeledKnob, &multiFrameImage, &menu, &xyPad })
        if (node.hasType (*type))
            return true;

    return false;
}

double readDouble (const juce::ValueTree& node, const juce::Identifier& name, double fallback)
{
    return QSPresetDocument::toFiniteNumber (node.getProperty (name), fallback);
}
} // namespace

// Rebuilds the table from element position to knob bindings for the first tab. The old table is
// cleared first, so without a tab it stays empty.
void QSInstrument::loadControlBindings()
{
    controlBindings.clear();

    auto tab = uiTree.getChildWithName (QSIdentifiers::tab);

    if (!tab.isValid())
        return;

    for (int i = 0; i < tab.getNumChildren(); ++i)
    {
        auto child = tab.getChild (i);
        // The stored number equals the key used below, which is how a changed knob finds its list
        // through getUiElementIndex.
        child.setPropertyExcludingListener (this, QSIdentifiers::_index, i, nullptr);

        auto list = std::make_shared<BindingList>();

        if (isKnob (child))
        {
            const auto minimum = readDouble (child, QSIdentifiers::minValue, 0.0);
            const auto maximum = readDouble (child, QSIdentifiers::maxValue, 1.0);

            for (const auto& grandChild : child)
            {
                if (grandChild.hasType (QSIdentifiers::binding))
                {
                    auto binding = std::make_unique<QSBinding> (this);
                    binding->setValueTree (grandChild);
                    binding->setInputRange (minimum, maximum);
                    // release gives up the unique_ptr's ownership as the pointer goes into the
                    // list, so it isn't deleted at the end of this block.
                    list->add (binding.release());
                }
            }
        }

        // Elements that aren't knobs get an empty list, so the keys run without gaps over the
        // tab's children.
        controlBindings[i] = std::move (list);
    }
}

// An unknown index gives a new empty list, so callers can loop without a null check. The shared
// pointer keeps a list alive for its caller even if the table is reloaded meanwhile.
std::shared_ptr<QSInstrument::BindingList> QSInstrument::getControlBindings (int index) const
{
    if (const auto found = controlBindings.find (index); found != controlBindings.end())
        return found->second;

    return std::make_shared<BindingList>();
}

// Counts controllable elements alone, so it can differ from _index: with label, rectangle, button,
// the button is 1 here but has _index 2.
int QSInstrument::getControlIndex (const juce::ValueTree& element) const
{
    const auto tab = uiTree.getChildWithName (QSIdentifiers::tab);
    int count = 0;

    for (const auto& child : tab)
    {
        if (!isControllable (child))
            continue;

        if (child == element)
            return count;

        ++count;
    }

    return -1;
}

// The reverse of getControlIndex, using the same filter. A negative or too large number gives an
// invalid tree.
juce::ValueTree QSInstrument::getControlByIndex (int n) const
{
    const auto tab = uiTree.getChildWithName (QSIdentifiers::tab);
    int count = 0;

    for (const auto& child : tab)
    {
        if (!isControllable (child))
            continue;

        if (count == n)
            return child;

        ++count;
    }

    return {};
}

void QSInstrument::reapplyAllControlValues()
{
    for (const auto& child : uiTree)
    {
        for (auto element : child)
        {
            // Calls the listener method directly because the stored value isn't changing, and
            // setting an equal value would send no notification.
            if (element.hasProperty (QSIdentifiers::value))
                valueTreePropertyChanged (element, QSIdentifiers::value);
        }
    }
}

void QSInstrument::handleBindingSourceChange (juce::ValueTree& node, const juce::Identifier& property)
{
    using namespace QSIdentifiers;

    if (isKnob (node) && property == value)
    {
        const auto v = readDouble (node, value, 0.0);

        // A multi-state knob applies the bindings of its chosen state first, then its own bindings
        // below.
        if (node[valueType].toString() == "multi_state")
            applyButtonState (node);

        const auto minimum = (float) readDouble (node, minValue, 0.0);
        const auto maximum = (float) readDouble (node, maxValue, 1.0);
        const auto list = getControlBindings (getUiElementIndex (node));

        for (auto* binding : *list)
            applyBinding (*binding, juce::var (v), minimum, maximum, BindingSource::control, 0, 0);
    }

    if (node.hasType (button) && property == value)
        applyButtonState (node);

    if (node.hasType (menu) && property == value)
    {
        const auto n = QSPresetDocument::toInteger (node[value], 0);
        // Menu values count from 1, so 3 picks the child at position 2. A value of 0 picks the
        // first child, as 1 does, and a negative one fails the range check.
        const auto chosen = n >= 1 ? n - 1 : n;

        if (!juce::isPositiveAndBelow (chosen, node.getNumChildren()))
            return;

        const auto option = node.getChild (chosen);

        if (!option.hasType (QSIdentifiers::option))
            return;

        for (const auto& child : option)
        {
            if (!child.hasType (binding))
                continue;

            QSBinding optionBinding (this);
            optionBinding.setValueTree (child);
            const auto maximum = (float) readDouble (node, maxValue, 1.0);
            const auto minimum = (float) readDouble (node, minValue, 0.0);
            // Choosing an option sends a fixed 1.0, not the menu's value, with the menu's own
            // minimum and maximum as the input range.
            applyBinding (optionBinding, juce::var (1.0), minimum, maximum, BindingSource::control, 0, 0);
        }
    }

    if (node.hasType (xyPad) && (property == xValue || property == yValue))
    {
        const auto& axisType = property == xValue ? x : y;
        // The bindings of an axis sit in a child named x or y, so moving one axis doesn't apply
        // the other's. The input range is fixed at 0 to 1.
        applyBindingsOf (node.getChildWithName (axisType), (float) readDouble (node, property, 0.0), 0.0f, 1.0f);
    }
}
