#include "OcaProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
    // Our own state is about two kilobytes, two levels deep; anything far beyond that is refused
    // before the parser sees it (the parser recurses once per level).
    constexpr int maxStateTextBytes = 1 << 20;
    constexpr int maxStateDepth = 16;

    bool startsWith (const char* p, const char* end, const char* s)
    {
        const auto len = std::strlen (s);
        return static_cast<size_t> (end - p) >= len && std::memcmp (p, s, len) == 0;
    }

    const char* find (const char* p, const char* end, const char* s)
    {
        const auto len = std::strlen (s);
        for (; static_cast<size_t> (end - p) >= len; ++p)
            if (std::memcmp (p, s, len) == 0)
                return p + len;
        return nullptr;
    }

    // True when the text's elements nest no deeper than maxStateDepth and it declares no document
    // type (entity definitions have no place in a saved state). Errs on the side of refusing.
    bool nestingIsSane (const char* p, const char* end)
    {
        int depth = 0;

        while (p < end)
        {
            if (*p != '<')
            {
                ++p;
                continue;
            }

            if (startsWith (p, end, "<?"))
            {
                p = find (p + 2, end, "?>");
            }
            else if (startsWith (p, end, "<!--"))
            {
                p = find (p + 4, end, "-->");
            }
            else if (startsWith (p, end, "<![CDATA["))
            {
                p = find (p + 9, end, "]]>");
            }
            else if (startsWith (p, end, "<!"))
            {
                return false;
            }
            else if (startsWith (p, end, "</"))
            {
                --depth;
                p = find (p + 2, end, ">");
            }
            else
            {
                // A start tag: read to its '>' outside quotes; "/>" closes it at once.
                char quote = 0;
                char last = 0;
                ++p;
                while (p < end && (quote != 0 || *p != '>'))
                {
                    if (quote != 0)
                    {
                        if (*p == quote)
                            quote = 0;
                    }
                    else if (*p == '"' || *p == '\'')
                    {
                        quote = *p;
                    }
                    else if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                    {
                        last = *p;
                    }
                    ++p;
                }
                if (p < end)
                    ++p;
                if (last != '/' && ++depth > maxStateDepth)
                    return false;
            }

            if (p == nullptr)
                return true; // unterminated: the parser refuses it on its own
        }

        return true;
    }

    std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes < 9)
            return {};
        if (juce::ByteOrder::littleEndianInt (data) != 0x21324356)
            return {};

        const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
        if (length <= 0)
            return {};

        const int textBytes = juce::jmin (sizeInBytes - 8, length);
        if (textBytes > maxStateTextBytes)
            return {};

        const char* text = static_cast<const char*> (data) + 8;
        if (! nestingIsSane (text, text + textBytes))
            return {};

        return juce::parseXML (juce::String::fromUTF8 (text, textBytes));
    }
}

void OcaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Only the copy is read: a restore on another thread may swap the live tree meanwhile.
    const auto state = apvts.copyState();
    if (auto xml = state.createXml())
    {
        if (bypass->get())
            xml->setAttribute ("bypass", 1);
        copyXmlToBinary (*xml, destData);
    }
}

void OcaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = readStateXml (data, sizeInBytes);
    const juce::String type (stateType);

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (type))
    {
        // The tree keeps our spelling of the root, whatever the block had.
        xml->setTagName (type);

        // A state without it (every state saved before the bypass was ours) is not bypassed.
        const bool savedBypassed = xml->getIntAttribute ("bypass") != 0;
        xml->removeAttribute ("bypass");
        bypass->setValueNotifyingHost (savedBypassed ? 1.0f : 0.0f);

        // "nan" or "inf" would travel through the parameters to the output: such a value is the
        // row's default instead. The framework matches children by id whatever their tag, so every
        // child is checked.
        for (auto* child : xml->getChildIterator())
        {
            if (! child->hasAttribute ("value"))
                continue;

            const auto id = child->getStringAttribute ("id");
            for (int i = 0; i < numParams; ++i)
            {
                if (id == paramSpecs[i].id)
                {
                    const double v = child->getDoubleAttribute ("value");
                    if (! std::isfinite (v))
                        child->setAttribute ("value", paramSpecs[i].def);
                    break;
                }
            }
        }

        apvts.replaceState (juce::ValueTree::fromXml (*xml));

        // The framework writes a parameter only when its plain value moves, so an on/off row set
        // to an unsnapped 0.45 would keep it through a restore to off. Every row ends at exactly
        // the normalised form of the value it was restored to.
        for (int i = 0; i < numParams; ++i)
        {
            const float target = params[i]->convertTo0to1 (rawParams[i]->load());
            if (params[i]->getValue() != target)
                params[i]->setValueNotifyingHost (target);
        }

        // A breath switch the audio thread made before this restore must not overwrite it.
        breathSwitchPending.store (false);
        breathSrcResync.store (true);
    }

    stateVersion.fetch_add (1);
}
