// Loads the built Vorrelin.vst3 the way a host and a plug-in validator do, through the framework's
// VST3 hosting: lists the parameters, plays a note and measures it, and round-trips the state.
// Prints what it checks; exits non-zero on the first failure.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>

namespace
{
    // Count of failed checks for the whole run; both main and playLongerBlocks turn it into the
    // exit code, so a failed bundle check before the longer-blocks branch still makes that run
    // exit 1.
    int failures = 0;

    // Prints one line per check, with "ok" padded to the width of "FAIL" so the descriptions line
    // up, and only counts a failure: every later check still runs.
    void check (bool ok, const juce::String& what)
    {
        std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what.toRawUTF8());
        if (! ok)
            ++failures;
    }

    // Plain range and default of each parameter, in the order the host must list them: rows[i]
    // describes params[i]. Defaults are compared in plain units after scaling the normalised
    // default back through min and max.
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

    // Every instance is created at 48 kHz with 512-sample blocks; on failure the framework's error
    // text is printed and null returned, which each caller turns into exit code 1.
    std::unique_ptr<juce::AudioPluginInstance> load (juce::VST3PluginFormat& format, const juce::PluginDescription& desc)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (desc, 48000.0, 512, error);
        if (instance == nullptr)
            std::printf ("could not create an instance: %s\n", error.toRawUTF8());
        return instance;
    }

    // Maps a plain value linearly onto 0..1 through the row's min and max: Tuning A 452.5 becomes
    // (452.5 - 415) / 51, about 0.735, and Instrument 3 becomes 0.5.
    void setPlain (juce::AudioProcessorParameter& p, const Row& row, float plain)
    {
        p.setValueNotifyingHost ((plain - row.min) / (row.max - row.min));
    }

    // Estimates pitch from rising zero crossings: the whole periods after the first crossing are
    // divided by the span from first to last. At 48 kHz a 523.25 Hz tone crosses every 91.73
    // samples, so nine periods span about 825.6 samples and give 48000 * 9 / 825.6, near 523.3 Hz.
    // Fewer than two crossings give 0.
    double frequencyOf (const float* x, int n, double rate)
    {
        double first = -1, last = -1;
        int count = 0;
        for (int i = 1; i < n; ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                // Places the crossing between samples by linear interpolation: -0.25 followed by
                // 0.75 puts it at i - 1 + 0.25.
                const double t = (i - 1) + x[i - 1] / static_cast<double> (x[i - 1] - x[i]);
                if (first < 0)
                    first = t;
                else
                    ++count;
                last = t;
            }
        return count > 0 ? rate * count / (last - first) : 0.0;
    }

    // The host's view of a parameter: its VST3 id.
    juce::String hostId (juce::AudioProcessorParameter* p)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        // A parameter that is not a hosted one yields an empty string, which matches none of the
        // expected ids.
        return hosted != nullptr ? hosted->getParameterID() : juce::String();
    }

    // Plays blocks of 512 with an optional note at the start; returns the peak of channel 0.
    float playBlocks (juce::AudioPluginInstance& plugin, int blocks, int noteAtStart)
    {
        float peak = 0.0f;
        juce::AudioBuffer<float> buffer (2, 512);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            // A note number of 0 sends nothing, so a call can measure silence; the note-on goes
            // only into the first block and no note-off is sent.
            if (b == 0 && noteAtStart > 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, noteAtStart, (juce::uint8) 100), 0);
            buffer.clear();
            plugin.processBlock (buffer, midi);
            // getMagnitude gives the largest absolute sample of channel 0 in this block, so the
            // result is the loudest sample over all blocks.
            peak = std::max (peak, buffer.getMagnitude (0, 0, 512));
        }
        return peak;
    }

    // The framework's trailer after our own state ends in its size (eight bytes) and its name.
    juce::MemoryBlock withTrailerSize (const juce::MemoryBlock& hostState, juce::int64 claimed)
    {
        // The host state is framework XML packed as binary, with the plug-in's data base64-encoded
        // as the text of the IComponent child; without that child an empty block comes back, which
        // the caller reports as a failure.
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return {};
        juce::MemoryBlock mem;
        mem.fromBase64Encoding (component->getAllSubText());
        const juce::String name ("JUCEPrivateData");
        // The trailer ends in the 15 characters of the name, preceded by its eight-byte size
        // field, so the size starts 23 bytes before the end.
        const auto at = mem.getSize() - static_cast<size_t> (name.length()) - 8;
        // A block that is too short, or one without the name at the expected place, returns empty
        // rather than overwriting the wrong bytes.
        if (mem.getSize() < 32 || juce::String (static_cast<const char*> (mem.getData()) + at + 8, static_cast<size_t> (name.length())) != name)
            return {};
        // Writes the claimed size low byte first: 0x7fffffff becomes ff ff ff 7f followed by four
        // zero bytes.
        for (int i = 0; i < 8; ++i)
            mem[at + static_cast<size_t> (i)] = static_cast<char> ((claimed >> (8 * i)) & 0xff);
        // Replaces the old base64 text rather than appending to it, so the element holds only the
        // patched data before it is packed back into binary.
        component->deleteAllTextElements();
        component->addTextElement (mem.toBase64Encoding());
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
        return out;
    }
}

