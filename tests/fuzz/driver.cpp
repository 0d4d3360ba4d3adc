// The smoke driver of a fuzz target in the normal build: replays every seed of the target's
// corpus folder, then a fixed series of mutations of them (bit flips, cuts, splices, the
// dictionary's tokens, numbers that overflow or are not numbers, deep nesting), each passed to
// the target's LLVMFuzzerTestOneInput. The series depends only on the seeds, so a failure comes
// back on every run. On a crash the input is written to "fuzz-failure-<pid>" in the current
// folder, to be replayed with `<target> <that file>` (or by libFuzzer).
//
//   <target> <corpus folder> [mutations]    seeds, then `mutations` (default 2000) variations
//   <target> <file>...                      just those inputs
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The input being run, for the crash handler (which may only use async-signal-safe calls).
const std::string* current = nullptr;
char failure_name[64];

void on_crash(int sig) {
  if (current) {
    int fd = ::open(failure_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ssize_t ignored = ::write(fd, current->data(), current->size());
      (void)ignored;
      ::close(fd);
    }
    const char msg[] = "fuzz driver: the failing input is in ";
    ssize_t a = ::write(2, msg, sizeof msg - 1), b = ::write(2, failure_name, std::strlen(failure_name));
    ssize_t c = ::write(2, "\n", 1);
    (void)a, (void)b, (void)c;
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The tokens of a libFuzzer dictionary: one `"..."` (optionally `name="..."`) per line, with
// \\, \" and \xNN escapes; "#" starts a comment.
std::vector<std::string> read_dictionary(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    auto q = line.find('"');
    if (line.empty() || line[0] == '#' || q == std::string::npos) continue;
    auto end = line.rfind('"');
    if (end <= q) continue;
    std::string tok;
    for (std::size_t i = q + 1; i < end; ++i) {
      if (line[i] == '\\' && i + 1 < end) {
        char e = line[++i];
        if (e == 'x' && i + 2 < end) {
          tok.push_back(char(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          tok.push_back(e);
        }
      } else {
        tok.push_back(line[i]);
      }
    }
    out.push_back(tok);
  }
  return out;
}

void run(const std::string& input) {
  current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  current = nullptr;
}

class Mutator {
 public:
  Mutator(std::vector<std::string> seeds, std::vector<std::string> tokens)
      : seeds_(std::move(seeds)), tokens_(std::move(tokens)) {
    // Hostile values every parser of ours must take: numbers beyond a double, not-a-number
    // spellings, huge counts and deep nesting openers.
    for (const char* t : {"1e999", "-1e999", "NaN", "nan", "Infinity", "-Infinity", "1e-999",
                          "99999999999999999999", "-0", "0x", "\"", "\\", "\xef\xbb\xbf",
                          "\xff\xfe", "\x00\x00\xfe\xff"})
      tokens_.emplace_back(t);
  }

  std::string next() {
    std::string s = seeds_[pick(seeds_.size())];
    const int steps = 1 + int(pick(4));
    for (int i = 0; i < steps; ++i) step(s);
    if (s.size() > (1u << 20)) s.resize(1u << 20);
    return s;
  }

 private:
  std::size_t pick(std::size_t n) { return n ? std::size_t(rng_() % n) : 0; }

  void step(std::string& s) {
    switch (pick(7)) {
      case 0:  // flip bits
        for (int k = 1 + int(pick(8)); k > 0 && !s.empty(); --k)
          s[pick(s.size())] ^= char(1u << pick(8));
        break;
      case 1:  // cut the end off
        s.resize(pick(s.size() + 1));
        break;
      case 2: {  // cut a piece out
        std::size_t a = pick(s.size() + 1), n = pick(s.size() - a + 1);
        s.erase(a, n);
        break;
      }
      case 3: {  // splice: the start of this input, the end of another
        const std::string& o = seeds_[pick(seeds_.size())];
        s = s.substr(0, pick(s.size() + 1)) + o.substr(pick(o.size() + 1));
        break;
      }
      case 4:  // a token, inserted or written over
        if (!tokens_.empty()) {
          const std::string& t = tokens_[pick(tokens_.size())];
          std::size_t at = pick(s.size() + 1);
          if (pick(2)) {
            s.insert(at, t);
          } else {
            s.replace(at, std::min(t.size(), s.size() - at), t);
          }
        }
        break;
      case 5: {  // deep nesting, closed or not
        static const char* const open[] = {"[", "{\"a\":", "<g>", "M0 0", "(", "<"};
        static const char* const close[] = {"]", "}", "</g>", "z", ")", ">"};
        std::size_t k = pick(6), depth = 1 + pick(pick(2) ? 100 : 100000);
        std::string o, c;
        for (std::size_t d = 0; d < depth; ++d) o += open[k];
        if (pick(2))
          for (std::size_t d = 0; d < depth; ++d) c += close[k];
        std::size_t at = pick(s.size() + 1);
        s.insert(at, o + c);
        break;
      }
      default: {  // a piece repeated
        if (s.empty()) break;
        std::size_t a = pick(s.size()), n = 1 + pick(std::min<std::size_t>(64, s.size() - a));
        std::string piece = s.substr(a, n), rep;
        for (std::size_t r = 1 + pick(200); r > 0; --r) rep += piece;
        s.insert(a, rep);
        break;
      }
    }
  }

  std::vector<std::string> seeds_, tokens_;
  std::mt19937_64 rng_{20261227};
};

}  // namespace

int main(int argc, char** argv) {
  std::snprintf(failure_name, sizeof failure_name, "fuzz-failure-%d", int(::getpid()));
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_crash);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER [MUTATIONS] | FILE...\n", argv[0]);
    return 2;
  }
  if (!fs::is_directory(argv[1])) {
    for (int i = 1; i < argc; ++i) run(read_bytes(argv[i]));
    std::printf("%d inputs ran\n", argc - 1);
    return 0;
  }
  const long mutations = argc > 2 ? std::atol(argv[2]) : 2000;
  std::vector<fs::path> files;
  std::vector<std::string> seeds, tokens;
  for (const auto& e : fs::directory_iterator(argv[1]))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());  // the order, and so every mutation, is fixed
  for (const auto& f : files) {
    if (f.extension() == ".dict") {
      auto t = read_dictionary(f);
      tokens.insert(tokens.end(), t.begin(), t.end());
    } else {
      seeds.push_back(read_bytes(f));
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", argv[1]);
    return 1;
  }
  for (const auto& s : seeds) run(s);
  Mutator m(seeds, tokens);
  for (long i = 0; i < mutations; ++i) run(m.next());
  std::printf("%zu seeds and %ld mutations ran\n", seeds.size(), mutations);
  return 0;
}
