#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "ProcessorTestSupport.h"

// The room played in real time, paced as a host plays live or as fast as a bounce that keeps the
// real-time flag, against the offline render of the same phrase: the full room, size 1, so that
// its long partitions on the workers carry much of the output.
namespace
{
    struct Render
    {
        std::vector<float> left, right;
    };

    Render play (double rate, const std::vector<int>& pattern, bool realTime, bool paced)
    {
        OcaProcessor proc;
        proc.setNonRealtime (! realTime);
        for (const auto& [index, plain] : { std::pair { 18, 1.0f }, std::pair { 19, 1.0f } })
            proc.params[index]->setValueNotifyingHost (proc.params[index]->convertTo0to1 (plain));
        const int largest = *std::max_element (pattern.begin(), pattern.end());
        proc.setRateAndBufferSizeDetails (rate, largest);
        proc.prepareToPlay (rate, largest);

        // Four notes of a fifth of a second, then their tail.
        const int total = static_cast<int> (1.5 * rate);
        std::vector<std::pair<int, juce::MidiMessage>> events;
        for (int k = 0; k < 4; ++k)
        {
            const int at = static_cast<int> (k * 0.25 * rate);
            events.push_back ({ at, juce::MidiMessage::noteOn (1, 60 + 2 * k, (juce::uint8) 100) });
            events.push_back ({ at + static_cast<int> (0.2 * rate), juce::MidiMessage::noteOff (1, 60 + 2 * k) });
        }

        Render out;
        out.left.reserve (static_cast<size_t> (total));
        out.right.reserve (static_cast<size_t> (total));
        juce::AudioBuffer<float> buffer (2, largest);
        juce::MidiBuffer midi;
        const auto start = std::chrono::steady_clock::now();
        for (int done = 0, k = 0; done < total; ++k)
        {
            const int n = std::min (pattern[static_cast<size_t> (k) % pattern.size()], total - done);
            buffer.setSize (2, n, false, false, true);
            midi.clear();
            for (const auto& [at, msg] : events)
                if (at >= done && at < done + n)
                    midi.addEvent (msg, at - done);
            if (paced)
                std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                           std::chrono::duration<double> (done / rate)));
            proc.processBlock (buffer, midi);
            out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
            done += n;
        }
        return out;
    }
}

TEST (RoomInRealTime, PlaysWhatOfflinePlaysAtEveryRateAndBlock)
{
    // Paced cases take their own duration, so only those where a worker's partition used to
    // fall due within the block (or within a few milliseconds) are paced.
    const std::vector<int> irregular { 1, 37, 512, 2048, 700, 4096, 3, 1500, 4096 };
    struct Case { double rate; std::vector<int> pattern; bool paced; };
    std::vector<Case> cases;
    for (double rate : { 44100.0, 96000.0, 192000.0 })
        for (const auto& pattern : { std::vector<int> { 64 }, { 512 }, { 2048 }, { 4096 }, irregular })
            cases.push_back ({ rate, pattern, false });
    cases.push_back ({ 96000.0, { 2048 }, true });
    cases.push_back ({ 192000.0, { 512 }, true });
    cases.push_back ({ 44100.0, { 4096 }, true });
    cases.push_back ({ 96000.0, irregular, true });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + juce::String (c.pattern.front())
                      + (c.pattern.size() > 1 ? " and others" : "") + (c.paced ? ", paced" : ", unpaced"));
        const auto offline = play (c.rate, c.pattern, false, false);
        const auto live = play (c.rate, c.pattern, true, c.paced);
        ASSERT_EQ (live.left.size(), offline.left.size());

        int differ = 0;
        float worst = 0.0f, level = 0.0f;
        for (size_t i = 0; i < offline.left.size(); ++i)
        {
            const float d = std::max (std::abs (live.left[i] - offline.left[i]), std::abs (live.right[i] - offline.right[i]));
            differ += d != 0.0f;
            worst = std::max (worst, d);
            level = std::max (level, std::abs (offline.left[i]));
        }
        EXPECT_GT (level, 0.1f);
        EXPECT_EQ (differ, 0) << "largest difference " << worst;
    }
}
