// What a person would hear: the level of everything the sound server plays, recorded from the
// monitor of its sink, in dB relative to full scale (RMS over windows of 0.5 s of sound).
//   level_meter tone FILE SECONDS AMPLITUDE [FREQUENCY]
//       writes a steady sine (48 kHz, 16-bit, mono WAV) for the players to play
//   level_meter watch SECONDS
//       prints the level of each window for SECONDS of sound
//   level_meter hold LOW HIGH WITHIN FOR
//       waits up to WITHIN seconds of sound until a window's level is between LOW and HIGH dB,
//       then requires no window of the next FOR seconds (that one included) to go above HIGH.
//       A quieter window is no failure: a player that stalls for a moment (an underrun just
//       after its stream starts, a busy machine) plays a gap, not a louder tone.
//   level_meter steady LOW HIGH WITHIN FOR
//       as hold, but every window of the FOR seconds must be between LOW and HIGH dB, a quieter
//       one starting the wait again: the level of a sound that plays on without a gap, as a
//       reference must be (a player's stream often starts with a stall).
// Every command that records prints one window a line on standard error and a last line on
// standard output: "held LEVEL", "never LEVEL" or "left LEVEL", LEVEL being the median of the
// windows held, of the last FOR seconds heard before giving up, or of the window that went
// above HIGH and the second after it. It
// exits 0 when held, 1 when not, 2 on a mistake or when no sound arrives in time. PULSE_SERVER
// names the server; --device NAME (first) another source than the default sink's monitor.

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {
constexpr std::uint32_t sampleRate = 48000;
constexpr std::uint8_t channels = 2;
constexpr std::size_t framesPerWindow = sampleRate / 2;
constexpr double windowSeconds = 0.5;
// What silence reads as: far below anything a test looks for, and a number, not -inf.
constexpr double floorDb = -150.0;

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: level_meter tone FILE SECONDS AMPLITUDE [FREQUENCY]\n"
               "       level_meter [--device NAME] watch SECONDS\n"
               "       level_meter [--device NAME] hold LOW HIGH WITHIN FOR\n"
               "       level_meter [--device NAME] steady LOW HIGH WITHIN FOR\n");
  std::exit(2);
}

std::optional<double> number(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

double need(const char* text) {
  const auto value = number(text);
  if (!value) usage();
  return *value;
}

void putLittle(std::FILE* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xff), out);
}

int writeTone(const char* path, double seconds, double amplitude, double frequency) {
  if (seconds <= 0 || seconds > 3600 || amplitude <= 0 || amplitude > 1 || frequency <= 0 ||
      frequency >= sampleRate / 2.0)
    usage();
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return 2;
  }
  const auto frames = static_cast<std::uint32_t>(seconds * sampleRate);
  const std::uint32_t dataBytes = frames * 2;
  std::fputs("RIFF", out);
  putLittle(out, 36 + dataBytes, 4);
  std::fputs("WAVEfmt ", out);
  putLittle(out, 16, 4);
  putLittle(out, 1, 2);  // PCM
  putLittle(out, 1, 2);  // mono
  putLittle(out, sampleRate, 4);
  putLittle(out, sampleRate * 2, 4);
  putLittle(out, 2, 2);
  putLittle(out, 16, 2);
  std::fputs("data", out);
  putLittle(out, dataBytes, 4);
  const double step = 2.0 * std::acos(-1.0) * frequency / sampleRate;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto sample =
        static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(step * i)));
    putLittle(out, static_cast<std::uint16_t>(sample), 2);
  }
  if (std::fclose(out) != 0) {
    std::perror(path);
    return 2;
  }
  return 0;
}

void noSoundInTime(int) {
  static const char message[] =
      "level_meter: the monitor delivered no sound in time (is the record stream linked?)\n";
  if (write(STDERR_FILENO, message, sizeof message - 1) < 0) _exit(2);
  _exit(2);
}

