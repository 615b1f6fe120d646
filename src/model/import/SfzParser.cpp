/*
 * Turns the bytes of an SFZ text into a tree whose root holds groups, which in turn hold regions.
 * The bytes are first decoded to code points, then one scan alternates between headers and the
 * opcode runs that follow them. A header sets the state and the current nodes; each opcode is then
 * written to the node which that state selects, so the order of the text decides where a value
 * lands. The filter on opcode names outlives a parse, while all other scanning state is reset at
 * its start.
 */
#include "SfzParser.h"

#include <iostream>
#include <vector>

const juce::Identifier SfzParser::sfzType { "sfz" };
const juce::Identifier SfzParser::groupType { "group" };
const juce::Identifier SfzParser::regionType { "region" };

namespace
{
// Nodes of this type are never attached to the root; their values reach the tree only as copies in
// groups.
const juce::Identifier masterType { "master" };
const juce::String sampleOpcode { "sample" };
const juce::String defaultPathOpcode { "default_path" };
} // namespace

namespace
{
using CodePoints = SfzParser::CodePoints;

constexpr juce::juce_wchar replacementCharacter = 0xfffd;

bool isSurrogate (uint32_t c)
{
    return c >= 0xd800 && c <= 0xdfff;
}

/** UTF-16 in the byte order of its mark (the mark itself is not part of the text). An odd last
    byte is dropped; an unpaired surrogate becomes the replacement character. */
CodePoints decodeUtf16 (const uint8_t* bytes, size_t numBytes, bool bigEndian)
{
    CodePoints result;
    result.reserve (numBytes / 2);

    auto unitAt = [&] (size_t i) -> uint32_t
    { return bigEndian ? (uint32_t) ((bytes[i] << 8) | bytes[i + 1]) : (uint32_t) (bytes[i] | (bytes[i + 1] << 8)); };

    for (size_t i = 2; i + 1 < numBytes; i += 2)
    {
        const auto unit = unitAt (i);

        // The bound i + 3 makes sure that both bytes of the second unit exist before they are
        // read.
        if (unit >= 0xd800 && unit <= 0xdbff && i + 3 < numBytes)
        {
            const auto next = unitAt (i + 2);

            if (next >= 0xdc00 && next <= 0xdfff)
            {
                // Each unit of the pair supplies ten bits. For example, d83d de00 gives 0x10000 +
                // (0x3d << 10) + 0x200 = 0x1f600.
                result.push_back ((juce::juce_wchar) (0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00)));
                i += 2;
                continue;
            }
        }

        // Only the unpaired unit is replaced; the unit after it is decoded on its own in the next
        // pass.
        result.push_back (isSurrogate (unit) ? replacementCharacter : (juce::juce_wchar) unit);
    }

    return result;
}

/** UTF-8, with or without its mark. A byte that does not begin a well-formed sequence stands for
    itself as ISO 8859-1, which is what older instruments written on Windows usually hold. The
    decoder never looks past the last byte. */
CodePoints decodeUtf8 (const uint8_t* bytes, size_t numBytes)
{
    CodePoints result;
    result.reserve (numBytes);

    size_t i = (numBytes >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf) ? 3 : 0;

    while (i < numBytes)
    {
        const uint32_t lead = bytes[i];

        if (lead < 0x80)
        {
            result.push_back ((juce::juce_wchar) lead);
            ++i;
            continue;
        }

        int extra = 0;
        uint32_t value = 0;
        // The smallest value that needs this sequence length. It rejects overlong forms: c0 af
        // would decode to 0x2f, below 0x80, so both bytes are kept as single characters.
        uint32_t minimum = 0;

        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            value = lead & 0x1f;
            minimum = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            value = lead & 0x0f;
            minimum = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            value = lead & 0x07;
            minimum = 0x10000;
        }

        // A stray continuation byte or a lead of f8 and above leaves extra at 0 and fails here, as
        // does a sequence cut off by the end of the data.
        bool wellFormed = extra > 0 && i + (size_t) extra < numBytes;

        for (int k = 1; wellFormed && k <= extra; ++k)
        {
            const uint32_t next = bytes[i + (size_t) k];

            if ((next & 0xc0) != 0x80)
                wellFormed = false;
            else
                value = (value << 6) | (next & 0x3f);
        }

        if (wellFormed && value >= minimum && value <= 0x10ffff && !isSurrogate (value))
        {
            // For example, c3 a9 gives (0x03 << 6) | 0x29 = 0xe9, and both bytes are consumed.
            result.push_back ((juce::juce_wchar) value);
            i += 1 + (size_t) extra;
        }
        else
        {
            result.push_back ((juce::juce_wchar) lead);
            // Steps over the lead alone, so the bytes after it are examined afresh. In e9 20, the
            // e9 stands for itself and the blank still counts as a blank.
            ++i;
        }
    }

    return result;
}

