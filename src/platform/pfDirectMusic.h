// The DirectMusic-8-style music objects the game uses: a loader, its segments
// and the performance that plays them.
//
// Standard MIDI Files are read by our own reader, timed sample-accurately in
// the audio callback, and synthesised by FluidSynth with the system's General
// MIDI SoundFont; SDL2 audio carries the samples to the default output. Only
// the instruments a segment uses are read from the SoundFont, by a loader
// thread, before the segment starts.
#pragma once

#include "pfMidiFile.h"
#include "pfResult.h"
#include "pfWindow.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr HRESULT DMUS_E_DRIVER_FAILED = static_cast<HRESULT>(0x88781101u);
constexpr HRESULT DMUS_E_INVALIDFILE = static_cast<HRESULT>(0x88781102u);
constexpr HRESULT DMUS_E_DEVICE_IN_USE = static_cast<HRESULT>(0x88781103u);
constexpr HRESULT DMUS_E_ALREADY_INITED = static_cast<HRESULT>(0x88781115u);
constexpr HRESULT DMUS_E_LOADER_FAILEDOPEN = static_cast<HRESULT>(0x88781190u);
constexpr HRESULT DMUS_E_LOADER_BADPATH = static_cast<HRESULT>(0x88781194u);
constexpr HRESULT DMUS_E_NOT_INIT = static_cast<HRESULT>(0x88781132u);
constexpr HRESULT DMUS_E_OUT_OF_RANGE = static_cast<HRESULT>(0x88781140u);
constexpr HRESULT DMUS_E_NO_SOUNDFONT = static_cast<HRESULT>(0x88781141u);
constexpr uint32_t DMUS_AUDIOF_ALL = 63;
constexpr uint32_t DMUS_APATH_DYNAMIC_STEREO = 8;
constexpr uint32_t DMUS_SEGF_DEFAULT = 0x4000;

struct DMUS_AUDIOPARAMS {
    uint32_t Size, ValidData, Features, VoiceCount, SampleRate;
};

class DirectMusicSegment8;
class DirectMusicLoader8;
class DirectMusicPerformance8;
using DirectMusicSegment8Ref = std::shared_ptr<DirectMusicSegment8>;
using DirectMusicLoader8Ref = std::shared_ptr<DirectMusicLoader8>;
using DirectMusicPerformance8Ref = std::shared_ptr<DirectMusicPerformance8>;

// Starts making the synthesizer and reading the system SoundFont's headers on
// a thread of its own, so that the next InitAudio finds them ready instead of
// reading them itself; what InitAudio reports stays the same. The entry point
// calls it first, unless the music is turned off.
void ReadMusicAhead();

// Factories behind the root object (pfDirectX8).
HRESULT CreateDirectMusicLoader(DirectMusicLoader8Ref& loader);
HRESULT CreateDirectMusicPerformance(DirectMusicPerformance8Ref& performance);

class DirectMusicLoader8 {
  public:
    HRESULT SetSearchDirectory(const std::string& path);
    // Reads and parses the whole file. DMUS_E_LOADER_FAILEDOPEN when it cannot
    // be read, DMUS_E_INVALIDFILE when it is not a playable MIDI file,
    // DMUS_E_LOADER_BADPATH for a name that would leave the search directory.
    HRESULT LoadSegment(const std::string& fileName, DirectMusicSegment8Ref& segment);

    // The path a file name is looked up at, and why the last load failed.
    std::string PathOf(const std::string& fileName) const;
    const std::string& LastError() const { return LastErrorText; }

  private:
    std::string SearchDirectory = ".";
    std::string LastErrorText;
};

class DirectMusicSegment8 {
  public:
    explicit DirectMusicSegment8(MidiSong song)
        : Song(std::make_shared<const MidiSong>(std::move(song))) {}
    HRESULT SetStandardMidiFile();
    // Loop points in the file's ticks; (0, 0) loops the whole segment.
    HRESULT SetLoopPoints(int64_t start, int64_t end);
    HRESULT SetRepeats(uint32_t repeats);

