// Loads the built Vorrelin.vst3 the way a host and a plug-in validator do, through the framework's
// VST3 hosting: lists the parameters, plays a note and measures it, and round-trips the state.
// Prints what it checks; exits non-zero on the first failure.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>

namespace
{
    int failures = 0;

    void check (bool ok, const juce::String& what)
    {
        std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what.toRawUTF8());
        if (! ok)
            ++failures;
    }

    struct Row { const char* name; float min, max, def; };
    const Row rows[] = {
        { "Instrument", 0, 6, 0 }, { "Breath from controller", 0, 1, 0 }, { "Wheel at zero", 0, 0.6f, 0.2f },
        { "Pitch follows breath", 0, 2, 1 }, { "Player corrects pitch", 0, 1, 0.75f }, { "Vibrato depth", 0, 1, 0.15f },
        { "Vibrato rate", 3, 8, 5.2f }, { "Vibrato on long notes", 0, 1, 0.5f }, { "Slur when overlapping", 0, 1, 1 },
        { "Tongue hardness", 0, 1, 0.6f }, { "Release", 0, 1, 0.5f }, { "Finger spread on slurs", 0, 1, 0.5f },
        { "Breath noise", 0, 2, 1 }, { "Chiff", 0, 2, 1 }, { "Clicks and finger taps", 0, 2, 1 },
        { "Bend range", 1, 12, 2 }, { "Tuning A", 415, 466, 440 }, { "Volume", 0, 1, 0.7f }, { "Room", 0, 1, 0.3f },
        { "Room size", 0, 1, 0.4f },
    };

    std::unique_ptr<juce::AudioPluginInstance> load (juce::VST3PluginFormat& format, const juce::PluginDescription& desc)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (desc, 48000.0, 512, error);
        if (instance == nullptr)
            std::printf ("could not create an instance: %s\n", error.toRawUTF8());
        return instance;
    }

    void setPlain (juce::AudioProcessorParameter& p, const Row& row, float plain)
    {
        p.setValueNotifyingHost ((plain - row.min) / (row.max - row.min));
    }

    double frequencyOf (const float* x, int n, double rate)
    {
        double first = -1, last = -1;
        int count = 0;
        for (int i = 1; i < n; ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const double t = (i - 1) + x[i - 1] / static_cast<double> (x[i - 1] - x[i]);
                if (first < 0)
                    first = t;
                else
                    ++count;
                last = t;
            }
        return count > 0 ? rate * count / (last - first) : 0.0;
    }
}

