/*
 * Keeps retired XEmbed components alive in a singleton queue until the message queue has passed
 * them, then deletes them and stops watching their plugs. retire detaches an embed and hands it to
 * add, which stamps it with a rising serial and starts a 50 ms timer. The tick posts one message
 * carrying the serial count at that moment, and that message deletes every entry stamped below it.
 * Entries added after the tick restart the timer and wait for a later one.
 */
#include "RetiredEmbeds.h"

#include "PlugWindowErrors.h"

#include <cstdint>
#include <deque>

namespace
{
class Retirement : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    // Deleted before the X display and the message manager go, being created after them.
    ~Retirement() override
    {
        stopTimer();
        // At shutdown every entry is below nextSerial, so all are deleted at once without waiting
        // for the queue.
        deleteBefore (nextSerial);
        clearSingletonInstance();
    }

    void add (std::unique_ptr<juce::XEmbedComponent> embed, unsigned long plug)
    {
        entries.push_back ({ std::move (embed), plug, nextSerial++ });

        if (! isTimerRunning())
            startTimer (50);
    }

    int size() const { return static_cast<int> (entries.size()); }

private:
    struct Entry
    {
        std::unique_ptr<juce::XEmbedComponent> embed;
        unsigned long plug;
        std::uint64_t serial;
    };

    void timerCallback() override
    {
        stopTimer();

        // Runs after everything queued before this tick, and so after all that the embeds
        // retired until now had queued.
        const auto upTo = nextSerial;
        juce::MessageManager::callAsync ([upTo] {
            if (auto* r = getInstanceWithoutCreating())
                r->deleteBefore (upTo);
        });
    }

    void deleteBefore (std::uint64_t upTo)
    {
        while (! entries.empty() && entries.front().serial < upTo)
        {
            auto entry = std::move (entries.front());
            entries.pop_front();
            entry.embed.reset();
            // The plug is forgotten only after the embed is gone, so errors its deletion raises on
            // the plug are still filtered.
            plugWindowErrors::forget (entry.plug);
        }
    }

    std::deque<Entry> entries;
    std::uint64_t nextSerial = 0;

public:
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Retirement)
};

JUCE_IMPLEMENT_SINGLETON (Retirement)
} // namespace

void retiredEmbeds::retire (std::unique_ptr<juce::XEmbedComponent> embed, unsigned long plug)
{
    if (embed == nullptr)
    {
        plugWindowErrors::forget (plug);
        return;
    }

    embed->setVisible (false);
    embed->removeClient();

    if (auto* parent = embed->getParentComponent())
        parent->removeChildComponent (embed.get());

    if (auto* r = Retirement::getInstance())
        r->add (std::move (embed), plug);
}

int retiredEmbeds::numWaiting()
{
    auto* r = Retirement::getInstanceWithoutCreating();
    return r != nullptr ? r->size() : 0;
}