    const MidiSong& GetSong() const { return *Song; }
    // Shared with the performance while it plays the song, even once the
    // segment is dropped.
    std::shared_ptr<const MidiSong> SharedSong() const { return Song; }
    bool IsStandardMidiFile() const { return StandardMidiFile; }
    uint64_t LoopStart() const { return LoopStartTick; }
    uint64_t LoopEnd() const { return LoopEndTick; } // 0: the end of the segment
    uint32_t Repeats() const { return RepeatCount; }
    // Seconds from the start to the last End of Track.
    double LengthSeconds() const { return MidiTickToSeconds(*Song, Song->EndTick); }

  private:
    std::shared_ptr<const MidiSong> Song;
    bool StandardMidiFile = false;
    uint64_t LoopStartTick = 0;
    uint64_t LoopEndTick = 0;
    uint32_t RepeatCount = 0;
};

struct MusicEngine; // the synthesizer and the playing segment, shared with the audio thread
struct AudioOutput; // the audio device and the thread that opens it

class DirectMusicPerformance8 {
  public:
    DirectMusicPerformance8();
    ~DirectMusicPerformance8(); // closes the audio device and stops its thread
    DirectMusicPerformance8(const DirectMusicPerformance8&) = delete;
    DirectMusicPerformance8& operator=(const DirectMusicPerformance8&) = delete;

    // Opens the default audio output (SDL2, 44100 Hz stereo) and the
    // synthesizer, and reads the SoundFont's instrument headers (its sample
    // data is read later, as segments need it). DMUS_E_DRIVER_FAILED when no
    // audio driver can start, DMUS_E_DEVICE_IN_USE when the device is busy,
    // DMUS_E_NO_SOUNDFONT when there is no SoundFont or it cannot be read,
    // another error otherwise. It waits at most a second for the sound server:
    // one that has not answered by then gets the music once it does. A device
    // lost later (the server gone) is opened again as soon as a server
    // answers, and the music goes on where it would be by then.
    HRESULT InitAudio(HWND window, uint32_t flags, DMUS_AUDIOPARAMS* params, void* directSound,
                      uint32_t defaultPathType, uint32_t performanceChannels);
    // The synthesizer without an audio device: samples come from RenderOffline.
    HRESULT InitAudioOffline(int32_t sampleRate);
    HRESULT SetMasterVolume(int32_t hundredthsOfDb);
    HRESULT SetMasterAutoDownload(bool enabled);
    // Plays the segment as the primary segment, replacing the one playing: that
    // one ends at once, its notes released, and the new one starts as soon as
    // the loader has read the instruments it uses. When an instrument cannot
    // be read at all (the SoundFont changed since InitAudio), neither this
    // segment nor any later one plays: the music stays silent.
    HRESULT PlaySegmentEx(const DirectMusicSegment8Ref& segment, uint32_t flags, int64_t startTime,
                          void* from = nullptr, void* audioPath = nullptr);
    // Stops the segment now (an empty segment stops whatever plays).
    HRESULT StopEx(const DirectMusicSegment8Ref& segment, int64_t stopTime, uint32_t flags);
    // Renders the next frames of an offline performance, exactly as the audio
    // callback does, except that it first waits for the instruments of a
    // segment just played. Interleaved left/right floats.
    HRESULT RenderOffline(float* interleavedStereo, size_t frames);
    // Lets frames pass in an offline performance with no samples, as while
    // an audio device was away: the music goes on where it would be by then,
    // its loop and repeats counted, the notes sounding cut.
    HRESULT SkipOffline(size_t frames);

    // True while a segment plays (its repeats have not run out).
    bool IsPlaying() const;
    int32_t SampleRate() const;
    float Gain() const; // the synthesizer gain the master volume maps onto

  private:
    // The engine at this rate; readAhead: with the synthesizer ReadMusicAhead
    // made, where it made one for this rate and SoundFont.
    HRESULT CreateEngine(int32_t sampleRate, bool readAhead);
    std::shared_ptr<MusicEngine> Engine;
    std::weak_ptr<DirectMusicSegment8> PlayingSegment;
    std::shared_ptr<AudioOutput> Output; // the audio device; empty offline
    int32_t MasterVolume = 0;
    bool AutoDownload = false;
};