CodePoints decodeText (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const uint8_t*> (data);

    if (bytes == nullptr || numBytes == 0)
        return {};

    if (numBytes >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe)
        return decodeUtf16 (bytes, numBytes, false);

    if (numBytes >= 2 && bytes[0] == 0xfe && bytes[1] == 0xff)
        return decodeUtf16 (bytes, numBytes, true);

    return decodeUtf8 (bytes, numBytes);
}

bool isLineEnd (juce::juce_wchar c)
{
    return c == '\r' || c == '\n';
}

/** The blanks that may end a value: a tab is not one of them. */
bool isValueBreak (juce::juce_wchar c)
{
    return c == ' ' || isLineEnd (c);
}
} // namespace

SfzParser::SfzParser() = default;

SfzParser::~SfzParser() = default;

bool SfzParser::parse (const juce::File& file)
{
    juce::MemoryBlock contents;

    if (!file.existsAsFile() || !file.loadFileAsData (contents))
    {
        // Parsing an empty text replaces the tree of an earlier parse with a bare root, so a
        // failed load leaves no old result behind.
        parseText ({});
        return false;
    }

    parseData (contents.getData(), contents.getSize());
    return true;
}

void SfzParser::parseData (const void* data, size_t numBytes)
{
    text = decodeText (data, numBytes);
    parseCodePoints();
}

void SfzParser::parseText (const juce::String& newText)
{
    text.clear();

    for (auto p = newText.getCharPointer(); !p.isEmpty();)
        text.push_back ((juce::juce_wchar) p.getAndAdvance());

    parseCodePoints();
}

// Takes effect on opcodes parsed after this call. "sample" has to be listed like the others,
// whereas "default_path" works unlisted because it is handled before the filter.
void SfzParser::keepOnlyOpcodes (const juce::StringArray& names)
{
    keptOpcodes = { names.begin(), names.end() };
    keepAllOpcodes = false;
}

void SfzParser::parseCodePoints()
{
    root = juce::ValueTree (sfzType);
    currentGroup = {};
    currentRegion = {};
    currentMaster = {};
    defaultPath = {};
    // Opcodes that stand before the first header are ignored.
    headerState = HeaderState::unsupported;
    position = 0;

    while (position < text.size())
    {
        skipWhitespace();
        skipComments();

        // The skipping above may have reached the end, where text[position] must not be read.
        if (position >= text.size())
            break;

        // Both branches consume at least one character, which guarantees that the loop ends.
        if (text[position] == '<')
            readHeader();
        else
            readOpcodeRun();
    }

    text.clear();
    text.shrink_to_fit();
}

bool SfzParser::isBlank (size_t index) const
{
    return index < text.size() && isValueBreak (text[index]);
}

bool SfzParser::isCommentStart (size_t index) const
{
    return index + 1 < text.size() && text[index] == '/' && text[index + 1] == '/';
}

void SfzParser::skipWhitespace()
{
    while (isBlank (position))
        ++position;
}

void SfzParser::skipComments()
{
    while (isCommentStart (position))
    {
        while (position < text.size() && !isLineEnd (text[position]))
            ++position;

        skipWhitespace();
    }
}

juce::String SfzParser::makeString (const juce::juce_wchar* begin, const juce::juce_wchar* end) const
{
    if (begin >= end)
        return {};

    return juce::String (juce::CharPointer_UTF32 (begin), juce::CharPointer_UTF32 (end));
}

void SfzParser::readHeader()
{
    // A header ends after its ">", or before the end of its line when the ">" is missing.
    const auto start = position;
    auto end = position;

    while (end < text.size() && text[end] != '>' && !isLineEnd (text[end]))
        ++end;

    const bool closed = end < text.size() && text[end] == '>';
    const auto headerEnd = closed ? end + 1 : end;
    const auto* base = text.data();
    const auto header = makeString (base + start, base + headerEnd);

    // Steps past the ">" or the line end. The header text keeps its brackets, as handleHeader
    // compares against them.
    position = end < text.size() ? end + 1 : end;
    handleHeader (header);
}