// A host that passes two and four times the block it prepared: the plug-in renders the prepared
// part and keeps playing. Meant to run under valgrind, which reports any write past the wrapper's
// buffer (see vst3_longer_blocks.supp for the framework's own copy-back).
int playLongerBlocks (juce::AudioPluginInstance& plugin)
{
    // Prepared for 256 samples while the blocks below reach 1024, four times the prepared size.
    constexpr int prepared = 256;
    plugin.setPlayConfigDetails (0, 2, 48000.0, prepared);
    plugin.prepareToPlay (48000.0, prepared);

    bool finite = true;
    float peak = 0.0f;
    // Each factor of 2, the second and sixth blocks, starts note 60 at sample 0; the mixed order
    // also puts a longer block right after a prepared-size one and a shorter one right after the
    // longest.
    for (int factor : { 1, 2, 4, 1, 4, 2, 1 })
    {
        const int n = prepared * factor;
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();
        juce::MidiBuffer midi;
        if (factor == 2)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        plugin.processBlock (buffer, midi);
        // Only the first 256 samples of each channel, the prepared part, are measured; samples
        // past it are not checked.
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < prepared; ++j)
            {
                finite = finite && std::isfinite (buffer.getSample (ch, j));
                peak = std::max (peak, std::abs (buffer.getSample (ch, j)));
            }
    }
    check (finite, "the prepared part of every block is finite");
    // 0.8913 is -1 dBFS as a linear gain; the peak must show that a note started in a longer block
    // sounded without passing that ceiling.
    check (peak > 0.01f && peak <= 0.8913f, "a note started in a longer block sounds: peak " + juce::String (peak, 4));
    plugin.releaseResources();
    // Uses the shared count, so the bundle checks made in main before this call also decide the
    // result.
    return failures == 0 ? 0 : 1;
}

