/*
 * Turns the settings of a run into those of one sample. SampleSettings copies them and sets
 * number, file and name; UseSampleLoop may then overlay values from the wave's loop; FitPoints
 * comes after both, since loop points from a file can lie past the wave's end. SampleParams copies
 * the result for the dump and checks nothing.
 */
#include "app/sample_settings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/host.h"
#include "app/reason.h"

// out needs room for kMaxSamplename + 1 bytes. The length grows by whole characters: after nine
// single bytes, a two-byte character would reach 11, so the name stops at nine.
void CutSampleName(char* out, const char* text) {
  const std::size_t max = kMaxSamplename;
  std::size_t n = 0;
  for (std::size_t next; text[n] != '\0' && (next = n + CharacterBytes(text + n)) <= max;) n = next;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Walked a character at a time: the second byte of a two-byte character may
// be a backslash or a dot.
void DefaultName(const char* wavefile, char* out) {
  const char* base = wavefile;
  const char* dot = nullptr;
  for (const char* p = wavefile; *p != '\0'; p += CharacterBytes(p)) {
    // Forgetting the dot at each separator keeps a dot in a folder name from passing for the start
    // of the extension.
    if (std::strchr(kFolderSeparators, *p) != nullptr) base = p + 1, dot = nullptr;
    if (*p == '.') dot = p;
  }
  // Only the last dot cuts: "kick.v2.wav" gives "kick.v2", and ".wav" gives an empty name.
  const std::string name(base, dot != nullptr ? static_cast<std::size_t>(dot - base) : std::strlen(base));
  CutSampleName(out, name.c_str());
}

void UseSampleLoop(TDumpSettings& s, const TLoadedWave& wave) {
  const WaveLoop& loop = wave.Loop;
  if (loop.search != LoopSearch::kFound) {
    const char* why = loop.search == LoopSearch::kNoLoop ? "its \"smpl\" chunk holds no loop"
                      : loop.search == LoopSearch::kCut  ? "its \"smpl\" chunk is cut short"
                                                         : "no \"smpl\" chunk";
    PrintReason("%s: %s; -u takes nothing from it", s.wavefile.c_str(), why);
    return;
  }
  // E is the loop's last frame; values past 32 bits are fitted like any other.
  const auto clip = [](std::uint64_t v) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(v, 0x7FFFFFFF));
  };
  // Added in 64 bits, so a last frame of 0xFFFFFFFF does not wrap to 0. A loop from 200 to 999
  // gives end 1000 and length 800.
  const std::uint64_t end = std::uint64_t{loop.end} + 1;
  if ((s.given & kGivenEnd) == 0) s.smpEnd = clip(end);
  if ((s.given & kGivenLoop) == 0) s.smpLoop = end >= loop.start ? clip(end - loop.start) : 0;
  if ((s.given & kGivenLoop) == 0 && end < loop.start)
    PrintReason("warning: %s: the \"smpl\" loop starts at %lu, after its end %lu; loop length 0 is used",
                s.wavefile.c_str(), static_cast<unsigned long>(loop.start),
                static_cast<unsigned long>(loop.end));
  // Type 1 alternates, 0 and 2 loop; a higher type leaves the replay mode as it was.
  if ((s.given & kGivenReplay) == 0 && loop.type <= 2) s.replay = loop.type == 1 ? 'A' : 'L';
  // 16 steps a semitone; the fraction rounded to the nearest step.
  const std::uint64_t pitch =
      std::uint64_t{loop.unityNote} * 16 + ((std::uint64_t{loop.pitchFraction} * 16 + (1u << 31)) >> 32);
  // Note 60 with a fraction of 0x80000000 gives 960 + 8 = 968. Outside notes 24 to 96 (384 to
  // 1536) the pitch already set stays.
  if ((s.given & kGivenPitch) == 0 && pitch >= 384 && pitch <= 1536)
    s.smpPitch = static_cast<std::int32_t>(pitch);
}

TDumpSettings SampleSettings(const TDumpSettings& given, std::size_t index) {
  TDumpSettings s = given;
  // Unsigned, so that counting on past 2^31 - 1 wraps instead of overflowing.
  s.smpNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(given.smpNumber) +
                                          static_cast<std::uint32_t>(index));
  // index may be at most moreFiles.size(). A name typed for the run stays with the first file.
  if (index > 0) {
    s.wavefile = given.moreFiles[index - 1];
    DefaultName(s.wavefile.c_str(), s.samplename);
  }
  return s;
}

void FitPoints(TDumpSettings& s, std::uint32_t dataBytes) {
  const auto count = static_cast<std::int32_t>(dataBytes / 2);
  // Start is settled first because the end is checked against it: with 1000 samples, start 1200
  // and end 5000 become 0 and 1000.
  if (s.smpStart <= 0 || s.smpStart >= count) s.smpStart = 0;
  if (s.smpEnd <= 0 || s.smpEnd < s.smpStart || s.smpEnd > count) s.smpEnd = count;
  if (s.smpLoop > s.smpEnd || s.smpLoop < s.smpStart) s.smpLoop = s.smpEnd - 4;
}

TSampleParams SampleParams(const TDumpSettings& s) {
  TSampleParams p;
  p.name = s.samplename;
  p.number = s.smpNumber;
  p.replay = s.replay;
  p.reverse = s.reverse;
  p.start = s.smpStart;
  p.end = s.smpEnd;
  p.loop = s.smpLoop;
  p.loudness = s.smpLoudness;
  p.pitch = s.smpPitch;
  p.crossfade = s.crossfade;
  return p;
}
