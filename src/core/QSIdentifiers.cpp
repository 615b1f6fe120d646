/*
 * Builds the numbered controller names and the grouped table of the vocabulary. The header's
 * controller arrays call the builder during static initialisation; the table is put together from
 * those arrays and the constants on the first request and then shared by later callers.
 */
#include "QSIdentifiers.h"

namespace QSIdentifiers
{
ControllerIdentifiers makeControllerIdentifiers (const char* prefix)
{
    ControllerIdentifiers ids;

    // The number is plain decimal without padding, so prefix "loCC" gives "loCC0", "loCC7" and
    // "loCC127"; a lookup for "loCC007" would not match.
    for (int i = 0; i < numControllers; ++i)
        ids[(size_t) i] = juce::Identifier (juce::String (prefix) + juce::String (i));

    return ids;
}

const std::vector<IdentifierGroup>& getIdentifierGroups()
{
#define QS_LIST_IDENTIFIER(codeName, text) codeName,

    // Initialised once, even when threads race on the first call. A local named like a constant,
    // such as `groups`, would hide it from the lists expanded below.
    static const std::vector<IdentifierGroup> allGroups = []
    {
        auto controllerRanges = [] {
            std::vector<juce::Identifier> all;
            // Appends 4 x 128 = 512 entries, table by table, so loCC[0] lands at index 256.
            for (auto* table : { &onLoCC, &onHiCC, &loCC, &hiCC })
                all.insert (all.end(), table->begin(), table->end());
            return all;
        };

        return std::vector<IdentifierGroup> {
            { "Saved-state keys", { QS_SAVED_STATE_IDS (QS_LIST_IDENTIFIER) } },
            { "Performance view", { QS_UI_IDS (QS_LIST_IDENTIFIER) } },
            { "Bindings", { QS_BINDING_IDS (QS_LIST_IDENTIFIER) } },
            { "Note sequences", { QS_SEQUENCE_IDS (QS_LIST_IDENTIFIER) } },
            { "Translation, tags and XY pad", { QS_TRANSLATION_IDS (QS_LIST_IDENTIFIER) } },
            { "Effects", { QS_EFFECT_IDS (QS_LIST_IDENTIFIER) } },
            { "MIDI section", { QS_MIDI_IDS (QS_LIST_IDENTIFIER) } },
            { "Modulators", { QS_MODULATOR_IDS (QS_LIST_IDENTIFIER) } },
            { "Instrument and groups", { QS_INSTRUMENT_IDS (QS_LIST_IDENTIFIER) } },
            { "Samples and oscillators", { QS_SAMPLE_IDS (QS_LIST_IDENTIFIER) } },
            { "Controller ranges", controllerRanges() },
            { "Store JSON keys", { QS_STORE_IDS (QS_LIST_IDENTIFIER) } },
            { "Output buses", { QS_BUS_IDS (QS_LIST_IDENTIFIER) } },
        };
    }();

#undef QS_LIST_IDENTIFIER
    return allGroups;
}
} // namespace QSIdentifiers
