#include "import/qr/qr_decoder.hpp"

#include <ReadBarcode.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "texts.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// What the search answers: a tag byte, then the payload for kFound.
enum class Outcome : char { kNotFound = 'n', kUnreadable = 'u', kFound = 'f' };

// The picture shrunk by a whole factor so that no side exceeds `side`; each
// output pixel is the mean of its block.
GreyImage shrunk(const GreyImage& image, std::uint32_t side) {
  const std::uint32_t longest = std::max(image.width, image.height);
  const std::uint32_t factor = (longest + side - 1) / side;
  GreyImage out;
  out.width = (image.width + factor - 1) / factor;
  out.height = (image.height + factor - 1) / factor;
  std::vector<std::uint32_t> sums(out.width);
  std::vector<std::uint32_t> counts(out.width);
  out.pixels.resize(std::size_t{out.width} * out.height);
  for (std::uint32_t oy = 0; oy < out.height; ++oy) {
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
    const std::uint32_t y_end = std::min(image.height, (oy + 1) * factor);
    for (std::uint32_t y = oy * factor; y < y_end; ++y) {
      const std::uint8_t* row = image.pixels.data() + std::size_t{y} * image.width;
      for (std::uint32_t x = 0; x < image.width; ++x) {
        sums[x / factor] += row[x];
        ++counts[x / factor];
      }
    }
    for (std::uint32_t ox = 0; ox < out.width; ++ox) {
      out.pixels[std::size_t{oy} * out.width + ox] =
          static_cast<std::uint8_t>(sums[ox] / std::max<std::uint32_t>(counts[ox], 1));
    }
  }
  return out;
}

// The search itself: the tag and payload as one text.
std::string search(const GreyImage& grey) {
  const ZXing::ImageView view(grey.pixels.data(), static_cast<int>(grey.width),
                              static_cast<int>(grey.height), ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  // Symbols that were found but failed to decode come back with an error, so
  // "found but unreadable" can be told apart from "nothing found". zxing-cpp
  // 1.4 still drops symbols whose error correction fails, so those answer as
  // not found; payloads that are not UTF-8 or blank are the unreadable ones.
  hints.setReturnErrors(true);
  const ZXing::Results symbols = ZXing::ReadBarcodes(view, hints);
  if (symbols.empty()) return std::string(1, static_cast<char>(Outcome::kNotFound));
  for (const ZXing::Result& symbol : symbols) {
    if (!symbol.isValid()) continue;
    const ZXing::ByteArray& bytes = symbol.bytes();
    const std::string_view payload(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_valid_utf8(payload)) continue;
    const std::string_view trimmed = trim_unicode(payload);
    if (trimmed.empty()) continue;
    return static_cast<char>(Outcome::kFound) + std::string(trimmed);
  }
  return std::string(1, static_cast<char>(Outcome::kUnreadable));
}

// The child holds nothing of the parent's but the picture: it dies with the
// parent, runs no handler the parent installed (a signal to the process group
// must not run the program's own clean-up twice) and keeps only its pipe open.
void detach_search_child(int& out) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &fallback, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  constexpr int kKept = 3;
  if (out != kKept) {
    if (::dup2(out, kKept) < 0) ::_exit(1);
    out = kKept;
  }
  ::close_range(kKept + 1, ~0u, 0);
}

[[noreturn]] void run_search_child(const GreyImage& grey, int out) {
  detach_search_child(out);
  std::string answer;
  try {
    answer = search(grey);
  } catch (...) {
    answer = std::string(1, static_cast<char>(Outcome::kNotFound));
  }
  std::size_t written = 0;
  while (written < answer.size()) {
    const ssize_t n = ::write(out, answer.data() + written, answer.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(1);
    written += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

// Runs the search in a forked child and reads its answer until the deadline;
// a child still running then is killed. Empty: no answer (stopped or failed).
std::string search_with_deadline(const GreyImage& grey, std::chrono::milliseconds time) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (child == 0) {
    ::close(fds[0]);
    run_search_child(grey, fds[1]);
  }
  ::close(fds[1]);
  const auto deadline = Clock::now() + time;
  std::string answer;
  bool complete = false;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) break;
    pollfd wait{fds[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      complete = true;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (!complete) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return complete && clean ? answer : std::string();
}

}  // namespace

Result<std::string> decode_qr(const GreyImage& image, const QrLimits& limits) {
  if (image.pixels.empty() || image.width == 0 || image.height == 0 ||
      image.pixels.size() < std::size_t{image.width} * image.height) {
    return fail(std::string(texts::kQrNotFound));
  }
  const std::uint32_t side = std::max<std::uint32_t>(limits.work_side, 1);
  std::string answer;
  if (std::max(image.width, image.height) > side) {
    answer = search_with_deadline(shrunk(image, side), limits.time);
  } else {
    answer = search_with_deadline(image, limits.time);
  }
  if (answer.empty() || answer.front() == static_cast<char>(Outcome::kNotFound)) {
    return fail(std::string(texts::kQrNotFound));
  }
  if (answer.front() != static_cast<char>(Outcome::kFound)) {
    return fail(std::string(texts::kQrUnreadable));
  }
  return answer.substr(1);
}

Result<std::string> decode_qr(const RgbaImage& image, const QrLimits& limits) {
  return decode_qr(to_greyscale(image), limits);
}

}  // namespace vantrel