int main (int argc, char** argv)
{
    // Exit code 2 marks wrong usage, apart from 1 for a failed check.
    if (argc < 2)
    {
        std::printf ("usage: %s <path of Vorrelin.so inside the bundle, or the bundle> [state saved by 1.0.0 | --longer-blocks]\n", argv[0]);
        return 2;
    }

    // Declared before every instance, so it is created before any plug-in loads and destroyed
    // after all of them.
    juce::ScopedJuceInitialiser_GUI init;

    // The bundle is three levels above the shared object: Vorrelin.vst3/Contents/x86_64-linux/.
    juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // Climbs from the given path to the nearest ancestor whose name ends in .vst3, so either the
    // shared object inside the bundle or the bundle itself may be passed.
    while (path.exists() && ! path.getFileName().endsWithIgnoreCase (".vst3"))
        path = path.getParentDirectory();
    // With no such ancestor the argument is used as given, and the directory check below reports
    // it.
    if (! path.getFileName().endsWithIgnoreCase (".vst3"))
        path = juce::File (argv[1]);
    check (path.isDirectory(), "bundle " + path.getFullPathName());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path.getFullPathName());
    check (types.size() == 1, "the bundle offers one plug-in (" + juce::String (types.size()) + ")");
    // Nothing below can load without a plug-in type, so the run stops here.
    if (types.isEmpty())
        return 1;

    const auto& desc = *types[0];
    check (desc.name == "Vorrelin", "name " + desc.name);
    check (desc.manufacturerName == "Marrowfield", "vendor " + desc.manufacturerName);
    check (desc.isInstrument, "is an instrument");
    check (desc.version == "1.0.0", "version " + desc.version);
    // Both words must appear in the category string, whatever else it lists.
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
    // Only the first twenty are compared with the table; the bypass and any later parameters
    // follow them.
    for (int i = 0; i < 20 && i < params.size(); ++i)
    {
        auto* p = params[i];
        const Row& row = rows[i];
        // The default is scaled back to plain units and allowed an error of 1e-4 of the range,
        // 0.0051 for Tuning A's span of 51. The current value must also equal the default, so a
        // fresh instance starts at its defaults.
        const float def = row.min + p->getDefaultValue() * (row.max - row.min);
        const bool ok = p->getName (100) == row.name && std::abs (def - row.def) < 1e-4f * (row.max - row.min)
                        && std::abs (p->getValue() - p->getDefaultValue()) < 1e-6f;
        check (ok, juce::String (i) + " \"" + p->getName (100) + "\" default " + juce::String (def) + " text \"" + p->getCurrentValueAsText() + "\"");
    }
    bool hasBypass = false;
    // The bypass must appear in the listed parameters, not only be reachable through
    // getBypassParameter.
    for (auto* p : params)
        hasBypass = hasBypass || p == plugin->getBypassParameter();
    check (hasBypass, "the client's bypass parameter is listed");

    // Bounds of 3.4 and 3.6 seconds leave room for rounding around 3.5.
    check (plugin->getTailLengthSeconds() > 3.4 && plugin->getTailLengthSeconds() < 3.6, "tail 3.5 s");
    check (plugin->acceptsMidi() && ! plugin->producesMidi(), "takes MIDI in and gives none");

    // Play: a clean tone (no vibrato, noise, chiff, clicks or room), MIDI note 60 sounds at 523.25 Hz.
    plugin->setPlayConfigDetails (0, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    // The plug-in reports its new latency through the component handler, from its message thread.
    for (int i = 0; i < 100 && plugin->getLatencySamples() != 72; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // The loop above waits at most 100 passes of 20 ms, two seconds, for 72 to arrive; a late
    // report still passes, a different value fails once the wait ends.
    check (plugin->getLatencySamples() == 72, "latency " + juce::String (plugin->getLatencySamples()) + " samples");
    // Vibrato depth, vibrato on long notes, breath noise, chiff, clicks and room go to their
    // minimum of 0, leaving the clean tone the pitch check needs.
    for (int i : { 5, 7, 12, 13, 14, 18 })
        setPlain (*params[i], rows[i], 0.0f);

    // Whole blocks are rendered, so 94 blocks give 48128 samples, with one note-on at the start
    // and no note-off.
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
    // Measures from sample 24000, half a second in, skipping the note's onset; of 48128 samples
    // that leaves 24128.
    for (size_t i = 24000; i < left.size(); ++i)
    {
        sum += static_cast<double> (left[i]) * left[i];
        peak = std::max (peak, std::abs (left[i]));
        finite = finite && std::isfinite (left[i]);
    }
    const double level = std::sqrt (sum / static_cast<double> (left.size() - 24000));
    const double hz = frequencyOf (left.data() + 24000, static_cast<int> (left.size()) - 24000, 48000.0);
    // Cents from the expected 523.2511 Hz, so 526.28 Hz is about 10 cents sharp. When no pitch was
    // found the 0 Hz becomes 1e9 cents, failing the tuning check instead of taking the log of
    // zero.
    const double offCents = hz > 0 ? 1200.0 * std::log2 (hz / 523.2511) : 1e9;
    check (finite, "output is finite");
    check (level > 0.02, "audible: rms " + juce::String (level, 4));
    check (peak <= 0.8913f, "under the -1 dBFS ceiling: peak " + juce::String (peak, 4));
    check (std::abs (offCents) < 10.0, "in tune: " + juce::String (hz, 2) + " Hz, " + juce::String (offCents, 2) + " cents from 523.25");
    // The instance keeps its parameter values after release, including the six zeros set for the
    // clean tone.
    plugin->releaseResources();

    // State: set values, save, restore into a second instance, compare every parameter.
    setPlain (*params[0], rows[0], 3.0f);
    // With the line above: Instrument 3 of 0..6, Tuning A 452.5, Volume 0.33 and slurs off; every
    // later comparison against params uses these values together with the six zeros.
    setPlain (*params[16], rows[16], 452.5f);
    setPlain (*params[17], rows[17], 0.33f);
    setPlain (*params[8], rows[8], 0.0f);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    // The size only shows that something was written; the restore below checks the content.
    check (state.getSize() > 9, "state saved (" + juce::String ((int) state.getSize()) + " bytes)");

    auto second = load (format, desc);
    if (second == nullptr)
        return 1;
    // The second instance is never prepared; restoring its state needs no audio setup.
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    const auto& params2 = second->getParameters();
    // A different parameter count fails at once; then the first twenty normalised values must
    // agree within 1e-6.
    bool same = params2.size() == params.size();
    for (int i = 0; same && i < 20; ++i)
        same = std::abs (params2[i]->getValue() - params[i]->getValue()) < 1e-6f;
    check (same, "restored instance has every parameter of the saved one");
    // Instrument value 3 must read back as this name, so the text follows the restored value.
    check (params2[0]->getCurrentValueAsText() == "Tin Whistle in D", "restored instrument \"" + params2[0]->getCurrentValueAsText() + "\"");

    // Host identifiers: the twenty and the bypass after them keep the ids they had in 1.0.0.
    const char* ids[] = { "3575610", "258416996", "97526796", "3526551", "109496913", "116751", "450357647",
                          "1501159392", "1040905678", "1279388420", "1090594823", "3533306", "104998682",
                          "94631012", "104414", "676106116", "110722889", "116947", "117606", "3530753", "1652125811" };
    // Needs a 21st parameter, since ids[20] belongs to the bypass.
    bool sameIds = params.size() > 20;
    for (int i = 0; sameIds && i <= 20; ++i)
        sameIds = hostId (params[i]) == ids[i];
    check (sameIds, "host ids of the twenty parameters and the bypass are those of 1.0.0");
    check (params.size() > 20 && params[20] == plugin->getBypassParameter(), "the bypass follows the twenty");

    // A state saved by 1.0.0 (Tin Whistle in D, Tuning A 452.5, Volume 0.33, legato, vibrato, noise,
    // chiff, clicks and room off) restores every parameter.
    if (argc > 2)
    {
        juce::MemoryBlock old;
        // argv[2] is resolved from the working directory, like the bundle path.
        check (juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])).loadFileAsData (old), "read the 1.0.0 state");
        auto third = load (format, desc);
        if (third == nullptr)
            return 1;
        third->setStateInformation (old.getData(), static_cast<int> (old.getSize()));
        const auto& params3 = third->getParameters();
        bool restored = true;
        // Compared with the first instance, whose values are the settings listed above, so the
        // saved file must hold exactly those.
        for (int i = 0; i < 20; ++i)
            restored = restored && std::abs (params3[i]->getValue() - params[i]->getValue()) < 1e-6f;
        check (restored, "a state saved by 1.0.0 restores every parameter");
        check (third->getBypassParameter()->getValue() == 0.0f, "and is not bypassed");

        // The same state with a corrupt framework trailer claiming 2^31 - 1 bytes: refused, nothing
        // changes, the instance plays on.
        const auto corrupt = withTrailerSize (old, 0x7fffffff);
        check (corrupt.getSize() > 0, "built a state with a corrupt trailer");
        // Volume is moved to 0.9 first; if any of the corrupt state were applied, it would not
        // stay at 0.9.
        params3[17]->setValueNotifyingHost (0.9f);
        third->setStateInformation (corrupt.getData(), static_cast<int> (corrupt.getSize()));
        check (std::abs (params3[17]->getValue() - 0.9f) < 1e-6f, "a corrupt trailer changes nothing");
        third->setPlayConfigDetails (0, 2, 48000.0, 512);
        third->prepareToPlay (48000.0, 512);
        // Note 72 over 20 blocks, 10240 samples or about 213 ms.
        check (playBlocks (*third, 20, 72) > 0.02f, "and the instance still plays");
        third->releaseResources();
    }

    // Host bypass: silent while on, saved with the state, and playing again once off.
    {
        auto fourth = load (format, desc);
        if (fourth == nullptr)
            return 1;
        auto* bypass = fourth->getBypassParameter();
        fourth->setPlayConfigDetails (0, 2, 48000.0, 512);
        fourth->prepareToPlay (48000.0, 512);
        // A fresh instance sounds note 72 first, so the silence below comes from bypass and not
        // from an instrument that never played.
        const float before = playBlocks (*fourth, 20, 72);
        bypass->setValueNotifyingHost (1.0f);
        // Five blocks, 2560 samples or about 53 ms at 48 kHz, are rendered and discarded.
        playBlocks (*fourth, 5, 0); // the fade out: 50 ms and the limiter's look-ahead
        // A new note, 74, goes in while bypassed, and the peak must be exactly zero, not just
        // quiet.
        const float during = playBlocks (*fourth, 20, 74);
        check (before > 0.02f && during == 0.0f, "bypassed: silent (peak " + juce::String (before, 3) + " before, " + juce::String (during) + " during)");

        juce::MemoryBlock bypassedState;
        fourth->getStateInformation (bypassedState);
        auto fifth = load (format, desc);
        if (fifth == nullptr)
            return 1;
        // Only the bypass value of the restored fifth instance is checked.
        fifth->setStateInformation (bypassedState.getData(), static_cast<int> (bypassedState.getSize()));
        check (fifth->getBypassParameter()->getValue() == 1.0f, "a state saved bypassed restores bypassed");

        bypass->setValueNotifyingHost (0.0f);
        // Note 76 is started after bypass is turned off, so the sound comes from a note that
        // bypass never saw.
        check (playBlocks (*fourth, 20, 76) > 0.02f, "bypass off: a new note sounds");
        fourth->releaseResources();
    }

    // The first two instances are released before the summary; the others end with their own
    // scopes.
    second.reset();
    plugin.reset();

    std::printf ("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