class Meter {
 public:
  explicit Meter(const char* device) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sampleRate, channels};
    // Small fragments: the levels follow the sound within a tenth of a second, not after the
    // server's default of seconds.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_frame_size(&format) * sampleRate / 10);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "duckvolt level meter", PA_STREAM_RECORD, device, "level",
                            &format, nullptr, &attr, &error);
    if (stream_ == nullptr) {
      std::fprintf(stderr, "level_meter: cannot record from %s: %s\n", device, pa_strerror(error));
      std::exit(2);
    }
  }
  ~Meter() { pa_simple_free(stream_); }
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // The next window's level, in dBFS.
  double next() {
    std::vector<float> samples(framesPerWindow * channels);
    int error = 0;
    if (pa_simple_read(stream_, samples.data(), samples.size() * sizeof(float), &error) < 0) {
      std::fprintf(stderr, "level_meter: reading failed: %s\n", pa_strerror(error));
      std::exit(2);
    }
    double sum = 0;
    for (const float sample : samples) sum += static_cast<double>(sample) * sample;
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    const double level = rms > 0 ? 20.0 * std::log10(rms) : floorDb;
    ++windows_;
    std::fprintf(stderr, "%6.1f s %7.1f dB\n", windows_ * windowSeconds, std::max(level, floorDb));
    return std::max(level, floorDb);
  }

 private:
  pa_simple* stream_ = nullptr;
  int windows_ = 0;
};

double median(std::vector<double> levels) {
  if (levels.empty()) return floorDb;
  std::sort(levels.begin(), levels.end());
  const std::size_t middle = levels.size() / 2;
  return levels.size() % 2 == 1 ? levels[middle] : (levels[middle - 1] + levels[middle]) / 2;
}

// The last `windows` levels heard (all of them when fewer).
std::vector<double> lastOf(const std::vector<double>& heard, int windows) {
  const auto count = std::min<std::size_t>(heard.size(), static_cast<std::size_t>(windows));
  return {heard.end() - static_cast<std::ptrdiff_t>(count), heard.end()};
}

int windowsIn(double seconds) {
  if (seconds < 0 || seconds > 600) usage();
  return std::max(1, static_cast<int>(std::lround(seconds / windowSeconds)));
}

// A watchdog in real time: a record stream that the server never feeds (not linked to the
// monitor, a frozen server) would otherwise block a read for ever.
void limitRealTime(int windows) { alarm(static_cast<unsigned>(windows * windowSeconds) + 20); }

int watch(const char* device, double seconds) {
  const int windows = windowsIn(seconds);
  limitRealTime(windows);
  Meter meter(device);
  std::vector<double> levels;
  for (int i = 0; i < windows; ++i) levels.push_back(meter.next());
  std::printf("held %.1f\n", median(levels));
  return 0;
}

// hold, or with `steady` the same but a quieter window inside the run starts the wait again.
int hold(const char* device, double low, double high, double within, double forSeconds,
         bool steady) {
  if (low > high) usage();
  const int waitWindows = windowsIn(within);
  const int holdWindows = windowsIn(forSeconds);
  limitRealTime(waitWindows + holdWindows);
  Meter meter(device);
  std::vector<double> heard;
  const auto inBand = [&](double level) { return level >= low && level <= high; };
  while (static_cast<int>(heard.size()) < waitWindows) {
    heard.push_back(meter.next());
    if (!inBand(heard.back())) continue;
    std::vector<double> held{heard.back()};
    while (static_cast<int>(held.size()) < holdWindows) {
      heard.push_back(meter.next());
      if (heard.back() > high && !steady) {
        // Where it went: the window that left and the second after it.
        std::vector<double> after{heard.back()};
        for (int more = 0; more < 2; ++more) after.push_back(meter.next());
        std::printf("left %.1f\n", median(after));
        return 1;
      }
      if (steady && !inBand(heard.back())) break;
      held.push_back(heard.back());
    }
    if (static_cast<int>(held.size()) < holdWindows) continue;
    std::printf("held %.1f\n", median(held));
    return 0;
  }
  std::printf("never %.1f\n", median(lastOf(heard, holdWindows)));
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  signal(SIGALRM, noSoundInTime);
  std::vector<const char*> args(argv + 1, argv + argc);
  const char* device = "@DEFAULT_MONITOR@";
  if (args.size() >= 2 && std::strcmp(args[0], "--device") == 0) {
    device = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) usage();
  const std::string command = args[0];
  if (command == "tone" && (args.size() == 4 || args.size() == 5))
    return writeTone(args[1], need(args[2]), need(args[3]), args.size() == 5 ? need(args[4]) : 440);
  if (command == "watch" && args.size() == 2) return watch(device, need(args[1]));
  if ((command == "hold" || command == "steady") && args.size() == 5)
    return hold(device, need(args[1]), need(args[2]), need(args[3]), need(args[4]),
                command == "steady");
  usage();
}