// Values may contain blanks, so the text is split backwards from each "=". In "sample=Grand
// Piano.wav lokey=36" the second "=" is at 28; walking back over "lokey" finds the blank at 22, so
// the first token is "sample=Grand Piano.wav".
void SfzParser::readOpcodeRun()
{
    // The run reaches up to the next header; comments inside it are left out.
    CodePoints run;
    std::vector<size_t> equalSigns;

    while (position < text.size() && text[position] != '<')
    {
        if (isCommentStart (position))
        {
            while (position < text.size() && !isLineEnd (text[position]))
                ++position;

            // The line end after the comment stays in the run and still separates the opcodes on
            // either side.
            continue;
        }

        // The index refers to the run, not to the text, because the two drift apart once a comment
        // is left out.
        if (text[position] == '=')
            equalSigns.push_back (run.size());

        run.push_back (text[position]);
        ++position;
    }

    if (equalSigns.empty())
        return;

    const auto* base = run.data();
    size_t nameStart = 0;

    for (size_t k = 0; k < equalSigns.size(); ++k)
    {
        // The last opcode takes everything up to the end of the run; handleOpcode trims the
        // trailing blanks.
        auto valueEnd = run.size();

        if (k + 1 < equalSigns.size())
        {
            // The value ends at the last blank or line end before the next opcode's name.
            const auto valueStart = equalSigns[k] + 1;
            auto breakAt = equalSigns[k + 1];

            while (breakAt > valueStart && !isValueBreak (run[breakAt - 1]))
                --breakAt;

            // In "a=b=c" no blank separates a value from the next name. The rest of the run is
            // abandoned, but opcodes already handled keep their effect.
            if (breakAt <= valueStart + 1)
            {
                std::cerr << "ERROR: Unable to determine the end of the opcode's value.\n";
                return;
            }

            valueEnd = breakAt - 1;
        }

        handleOpcode (makeString (base + nameStart, base + valueEnd));

        nameStart = valueEnd;

        while (nameStart < run.size() && isValueBreak (run[nameStart]))
            ++nameStart;
    }
}

void SfzParser::startGroup()
{
    currentGroup = juce::ValueTree (groupType);

    // Copying comes before the group's own opcodes are read, so these override the master's
    // values.
    if (currentMaster.isValid())
        currentGroup.copyPropertiesFrom (currentMaster, nullptr);

    root.appendChild (currentGroup, nullptr);
}

void SfzParser::handleHeader (const juce::String& header)
{
    if (header == "<global>")
    {
        headerState = HeaderState::global;
        currentMaster = {};
    }
    else if (header == "<master>")
    {
        headerState = HeaderState::master;
        currentMaster = juce::ValueTree (masterType);
        // Forces the next region to open a new group when no group header comes first, so that it
        // receives this master's values.
        currentGroup = {};
    }
    else if (header == "<control>")
    {
        headerState = HeaderState::control;
        // A new control header clears the path even if it sets none itself.
        defaultPath = {};
    }
    else if (header == "<group>")
    {
        headerState = HeaderState::group;
        startGroup();
    }
    else if (header == "<region>")
    {
        headerState = HeaderState::region;
        currentRegion = juce::ValueTree (regionType);

        // A region without a group header gets an implied group, which the regions after it share.
        if (!currentGroup.isValid())
            startGroup();

        currentGroup.appendChild (currentRegion, nullptr);
    }
    else
    {
        headerState = HeaderState::unsupported;
        std::cerr << "The header '" << header << "' is unsupported by SFZ2QS!" << std::endl;
    }
}

void SfzParser::handleOpcode (const juce::String& token)
{
    if (headerState == HeaderState::unsupported)
        return;

    const auto equalSign = token.indexOfChar ('=');

    if (equalSign < 0)
    {
        std::cerr << "The token '" << token << "' doesn't have an '=' in it." << std::endl;
        return;
    }

    const auto name = token.substring (0, equalSign);
    auto value = token.substring (equalSign + 1).trimCharactersAtEnd (" \t\r\n");

    if (headerState == HeaderState::control)
    {
        if (name == defaultPathOpcode)
            defaultPath = value;

        return;
    }

    // The path is a plain prefix without an added separator: "Samples/" and "a.wav" give
    // "Samples/a.wav". A later default_path does not change samples already read.
    if (name == sampleOpcode)
        value = defaultPath + value;

    // A property needs a name; "=value" has none and is dropped.
    if (name.isEmpty() || (!keepAllOpcodes && keptOpcodes.count (name) == 0))
        return;

    // A ValueTree refers to shared data, so writing to the current group or region changes the
    // node already in the tree. A repeated opcode overwrites the earlier value.
    auto& node = headerState == HeaderState::global   ? root
                 : headerState == HeaderState::master ? currentMaster
                 : headerState == HeaderState::group  ? currentGroup
                                                      : currentRegion;

    if (node.isValid())
        node.setProperty (juce::Identifier (name), value, nullptr);
}
