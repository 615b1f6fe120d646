#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

/*
    A failure of the catalog's storage: an SQLite result code with its message, or one of the
    layer's own errors. The message is what the catalog logs after "SQLite error: ".
*/
class QSSqliteError : public std::runtime_error
{
public:
    /** The layer's own code for a row looked up by key that does not exist. */
    static constexpr int notFoundCode = -1;
    /** The layer's own code for a catalog whose storage could not be opened at all. */
    static constexpr int notOpenCode = -2;

    QSSqliteError (int resultCode, const juce::String& message) :
        std::runtime_error (message.toStdString()), code (resultCode) { }

    static QSSqliteError notFound() { return { notFoundCode, "Not found" }; }

    /** The SQLite result code (primary or extended), or one of the layer's own codes above. */
    int getResultCode() const noexcept { return code; }

    juce::String getMessage() const { return juce::String::fromUTF8 (what()); }

    /** True when the file is damaged or is not a database at all. */
    bool isCorruption() const noexcept;

    /** True when another connection holds the file locked. */
    bool isBusy() const noexcept;

private:
    int code;
};
