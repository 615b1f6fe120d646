#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <unordered_set>
#include <vector>

/*
    Reads the text of an SFZ instrument into a small parse tree: a root of type "sfz" that holds
    the <global> opcodes as properties, one "group" child per <group> and one "region" child per
    <region> inside the group it follows. Every opcode becomes a text property of the node of the
    header it follows, named by the opcode exactly as written.

    A <master> stands between <global> and <group>: the tree has no level for it, so its opcodes
    are copied onto every group that follows it (the group's own opcodes then replace them), until
    the next <master> or <global>. A region after a <master> and before any <group> gets a group
    of its own. Of the <control> opcodes only default_path is used: it is put in front of every
    sample path that follows, until the next <control>.

    The text is read once, front to back. Between two headers lies a run of opcodes; a run is cut
    into opcodes at its "=" signs: the value of an opcode reaches up to the last blank or line end
    before the name of the next opcode, so values may hold blanks ("sample=My Piano C4.wav"). A
    "//" starts a comment that reaches to the end of its line; comments are never part of a value
    or a name. Nothing is ever rescanned, so the time is linear in the length of the text.

    Opcodes that stand before the first header have no header to belong to and are dropped.
    Problems are written to the standard error stream only; nothing stops the reading.

    One parser serves one import, on the thread that imports (the message thread).
*/
class SfzParser
{
public:
    SfzParser();
    ~SfzParser();

    /** Reads the file (UTF-8, or UTF-16 with a byte-order mark) and fills the parse tree.
        False, with an empty tree, when the file cannot be read. */
    bool parse (const juce::File& file);

    /** Fills the parse tree from raw file contents, decoded as parse() decodes a file. */
    void parseData (const void* data, size_t numBytes);

    /** Fills the parse tree from a text. */
    void parseText (const juce::String& text);

    /** Keeps only opcodes of these names in the parse tree (all, when never called). An importer
        that maps a fixed set of opcodes passes that set, so that a file of many thousand distinct
        opcode names under one header costs no more than any other file of its size. */
    void keepOnlyOpcodes (const juce::StringArray& names);

    /** The parse tree's root, of type "sfz". */
    const juce::ValueTree& getRoot() const { return root; }

    /** The text as code points, so that a position is a plain index. */
    using CodePoints = std::vector<juce::juce_wchar>;

    static const juce::Identifier sfzType;
    static const juce::Identifier groupType;
    static const juce::Identifier regionType;

private:
    enum class HeaderState
    {
        unsupported,
        group,
        region,
        global,
        master,
        control
    };

    void parseCodePoints();
    void handleHeader (const juce::String& header);
    void handleOpcode (const juce::String& token);
    void startGroup();
    void skipWhitespace();
    void skipComments();
    void readHeader();
    void readOpcodeRun();

    bool isBlank (size_t index) const;
    bool isCommentStart (size_t index) const;
    juce::String makeString (const juce::juce_wchar* begin, const juce::juce_wchar* end) const;

    juce::ValueTree root;
    juce::ValueTree currentGroup;
    juce::ValueTree currentRegion;
    juce::ValueTree currentMaster; // its opcodes as properties; invalid outside a <master>
    juce::String defaultPath;
    CodePoints text;
    size_t position = 0;
    HeaderState headerState = HeaderState::unsupported;
    std::unordered_set<juce::String> keptOpcodes;
    bool keepAllOpcodes = true;

    JUCE_DECLARE_NON_COPYABLE (SfzParser)
};
