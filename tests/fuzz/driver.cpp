// The fuzzing driver linked into every target: a plain replay of files and
// folders, and a small coverage-guided mutation loop.
//
//   <target> replay PATH...                 run every file once (folders: their files)
//   <target> fuzz CORPUS SECONDS [OUT]      mutate the corpus for SECONDS; inputs that
//                                           reach new code are written to OUT (default
//                                           CORPUS); a failing input is kept as OUT/crash-*
//
// Coverage comes from GCC's -fsanitize-coverage=trace-pc on the project's
// libraries (the fuzz preset): every basic block calls the hook below, which
// marks a slot of an edge map. Without that option the loop still runs, blind.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/target.hpp"

namespace fs = std::filesystem;

namespace {

// Must stay a power of two: the hook masks with kMapSize - 1, and with any other size some slots
// could never be reached.
constexpr std::size_t kMapSize = 1 << 16;
// Limits what mutate() returns; files from the corpus or a replay run at their full length.
constexpr std::size_t kMaxInput = 64 * 1024;
// Allowed for one input. In fuzz mode the alarm reaches on_fatal_signal, so a hang is kept like a
// crash; in replay it simply ends the process.
constexpr unsigned kHangSeconds = 10;

// The state the coverage hook and the crash handlers share with the loop.
struct Shared {
  std::array<std::uint8_t, kMapSize> edges{};
  std::uintptr_t previous = 0;
  // Borrowed from the caller of run() and null between runs, which tells save_current() that there
  // is nothing to write.
  const std::vector<std::uint8_t>* current = nullptr;
  // Filled in before the handlers are installed, since formatting a path inside a signal handler
  // is not allowed. It stays empty in replay, so no crash file is written there.
  char crash_path[4096] = {};
};
Shared g_shared;

}  // namespace

// The slot mixes this block with the one before it, so it stands for an edge. Shifting the
// previous address keeps direction: from 0x10 to 0x20 gives 0x20 ^ 0x08 = 0x28, while the way back
// gives 0x10 ^ 0x10 = 0. Unshifted, both would share 0x30.
extern "C" void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::size_t slot = (pc ^ g_shared.previous) & (kMapSize - 1);
  // Stops at 255, because wrapping round to 0 would make a busy edge look untouched.
  if (g_shared.edges[slot] != 255) ++g_shared.edges[slot];
  g_shared.previous = pc >> 1;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer can end the process on its own report without one of the signals handled below,
