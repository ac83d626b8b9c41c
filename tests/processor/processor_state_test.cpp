/*
 * Tests saving and restoring the processor's state through getStateInformation and
 * setStateInformation. wrap() builds blocks in the layout a saved block is checked to have: four
 * magic bytes, a little-endian 32-bit length, the UTF-8 XML text and a trailing zero byte.
 * rawValues() reads every plain parameter value so two instances can be compared whole. The tests
 * cover exact round trips, damaged or hostile blocks that must change nothing, clamping and
 * defaulting of bad values, a root tag in any case, an oversized length field, and snapping of
 * on/off rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ProcessorTestSupport.h"

namespace
{
    // The length is getNumBytesAsUTF8, so text is counted in bytes, and the trailing zero makes
    // the block 9 bytes longer than the length field.
    juce::MemoryBlock wrap (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        // false makes the stream write from the start of block instead of appending to it.
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (xmlText.getNumBytesAsUTF8()));
        out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte (0);
        out.flush();
        return block;
    }

    std::vector<float> rawValues (const OcaProcessor& p)
    {
        std::vector<float> v;
        // The order follows rawParams, so vectors from two instances compare index by index.
        for (auto* r : p.rawParams)
            v.push_back (r->load());
        return v;
    }

    void restore (OcaProcessor& p, const juce::MemoryBlock& b)
    {
        p.setStateInformation (b.getData(), static_cast<int> (b.getSize()));
    }
}

TEST (SavedState, RoundTripRestoresEveryParameterExactly)
{
    OcaProcessor a;
    // A fixed seed gives the same random values on every run and moves every parameter off its
    // default.
    std::mt19937 gen (11);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    for (auto* p : a.params)
        p->setValueNotifyingHost (u (gen));

    juce::MemoryBlock block;
    a.getStateInformation (block);

    const auto* bytes = static_cast<const char*> (block.getData());
    // More than 9 bytes means some XML text is present; the length field must equal the size less
    // the 8-byte header and the trailing zero.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), juce::String ("VC2!"));
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), static_cast<juce::uint32> (block.getSize() - 9));
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    // The text starts after the 8-byte header and runs to the trailing zero; it must be one line,
    // with the declaration followed directly by the OCARINA root.
    const juce::String text (juce::CharPointer_UTF8 (bytes + 8));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OCARINA>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    OcaProcessor b;
    const auto v0 = b.stateVersion.load();
    restore (b, block);
    EXPECT_EQ (rawValues (b), rawValues (a));
    EXPECT_GT (b.stateVersion.load(), v0);

    // Defaults survive a round trip unchanged too.
    OcaProcessor c, d;
    juce::MemoryBlock defaults;
    c.getStateInformation (defaults);
    restore (d, defaults);
    EXPECT_EQ (rawValues (d), rawValues (c));
}

TEST (SavedState, GarbageChangesNothingAndNeverCrashes)
{
    OcaProcessor proc;
    // One parameter is moved off its default so that a refused block which reset values to
    // defaults would be caught.
    proc.params[17]->setValueNotifyingHost (0.25f);
    const auto before = rawValues (proc);

    std::vector<juce::MemoryBlock> blocks;
    blocks.emplace_back();
    // Prefixes of a header that names 16 bytes of text but carries none, from 1 byte up to the
    // full 8; the literal holds zero bytes, so the size argument decides how many are copied.
    for (int n = 1; n <= 8; ++n)
        blocks.emplace_back ("VC2!\x10\0\0\0", static_cast<size_t> (n));

    std::mt19937 gen (3);
    for (int i = 0; i < 20; ++i)
    {
        // Twenty blocks of 1 to 4000 random bytes from a fixed seed.
        juce::MemoryBlock random (static_cast<size_t> (1 + gen() % 4000));
        for (size_t j = 0; j < random.getSize(); ++j)
            random[j] = static_cast<char> (gen());
        blocks.push_back (random);
    }

    const juce::String good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OCARINA><PARAM id=\"vol\" value=\"0.9\"/></OCARINA>";
    auto wrongMagic = wrap (good);
    wrongMagic[0] = 'X';
    blocks.push_back (wrongMagic);

    auto zeroLength = wrap (good);
    // The second 32-bit word is the length field; here it claims no text, and below 0x80000000
    // reads negative as a signed int.
    static_cast<juce::uint32*> (zeroLength.getData())[1] = 0;
    blocks.push_back (zeroLength);
    auto negativeLength = wrap (good);
    static_cast<juce::uint32*> (negativeLength.getData())[1] = 0x80000000u;
    blocks.push_back (negativeLength);

    blocks.push_back (wrap ("<?xml version=\"1.0\"?> <OTHER><PARAM id=\"vol\" value=\"0.9\"/></OTHER>"));
    blocks.push_back (wrap ("<OCARINA><PARAM id=\"vol\" value=\"0.9\"/>"));          // unterminated
    blocks.push_back (wrap ("not xml at all"));
    auto truncated = wrap (good);
    // Cut to 30 bytes: the header and the first 22 bytes of the declaration, while the length
    // field still names the whole text.
    truncated.setSize (30);
    blocks.push_back (truncated);

    // Deeply nested: refused before the parser recurses into it.
    juce::String deep;
    // 100000 nested tags, 700000 bytes between the root's tags.
    deep.preallocateBytes (1300000);
    deep << "<OCARINA>";
    for (int i = 0; i < 100000; ++i)
        deep << "<a>";
    for (int i = 0; i < 100000; ++i)
        deep << "</a>";
    deep << "</OCARINA>";
    blocks.push_back (wrap (deep));
    // 400000 empty siblings after a valid PARAM; the check below shows that even this vol value
    // must not be applied.
    blocks.push_back (wrap ("<OCARINA><PARAM id=\"vol\" value=\"0.9\"/>" + juce::String::repeatedString ("<x/>", 400000) + "</OCARINA>"));
    // A DOCTYPE declaring an entity used inside a value; this block too must leave every value as
    // it was.
    blocks.push_back (wrap ("<!DOCTYPE OCARINA [<!ENTITY a \"aaaa\">]><OCARINA><PARAM id=\"vol\" value=\"&a;\"/></OCARINA>"));

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const auto v0 = proc.stateVersion.load();
        restore (proc, blocks[i]);
        EXPECT_EQ (rawValues (proc), before) << "block " << i;
        // Even a refused block raises stateVersion by exactly one.
        EXPECT_EQ (proc.stateVersion.load(), v0 + 1) << "block " << i;
    }
    // A null pointer with zero size must change nothing either.
    proc.setStateInformation (nullptr, 0);
    EXPECT_EQ (rawValues (proc), before);
}

TEST (SavedState, PartialOutOfRangeAndNonFiniteValuesRestoreSanely)
{
    struct Case { const char* params; int index; float expect; };
    // Out-of-range numbers are clamped (9 to 6, 1000 to 466), non-finite ones take the default
    // (440, 0.7), text that is no number ends at 0, and in-range values are kept.
    const Case cases[] = {
        { "<PARAM id=\"type\" value=\"9\"/>", 0, 6.0f },
        { "<PARAM id=\"type\" value=\"-3\"/>", 0, 0.0f },
        { "<PARAM id=\"tuneA\" value=\"1000\"/>", 16, 466.0f },
        { "<PARAM id=\"tuneA\" value=\"nan\"/>", 16, 440.0f },
        { "<PARAM id=\"vol\" value=\"inf\"/>", 17, 0.7f },
        { "<PARAM id=\"vol\" value=\"-inf\"/>", 17, 0.7f },
        { "<PARAM id=\"sens\" value=\"abc\"/>", 3, 0.0f },
        { "<PARAM id=\"legato\" value=\"0\"/>", 8, 0.0f },
        { "<PARAM id=\"bendRange\" value=\"2.5\"/>", 15, 2.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.params);
        TestHost h;
        // Two parameters are moved off their defaults first, so the loop below proves that unnamed
        // parameters are reset, not kept.
        h.setParam (17, 0.1f);
        h.setParam (12, 1.5f);
        // An unknown PARAM id is added to every case; it must set nothing yet stay in the tree.
        restore (*h.proc, wrap (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OCARINA>") + c.params
                                + "<PARAM id=\"unknown\" value=\"3\"/></OCARINA>"));
        EXPECT_EQ (h.proc->rawParams[c.index]->load(), c.expect);
        // Parameters the block does not name return to their defaults.
        for (int i = 0; i < numParams; ++i)
        {
            if (i == c.index)
                continue;
            EXPECT_EQ (h.proc->rawParams[i]->load(), static_cast<float> (paramSpecs[i].def)) << paramSpecs[i].id;
        }

        // 9600 samples with a note after the restore must give finite output and finite engine.p,
        // whatever values were read.
        auto out = h.play (9600, { { 0, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100) } });
        for (float x : out)
            ASSERT_TRUE (std::isfinite (x));
        for (double p : h.proc->engine.p)
            EXPECT_TRUE (std::isfinite (p));

        // Unknown children stay in the tree and are written out again.
        juce::MemoryBlock again;
        h.proc->getStateInformation (again);
        EXPECT_TRUE (juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (again.getData()) + 8)).contains ("unknown"));
    }
}

TEST (SavedState, RootTagIsMatchedWithoutCaseAndSavedBackAsOcarina)
{
    OcaProcessor proc;
    // The root tag is lower case, yet vol is read, and afterwards the tree's type is OCARINA.
    restore (proc, wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ocarina><PARAM id=\"vol\" value=\"0.9\"/></ocarina>"));
    EXPECT_FLOAT_EQ (proc.rawParams[17]->load(), 0.9f);
    EXPECT_EQ (proc.apvts.state.getType().toString(), juce::String ("OCARINA"));

    juce::MemoryBlock block;
    proc.getStateInformation (block);
    const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (block.getData()) + 8));
    EXPECT_TRUE (text.contains ("<OCARINA>")) << text;
    EXPECT_FALSE (text.contains ("ocarina"));

    // And the parameters still answer to the tree after the swap.
    proc.params[17]->setValueNotifyingHost (0.0f);
    proc.getStateInformation (block);
    OcaProcessor other;
    restore (other, block);
    EXPECT_EQ (other.rawParams[17]->load(), 0.0f);
}

TEST (SavedState, LengthFieldLargerThanTheDataIsReadToTheEnd)
{
    OcaProcessor proc;
    auto block = wrap ("<OCARINA><PARAM id=\"vol\" value=\"0.9\"/></OCARINA>");
    // The length field claims 100000 bytes while far fewer follow; the restore still reads the
    // text present and applies vol.
    static_cast<juce::uint32*> (block.getData())[1] = 100000;
    restore (proc, block);
    EXPECT_FLOAT_EQ (proc.rawParams[17]->load(), 0.9f);
}

TEST (SavedState, NonFiniteValuesAreRefusedWhateverTheChildsTag)
{
    struct Case { const char* children; int index; float expect; };
    // A non-finite value under any tag gives the default (0.7, 440, 0), and a finite one under a
    // foreign tag is applied, as the last case shows.
    const Case cases[] = {
        { "<X id=\"vol\" value=\"nan\"/>", 17, 0.7f },
        { "<param id=\"tuneA\" value=\"inf\"/>", 16, 440.0f },
        { "<PARAMETER id=\"type\" value=\"-inf\"/>", 0, 0.0f },
        // The framework reads every child with the id, the last one last.
        { "<PARAM id=\"vol\" value=\"0.25\"/><X id=\"vol\" value=\"nan\"/>", 17, 0.7f },
        { "<X id=\"vol\" value=\"nan\"/><PARAM id=\"vol\" value=\"0.25\"/>", 17, 0.25f },
        { "<X id=\"vol\" value=\"0.25\"/>", 17, 0.25f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.children);
        OcaProcessor proc;
        // Moved off its default first, so ending at the default shows the restore reset it.
        proc.params[c.index]->setValueNotifyingHost (0.9f);
        restore (proc, wrap (juce::String ("<OCARINA>") + c.children + "</OCARINA>"));
        EXPECT_EQ (proc.rawParams[c.index]->load(), c.expect);
        EXPECT_TRUE (std::isfinite (proc.params[c.index]->getValue()));

        juce::MemoryBlock saved;
        proc.getStateInformation (saved);
        const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (saved.getData()) + 8));
        // The saved text must hold no nan or inf in any letter case.
        EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")) << text;
    }
}

TEST (SavedState, EveryParameterSitsAtItsRestoredValueAfterARestore)
{
    // A host sets unsnapped values on the on/off rows, saves, moves them without changing their
    // plain value, and restores: the restore must still put them at exactly 0 or 1.
    struct Case { int index; float saved, moved, expect; };
    // Rows 1 and 8 are on/off: a saved 0.2147 must come back as 0, and 0.51 or 0.6 as 1, whatever
    // value was set in between.
    const Case cases[] = {
        { 1, 0.2147f, 0.4539f, 0.0f },
        { 8, 0.2147f, 0.4539f, 0.0f },
        { 8, 0.6f, 0.93f, 1.0f },
        { 1, 0.51f, 0.77f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (paramSpecs[c.index].id);
        OcaProcessor proc;
        proc.params[c.index]->setValueNotifyingHost (c.saved);
        juce::MemoryBlock block;
        proc.getStateInformation (block);
        proc.params[c.index]->setValueNotifyingHost (c.moved);
        restore (proc, block);
        EXPECT_EQ (proc.params[c.index]->getValue(), c.expect);
    }

    // And every row, whatever was set before, sits at the normalised form of its plain value.
    OcaProcessor a, b;
    std::mt19937 gen (5);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    for (int i = 0; i < numParams; ++i)
    {
        // a and b draw different values from one stream, so b must end with a's plain values and
        // keep none of its own.
        a.params[i]->setValueNotifyingHost (u (gen));
        b.params[i]->setValueNotifyingHost (u (gen));
    }
    juce::MemoryBlock block;
    a.getStateInformation (block);
    restore (b, block);
    for (int i = 0; i < numParams; ++i)
    {
        const float plain = b.rawParams[i]->load();
        EXPECT_EQ (plain, a.rawParams[i]->load()) << paramSpecs[i].id;
        // getValue must equal convertTo0to1 of the plain value exactly, so no row keeps a
        // normalised value that merely maps to the same plain value.
        EXPECT_EQ (b.params[i]->getValue(), b.params[i]->convertTo0to1 (plain)) << paramSpecs[i].id;
    }
}
