#pragma once

#include <atomic>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "OcaEngine.h"
#include "PageEvent.h"
#include "RoomConvolver.h"
#include "ParamSpecs.h"

// The audio processor that the VST3 client and the standalone shell drive. It owns the voice, the
// twenty parameters and their state tree, the page-event queue, the room, compressor and limiter,
// and the meters and display values the editor reads (without locks: atomics only).
class OcaProcessor : public juce::AudioProcessor,
                     public juce::AudioProcessorValueTreeState::Listener,
                     public juce::Timer
{
public:
    static constexpr int VIZ_SIZE = 12;
    static constexpr int scopeSize = 2048;
    static constexpr int pageQueueSize = 512;
    // The saved state's root, whatever spelling a restored block had.
    static constexpr const char* stateType = "OCARINA";

    OcaProcessor();
    ~OcaProcessor() override;

    // Only single precision is processed; the double forms keep the framework's defaults.
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    const juce::String getName() const override { return "Vorrelin"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 3.5; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Quillmoor Alto"; }
    void changeProgramName (int, const juce::String&) override {}
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass.get(); }
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    // Message thread only (the editor's page handler): one producer. A full queue drops note-ons
    // and controller moves; releases, sustain-off, panic and the wheel's return to centre are held
    // back and act at the next block.
    void pushPageEvent (int kind, int note, float value);
    // Audio thread only.
    void applyPageEvent (OcaEngine& voice, const PageEvent& event);

    // Asks the room's builder for the impulse of the current room size and rate; the audio thread
    // takes it when it is built.
    void rebuildRoomImpulse();
    // Room size as the room is built for it: the raw value, or its default where it is not finite.
    double roomSize() const;

    // The look-ahead limiter over n samples in place (R may be null for mono).
    void applyLimiter (float* L, float* R, int n);

    //==============================================================================
    // Shared with the editor (atomics; the display arrays are relaxed atomic floats).
    std::atomic<std::int32_t> stateVersion { 1 };
    std::atomic<float> peakLevel { 0.0f };
    std::atomic<float> audioLoad { 0.0f };
    std::atomic<float> vizValues[VIZ_SIZE] {};
    std::atomic<float> scopeRing[scopeSize] {};
    std::atomic<std::int32_t> scopeWritePos { 0 };

    juce::AudioProcessorValueTreeState apvts;

    // The host's bypass. Owned here, not by the VST3 wrapper, so that the wrapper keeps no private
    // data of its own in the saved state (a corrupt copy of which it would read unchecked). Not one
    // of the twenty: the wrapper lists it after them, as before.
    static constexpr const char* bypassId = "bypassbczkzxmh"; // hashes to the host id 'byps' it always had
    std::unique_ptr<juce::AudioParameterBool> bypass;
    OcaEngine engine;

    double lastParamValues[numParams] {};
    std::atomic<float>* rawParams[numParams] {};
    juce::RangedAudioParameter* params[numParams] {};

    juce::AbstractFifo pageFifo { pageQueueSize };
    PageEvent pageEvents[pageQueueSize];

    // Releases that found the ring full: a count per note and three flags, announced by a nonzero
    // sequence. While it is nonzero the producer puts nothing into the ring, so no later event can
    // overtake them; the audio thread applies them after the ring and clears the sequence.
    static constexpr int numPageNotes = 128;
    std::atomic<std::uint32_t> heldBackReleases[numPageNotes] {};
    std::atomic<bool> heldBackSustainOff { false }, heldBackPanic { false }, heldBackBendCentre { false };
    std::atomic<std::uint32_t> heldBackSequence { 0 };

    std::atomic<bool> breathSwitchPending { false };
    // Set by the audio thread when a bypass cleared the room; the timer then builds it afresh.
    std::atomic<bool> roomRefreshWanted { false };

    // Zero latency; its long partitions run on threads of their own (see RoomConvolver).
    RoomConvolver room;
    juce::dsp::Compressor<float> compressor;

    std::int32_t lookaheadSamples = 0, limiterWindow = 0, limiterPos = 0, limiterBelowCount = 0;
    float limiterCeiling = 1.0f, limiterRelease = 0.0f, limiterGain = 1.0f;
    std::vector<float> delayL, delayR, gainRing, minRing;

    juce::AudioBuffer<float> roomBuffer;
    double lastRoomSize = -1.0;
    double sampleRate = 48000.0;
    juce::SmoothedValue<float> dryGain, wetGain;

    // Room impulse hand-over: the timer asks the room's builder for a new room, prepareToPlay
    // builds one itself; the audio thread takes it at the start of a block. Keeps prepareToPlay
    // (on whatever thread the host prepares) and the timer's request apart; the timer never waits.
    juce::CriticalSection roomLock;

    // Largest block the room and compressor were prepared for; 0 until the first prepareToPlay.
    int preparedBlockSize = 0;

    // Set by a state restore: the next block re-applies "breathSrc", so a breath switch the audio
    // thread made before the restore does not outlive it.
    std::atomic<bool> breathSrcResync { false };

    // A silent instance sleeps: no note, nothing pending, the room's tail died away.
    static constexpr float sleepFloor = 1.0e-6f; // -120 dBFS
    bool maySleep = true; // false keeps it awake (a reference for tests)
    bool asleep = false;
    std::int64_t quietSamples = 0;
    int scopeSilentRun = 0;
    float lastViz[VIZ_SIZE] {};

    // Audio thread: true from the first bypassed block until the next processed one.
    bool bypassed = false;
    // Audio thread: samples left of the fade a sounding instance makes when bypass turns on, 0 when
    // none runs. The mix's gains ramp to 0 and the limiter's delay empties, then bypass begins.
    int bypassFadeLeft = 0;
    // Audio thread, during that fade: the voice as bypass leaves it, taking every event but the
    // note-ons. The heard voice takes them all, so that a fade turned back plays on as if bypass
    // had never been on; a fade that ends hands this one over in its place.
    OcaEngine bypassVoice;
    std::vector<float> bypassVoiceOut; // its rendering, which nobody hears

    // The mix gains' ramp, which brings the sound in after prepareToPlay or bypass and out at bypass.
    static constexpr double gainRampSeconds = 0.05;

protected:
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

private:
    // The VST3 wrapper hands us its own buffer, sized to the prepared block whatever the host asks
    // for: past that size it is not ours to write. Other hosts' buffers are as long as they say.
    int ownedSamples (const juce::AudioBuffer<float>& buffer) const
    {
        return wrapperType == wrapperType_VST3 ? std::min (buffer.getNumSamples(), preparedBlockSize)
                                               : buffer.getNumSamples();
    }

    // True when any parameter reached the engine.
    bool applyParameters();
    // Takes every waiting page event; while bypassed, note-ons are dropped.
    void drainPageEvents (bool startNotes);
    // Applies the held-back releases announced by `sequence`, read before the ring was.
    void applyHeldBackReleases (std::uint32_t sequence);
    void handleMidi (OcaEngine& voice, const juce::uint8* data, int numBytes);
    // Renders the first n samples with the block's MIDI at its times.
    void renderVoice (OcaEngine& voice, float* L, float* R, const juce::MidiBuffer& midi, int n, bool startNotes);
    // Calls f on the voice, and during bypass's fade on bypassVoice too.
    template <typename F>
    void forEachVoice (F&& f)
    {
        f (engine);
        if (bypassFadeLeft > 0)
            f (bypassVoice);
    }
    void runOutputChain (juce::AudioBuffer<float>& buffer, int n);
    // The room, compressor and limiter forget what they heard, and the mix starts from silence.
    void clearOutputChain();
    // The silent part of bypass begins.
    void enterBypass();
    // The engine's display values into viz and vizValues.
    void publishDisplayValues (float* viz);
    // Sleep: a block that the sleeping instance answers with silence, true if it did.
    bool sleepThroughBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int n, juce::int64 t0);
    void considerSleep (float dryPeak, float outPeak, const float* viz, int n);
    void publishLoad (juce::int64 t0, int n);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OcaProcessor)
};