// so the input has to be saved through this callback too.
extern "C" void __sanitizer_set_death_callback(void (*callback)());
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the input that was running; only async-signal-safe calls.
void save_current() {
  if (g_shared.current == nullptr || g_shared.crash_path[0] == '\0') return;
  const int fd = ::open(g_shared.crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const Bytes& input = *g_shared.current;
  std::size_t done = 0;
  // write() may take only part of the data, so the loop goes on from the count reached; an error
  // or a zero ends it.
  while (done < input.size()) {
    const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// After saving, the default action is restored and the signal raised again, so the process still
// ends with the status of the original signal.
void on_fatal_signal(int signal_number) {
  save_current();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Folders are read one level deep, and paths that are neither a folder nor a regular file are
// passed over silently.
void collect(const fs::path& path, std::vector<fs::path>& files) {
  if (fs::is_directory(path)) {
    std::vector<fs::path> inside;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_regular_file()) inside.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the inputs of a folder run in the same order
    // each time.
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
  } else if (fs::is_regular_file(path)) {
    files.push_back(path);
  }
}

// The input is published before the call so that the handlers can find it, and must outlive the
// call. The alarm is cancelled afterwards, or it would go off during later work.
void run(const Bytes& input) {
  g_shared.current = &input;
  ::alarm(kHangSeconds);
  vantrel_fuzz_one(input.data(), input.size());
  ::alarm(0);
  g_shared.current = nullptr;
}

// Each name is printed before its run, so after a crash the last one printed is the culprit.
// Finding no files at all counts as failure, so a mistyped path does not pass.
int replay(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 2; i < argc; ++i) collect(argv[i], files);
  for (const fs::path& file : files) {
    std::fprintf(stderr, "replay %s\n", file.c_str());
    run(read_bytes(file));
  }
  std::fprintf(stderr, "replayed %zu inputs\n", files.size());
  return files.empty() ? 1 : 0;
}

// New edges (or a new hit-count bucket of an edge) since the last call.
bool new_coverage(std::array<std::uint8_t, kMapSize>& seen) {
  bool found = false;
  for (std::size_t i = 0; i < kMapSize; ++i) {
    const std::uint8_t hits = g_shared.edges[i];
    if (hits == 0) continue;
    const std::uint8_t bucket = hits >= 128 ? 128 : hits >= 32 ? 64 : hits >= 8 ? 16
                                : hits >= 4                     ? 8
                                : hits >= 3                     ? 4
                                                                : hits;
    if ((seen[i] & bucket) == 0) {
      seen[i] |= bucket;
      found = true;
    }
  }
  // Counts belong to one run; left standing, they would add up and push later inputs into higher
  // buckets.
  g_shared.edges.fill(0);
  return found;
}

// The corpus must not be empty, since pick(0) answers 0 and corpus[0] is read regardless; fuzz()
// sees to that. The work is done on a copy, so corpus entries never change.
Bytes mutate(const std::vector<Bytes>& corpus, std::mt19937_64& random) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
  Bytes out = corpus[pick(corpus.size())];
  // One to six changes are stacked. An earlier round can leave the input empty, which is why the
  // cases check for that themselves.
  const int rounds = 1 + static_cast<int>(pick(6));
  for (int r = 0; r < rounds; ++r) {
    switch (pick(9)) {
      case 0:  // flip a bit
        if (!out.empty()) out[pick(out.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // set a byte, often to an interesting value
        if (!out.empty()) {
          static constexpr std::uint8_t kInteresting[] = {0, 1, 0x7F, 0x80, 0xFF, '\n', ',',
                                                          ':', '-', '[', '{', '"', '&', '*'};
          out[pick(out.size())] = pick(2) ? kInteresting[pick(sizeof kInteresting)]
                                          : static_cast<std::uint8_t>(random());
        }
        break;
      case 2:  // erase a range
        if (!out.empty()) {
          const std::size_t at = pick(out.size());
          // The length is bound by what is left: in 10 bytes with at = 8, n is 1 or 2.
          const std::size_t n = 1 + pick(std::min<std::size_t>(16, out.size() - at));
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                    out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), at + n)));
        }
        break;
      case 3:  // insert random bytes
      {
        // The extra position allows appending at the end, and also lets an empty input grow.
        const std::size_t at = pick(out.size() + 1);
        Bytes bytes(1 + pick(8));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        break;
      }
      case 4:  // repeat a range
        if (!out.empty()) {
          const std::size_t at = pick(out.size());
          const std::size_t n = 1 + pick(std::min<std::size_t>(64, out.size() - at));
          // Copied out first, because inserting into the vector can move its storage and would
          // invalidate a range pointing into it.
          const Bytes chunk(out.begin() + static_cast<std::ptrdiff_t>(at),
                            out.begin() + static_cast<std::ptrdiff_t>(at + n));
          const std::size_t copies = 1 + pick(8);
          for (std::size_t c = 0; c < copies; ++c) {
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
          }
        }
        break;
      case 5:  // splice with another input
      {
        // This refers to the corpus entry and not to out, so the insert is sound even when both
        // came from the same entry.
        const Bytes& other = corpus[pick(corpus.size())];
        if (!other.empty()) {
          const std::size_t from = pick(other.size());
          const std::size_t n = 1 + pick(other.size() - from);
          out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)),
                     other.begin() + static_cast<std::ptrdiff_t>(from),
                     other.begin() + static_cast<std::ptrdiff_t>(from + n));
        }
        break;
      }
      case 6:  // add or subtract a small number to a byte
        if (!out.empty()) {
          std::uint8_t& b = out[pick(out.size())];
          // The sum is cut back to a byte, so it wraps: 250 + 10 becomes 4.
          b = static_cast<std::uint8_t>(b + (pick(2) ? 1 : -1) * static_cast<int>(1 + pick(16)));
        }
        break;
      case 7:  // overwrite four bytes with a size-like number (picture headers)
        if (out.size() >= 4) {
          // The last start is size - 4, so the four bytes always fit; an input of exactly four
          // gives pick(1), which is 0.
          const std::size_t at = pick(out.size() - 3);
          const std::uint32_t value = pick(2) ? static_cast<std::uint32_t>(random())
                                              : static_cast<std::uint32_t>(1u << pick(32));
          std::memcpy(out.data() + at, &value, 4);
        }
        break;
      default:  // truncate
        // The new length is always below the old one and may be 0.
        if (!out.empty()) out.resize(pick(out.size()));
        break;
    }
  }
  if (out.size() > kMaxInput) out.resize(kMaxInput);
  return out;
}

