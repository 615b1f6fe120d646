/*
 * Keeps the fields of one tag in step with its element. The constructor reads the four attributes
 * and only then starts listening; from there valueTreePropertyChanged sends a changed attribute
 * through the same readProperty, so a value is parsed alike at load and at run time. The
 * destructor ends the listening.
 */
#include "QSSampleTag.h"

#include "QSPresetDocument.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"

QSSampleTag::QSSampleTag (juce::ValueTree tagNode, QSLibraryServices* libraryServices) :
    node (std::move (tagNode)), services (libraryServices)
{
    readProperty (QSIdentifiers::name);
    readProperty (QSIdentifiers::enabled);
    readProperty (QSIdentifiers::volume);
    readProperty (QSIdentifiers::polyphony);
    node.addListener (this);
}

QSSampleTag::~QSSampleTag()
{
    node.removeListener (this);
}

void QSSampleTag::readProperty (const juce::Identifier& property)
{
    if (property == QSIdentifiers::name)
    {
        name = node[QSIdentifiers::name].toString();
    }
    else if (property == QSIdentifiers::enabled)
    {
        enabled = (bool) node.getProperty (QSIdentifiers::enabled, true);
    }
    else if (property == QSIdentifiers::volume)
    {
        // Like every other volume of a preset: a linear gain or a level in decibels ("-6dB"), so
        // that "-6dB" does not become the inverted factor -6.
        auto gain = 1.0;

        if (const auto* value = node.getPropertyPointer (QSIdentifiers::volume))
        {
            // A value that is not finite is reported, and the gain stays at 1.
            if (QSPresetDocument::holdsNonFiniteNumber (*value))
                QSPresetDocument::reportNonFiniteValue (node, QSIdentifiers::volume, services);
            else
                gain = parseGainText (value->toString());
        }

        // A gain of 20 is held at 16 and a negative one at 0.
        volume = (float) juce::jlimit (0.0, (double) maximumVolume, gain);
    }
    else if (property == QSIdentifiers::polyphony)
    {
        polyphony = QSPresetDocument::readInteger (node, QSIdentifiers::polyphony, -1, services);
    }
}

void QSSampleTag::valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& property)
{
    // A ValueTree listener also hears changes in the element's descendants, whose attributes may
    // share a name with the tag's own.
    if (changedNode != node)
    {
        qsLogError ("QSSampleTag ignored a change of " + property.toString() + " in a <" + changedNode.getType().toString()
                    + "> element below its tag");
        return;
    }

    readProperty (property);
}
