#pragma once

#include <juce_core/juce_core.h>

/*
    Keeps the login token out of the settings file in the clear. Desktop Linux has no per-user
    data protection that every form of the program could reach, so the token is sealed with
    AES-256-GCM under a random key of our own in a file that only the user can read (mode 0600 in
    the application-data folder, which is made 0700). Each seal takes a fresh nonce; the stored
    text is Base64 of a marker, the nonce, the ciphertext and the tag.

    A stored text without the marker is a token written in the clear by an older version: it is
    taken as it stands and sealed the next time it is stored. A text with the marker that does
    not open (another key, a damaged value) counts as no token at all.
*/
namespace QSTokenProtection
{
/** The sealed text of the token, or an empty text when it cannot be sealed (no key file);
    never the token itself. [message] */
juce::String protect (const juce::String& token);

/** The token of a stored text under the rule above; empty when there is none. [message] */
juce::String unprotect (const juce::String& stored);

/** The key file in the given folder; made there on first use. */
juce::File getKeyFile (const juce::File& folder);
} // namespace QSTokenProtection