// Runs the seeds first to learn what they cover, then mutates until the time is up, keeping the
// inputs that reach something new. Too few arguments give 2, as for wrong usage.
int fuzz(int argc, char** argv) {
  if (argc < 4) return 2;
  const fs::path corpus_dir = argv[2];
  const double seconds = std::atof(argv[3]);
  const fs::path out_dir = argc > 4 ? fs::path(argv[4]) : corpus_dir;
  fs::create_directories(out_dir);
  // The process id keeps parallel runs with the same output folder from overwriting each other's
  // crash file.
  std::snprintf(g_shared.crash_path, sizeof g_shared.crash_path, "%s/crash-%d",
                out_dir.c_str(), static_cast<int>(::getpid()));
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(save_current);
#endif
  for (int s : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGALRM}) ::signal(s, on_fatal_signal);

  std::vector<fs::path> files;
  collect(corpus_dir, files);
  std::vector<Bytes> corpus;
  std::array<std::uint8_t, kMapSize> seen{};
  for (const fs::path& file : files) {
    corpus.push_back(read_bytes(file));
    run(corpus.back());
    // The result is dropped on purpose: seeds stay in the corpus either way, and this only marks
    // their coverage as known.
    new_coverage(seen);
  }
  // One empty input gives mutate() something to start from.
  if (corpus.empty()) corpus.push_back({});
  std::mt19937_64 random(static_cast<std::uint64_t>(::getpid()) * 7919u +
                         static_cast<std::uint64_t>(std::time(nullptr)));
  // The clock is read only between runs, so the last one may overrun. SECONDS that is not a number
  // becomes 0, and then just the seeds run.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t runs = 0;
  std::size_t added = 0;
  while (std::chrono::steady_clock::now() < end) {
    Bytes input = mutate(corpus, random);
    run(input);
    ++runs;
    // Without coverage hooks the map stays empty and this is never true, so the corpus does not
    // grow.
    if (new_coverage(seen)) {
      char name[64];
      std::snprintf(name, sizeof name, "new-%d-%zu", static_cast<int>(::getpid()), added++);
      std::ofstream(out_dir / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(input.data()),
                 static_cast<std::streamsize>(input.size()));
      // Moved only after the file is written, since the move empties input.
      corpus.push_back(std::move(input));
    }
  }
  std::size_t edges = 0;
  // Counts slots, not edges: two edges that fall on the same slot count once.
  for (std::uint8_t s : seen) edges += s != 0;
  std::fprintf(stderr, "%zu runs, %zu new inputs, corpus %zu, %zu edge slots\n", runs, added,
               corpus.size(), edges);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "replay") return replay(argc, argv);
  if (mode == "fuzz") return fuzz(argc, argv);
  std::fprintf(stderr, "usage: %s replay PATH... | fuzz CORPUS SECONDS [OUT]\n", argv[0]);
  return 2;
}
