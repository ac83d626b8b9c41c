// A host's "all notes off" or "all sound off" (as sent when the transport stops) silences the voice
// at once as far as a listener can tell, without a click, through the whole output chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ProcessorTestSupport.h"

namespace
{
    double largestStep (const std::vector<float>& x, size_t from, size_t to)
    {
        double m = 0.0;
        for (size_t i = from + 1; i < std::min (to, x.size()); ++i)
            m = std::max (m, std::abs (static_cast<double> (x[i]) - static_cast<double> (x[i - 1])));
        return m;
    }
}

TEST (BlockProcessing, AllNotesOffAndAllSoundOffFadeWithoutAClick)
{
    for (int cc : { 120, 123 })
    {
        for (int note : { 57, 77 })
        {
            SCOPED_TRACE (testing::Message() << "CC" << cc << ", MIDI note " << note);
            TestHost h;
            h.setParam (18, 0.0f); // no room, whose tail would go on by design
            const int at = 24000 + 200; // within a block, as a host's transport stop falls
            const int total = at + 4800;
            const auto out = h.play (total, { { 0, juce::MidiMessage::noteOn (1, note, (juce::uint8) 110) },
                                              { at, juce::MidiMessage::controllerEvent (1, cc, 0) } });
            const size_t heard = static_cast<size_t> (at + h.proc->getLatencySamples());
            ASSERT_GT (rms (out.data() + heard - 9600, 9600), 0.01);
            const double steady = largestStep (out, heard - 9600, heard);
            EXPECT_LE (largestStep (out, heard - 1, out.size()), steady);
            float tail = 0.0f;
            for (size_t i = heard + 2400; i < out.size(); ++i)
                tail = std::max (tail, std::abs (out[i]));
            EXPECT_LT (20.0 * std::log10 (std::max (tail, 1e-30f)), -90.0);
            EXPECT_EQ (h.proc->engine.heldCount, 0);
        }
    }
}