// A host that passes two and four times the block it prepared: the plug-in renders the prepared
// part and keeps playing. Meant to run under valgrind, which reports any write past the wrapper's
// buffer (see vst3_longer_blocks.supp for the framework's own copy-back).
int playLongerBlocks (juce::AudioPluginInstance& plugin)
{
    constexpr int prepared = 256;
    plugin.setPlayConfigDetails (0, 2, 48000.0, prepared);
    plugin.prepareToPlay (48000.0, prepared);

    bool finite = true;
    float peak = 0.0f;
    for (int factor : { 1, 2, 4, 1, 4, 2, 1 })
    {
        const int n = prepared * factor;
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();
        juce::MidiBuffer midi;
        if (factor == 2)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < prepared; ++j)
            {
                finite = finite && std::isfinite (buffer.getSample (ch, j));
                peak = std::max (peak, std::abs (buffer.getSample (ch, j)));
            }
    }
    check (finite, "the prepared part of every block is finite");
    check (peak > 0.01f && peak <= 0.8913f, "a note started in a longer block sounds: peak " + juce::String (peak, 4));
    plugin.releaseResources();
    return failures == 0 ? 0 : 1;
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::printf ("usage: %s <path of Vorrelin.so inside the bundle, or the bundle> [--longer-blocks]\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI init;

    // The bundle is three levels above the shared object: Vorrelin.vst3/Contents/x86_64-linux/.
    juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    while (path.exists() && ! path.getFileName().endsWithIgnoreCase (".vst3"))
        path = path.getParentDirectory();
    if (! path.getFileName().endsWithIgnoreCase (".vst3"))
        path = juce::File (argv[1]);
    check (path.isDirectory(), "bundle " + path.getFullPathName());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path.getFullPathName());
    check (types.size() == 1, "the bundle offers one plug-in (" + juce::String (types.size()) + ")");
    if (types.isEmpty())
        return 1;

    const auto& desc = *types[0];
    check (desc.name == "Vorrelin", "name " + desc.name);
    check (desc.manufacturerName == "Marrowfield", "vendor " + desc.manufacturerName);
    check (desc.isInstrument, "is an instrument");
    check (desc.version == "1.0.0", "version " + desc.version);
    check (desc.category.contains ("Instrument") && desc.category.contains ("Synth"), "category " + desc.category);

    auto plugin = load (format, desc);
    if (plugin == nullptr)
        return 1;
    if (argc > 2 && juce::String (argv[2]) == "--longer-blocks")
        return playLongerBlocks (*plugin);

    // Parameters: ours first, in table order, with their ranges and defaults.
    const auto& params = plugin->getParameters();
    std::printf ("the host sees %d parameters\n", params.size());
    check (params.size() >= 20, "at least twenty parameters");
    for (int i = 0; i < 20 && i < params.size(); ++i)
    {
        auto* p = params[i];
        const Row& row = rows[i];
        const float def = row.min + p->getDefaultValue() * (row.max - row.min);
        const bool ok = p->getName (100) == row.name && std::abs (def - row.def) < 1e-4f * (row.max - row.min)
                        && std::abs (p->getValue() - p->getDefaultValue()) < 1e-6f;
        check (ok, juce::String (i) + " \"" + p->getName (100) + "\" default " + juce::String (def) + " text \"" + p->getCurrentValueAsText() + "\"");
    }
    bool hasBypass = false;
    for (auto* p : params)
        hasBypass = hasBypass || p == plugin->getBypassParameter();
    check (hasBypass, "the client's bypass parameter is listed");

    check (plugin->getTailLengthSeconds() > 3.4 && plugin->getTailLengthSeconds() < 3.6, "tail 3.5 s");
    check (plugin->acceptsMidi() && ! plugin->producesMidi(), "takes MIDI in and gives none");

    // Play: a clean tone (no vibrato, noise, chiff, clicks or room), MIDI note 60 sounds at 523.25 Hz.
    plugin->setPlayConfigDetails (0, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    // The plug-in reports its new latency through the component handler, from its message thread.
    for (int i = 0; i < 100 && plugin->getLatencySamples() != 72; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    check (plugin->getLatencySamples() == 72, "latency " + juce::String (plugin->getLatencySamples()) + " samples");
    for (int i : { 5, 7, 12, 13, 14, 18 })
        setPlain (*params[i], rows[i], 0.0f);

    const int total = 48000;
    std::vector<float> left;
    left.reserve (total);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int done = 0; done < total; done += 512)
    {
        juce::MidiBuffer midi;
        if (done == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        buffer.clear();
        plugin->processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }

    double sum = 0.0;
    float peak = 0.0f;
    bool finite = true;
    for (size_t i = 24000; i < left.size(); ++i)
    {
        sum += static_cast<double> (left[i]) * left[i];
        peak = std::max (peak, std::abs (left[i]));
        finite = finite && std::isfinite (left[i]);
    }
    const double level = std::sqrt (sum / static_cast<double> (left.size() - 24000));
    const double hz = frequencyOf (left.data() + 24000, static_cast<int> (left.size()) - 24000, 48000.0);
    const double offCents = hz > 0 ? 1200.0 * std::log2 (hz / 523.2511) : 1e9;
    check (finite, "output is finite");
    check (level > 0.02, "audible: rms " + juce::String (level, 4));
    check (peak <= 0.8913f, "under the -1 dBFS ceiling: peak " + juce::String (peak, 4));
    check (std::abs (offCents) < 10.0, "in tune: " + juce::String (hz, 2) + " Hz, " + juce::String (offCents, 2) + " cents from 523.25");
    plugin->releaseResources();

    // State: set values, save, restore into a second instance, compare every parameter.
    setPlain (*params[0], rows[0], 3.0f);
    setPlain (*params[16], rows[16], 452.5f);
    setPlain (*params[17], rows[17], 0.33f);
    setPlain (*params[8], rows[8], 0.0f);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    check (state.getSize() > 9, "state saved (" + juce::String ((int) state.getSize()) + " bytes)");

    auto second = load (format, desc);
    if (second == nullptr)
        return 1;
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    const auto& params2 = second->getParameters();
    bool same = params2.size() == params.size();
    for (int i = 0; same && i < 20; ++i)
        same = std::abs (params2[i]->getValue() - params[i]->getValue()) < 1e-6f;
    check (same, "restored instance has every parameter of the saved one");
    check (params2[0]->getCurrentValueAsText() == "Tin Whistle in D", "restored instrument \"" + params2[0]->getCurrentValueAsText() + "\"");

    second.reset();
    plugin.reset();

    std::printf ("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
