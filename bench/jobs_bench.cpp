// Two commands at a time: a CPU-bound batch, gzip -9 -c of 64 generated files of 4 MiB of
// compressible text (words drawn from a made-up vocabulary, about 3:1 under gzip) with the
// output thrown away, run through the real window in the output view with 2 jobs, against the
// same with 1 job, against find | xargs -P2 -n1 and against find | GNU parallel -j2 on the same
// files. Quillrun and xargs run the command as sh -c 'exec gzip -9 -c <$1 >/dev/null' sh FILE,
// parallel as 'gzip -9 -c <{} >/dev/null', which its own shell runs; every command in a session
// of its own (xargs and parallel through setsid). Then the overhead of 2
// jobs: /bin/true over 2,000 files in the view with 2 jobs against a posix_spawn floor that
// keeps 2 in flight.
//
//   jobs_bench [--rounds N] [--true-rounds N]     default: 3 gzip rounds, 5 /bin/true rounds
//
// Rounds are interleaved, the contenders' order rotated each round; medians are printed and
// the ratios are medians of the rounds' ratios. The last line: jobs 2 / xargs -P2.
#include <cstdint>
#include <cstring>

#include "bench/BenchCommon.h"

using namespace bench;

namespace {

constexpr int kFiles = 64;
constexpr size_t kFileBytes = 4 << 20;
constexpr int kTrueFiles = 2000;
constexpr const char* kScript = "exec gzip -9 -c <$1 >/dev/null";

// 4 MiB of lines of words from a vocabulary of 4,096 made-up words, a number now and then;
// each file from a starting number of its own.
void FillWords(std::ofstream& out, int start) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(start + 1);
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  static const std::vector<std::string> words = [] {
    std::uint64_t s = 42;
    std::vector<std::string> list;
    for (int i = 0; i < 4096; ++i) {
      std::string word;
      const int length = 2 + static_cast<int>((s = s * 6364136223846793005ULL + 1) >> 61);
      for (int k = 0; k < length; ++k)
        word += static_cast<char>('a' + ((s = s * 6364136223846793005ULL + 1) >> 59) % 26);
      list.push_back(std::move(word));
    }
    return list;
  }();
  std::string text;
  text.reserve(kFileBytes + 64);
  for (int column = 0; text.size() < kFileBytes; ++column) {
    const std::uint64_t r = next();
    if (r % 16 == 0)
      text += std::to_string(r >> 40);
    else
      text += words[(r >> 8) % words.size()];
    text += column % 12 == 11 ? '\n' : ' ';
  }
  text.resize(kFileBytes);
  out << text;
}

struct Contender {
  std::string name;
  std::function<bool()> run;  // false when a command failed
  std::vector<double> ms;
};

// Runs each contender once a round, the order rotated from round to round.
bool Rounds(std::vector<Contender>& contenders, int rounds, const char* label) {
  bool ok = true;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[(k + static_cast<size_t>(round)) % contenders.size()];
      c.ms.push_back(Time([&] { ok = c.run() && ok; }));
    }
    std::printf("%s, round %d:", label, round + 1);
    for (const Contender& c : contenders) std::printf("  %s %.0f ms", c.name.c_str(), c.ms.back());
    std::printf("\n");
    std::fflush(stdout);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, trueRounds = 5;
  bool usage = argc % 2 == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0)
      rounds = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--true-rounds") == 0)
      trueRounds = std::atoi(argv[i + 1]);
    else
      usage = true;
  }
  if (usage || rounds <= 0 || trueRounds <= 0) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--true-rounds N]\n", argv[0]);
    return 2;
  }
  ChoosePlatform();
  QApplication app(argc, argv);
  Scratch scratch("quillrun_jobs_bench");
  const fs::path data = scratch.Root() / "data";
  const fs::path empty = scratch.Root() / "empty";
  MakeTree(data, kFiles, FillWords);
  const std::vector<std::string> emptyFiles = MakeTree(empty, kTrueFiles);
  auto window = [&](const std::string& name, const std::string& program,
                    const std::vector<std::string>& args, const fs::path& tree, int jobs) {
    const fs::path config = scratch.Root() / (name + ".ini");
    std::ofstream(config) << FormConfiguration(program, tree, args,
                                               "output=view jobs=" + std::to_string(jobs));
    return std::make_unique<Window>(config);
  };
  const std::vector<std::string> gzipArgs{"-c", kScript, "sh"};
  auto jobs2 = window("gzip2", "/bin/sh", gzipArgs, data, 2);
  auto jobs1 = window("gzip1", "/bin/sh", gzipArgs, data, 1);
  auto true2 = window("true2", "/bin/true", {}, empty, 2);

  const std::string find = "find " + ShellQuote(data.string()) + " -type f -print0 | ";
  // Each command in a session of its own, as Quillrun starts them: with the scheduler's
  // autogroups a session is a unit of CPU share, and on a shared machine commands in sessions
  // of their own would otherwise get more of it than commands sharing this one.
  const std::string xargs = find + "xargs -0 -P2 -n1 setsid sh -c " + ShellQuote(kScript) + " sh";
  const std::string parallel =
      find + "parallel --will-cite -0 -j2 " + ShellQuote("setsid gzip -9 -c <{} >/dev/null");
  const bool haveParallel =
      std::system("parallel --version 2>/dev/null | grep -q 'GNU parallel'") == 0;
  jobs2->Form().btnGetCmdClick();
  std::printf("quillrun: %s\n", jobs2->Form().Command().c_str());
  std::printf("xargs:    %s\n", xargs.c_str());
  std::printf("parallel: %s\n", haveParallel ? parallel.c_str() : "not installed, skipped");

  std::vector<Contender> gzip;
  gzip.push_back({"jobs 2", [&] { return jobs2->Batch(); }, {}});
  gzip.push_back({"jobs 1", [&] { return jobs1->Batch(); }, {}});
  gzip.push_back({"xargs -P2", [&] { return std::system(xargs.c_str()) == 0; }, {}});
  if (haveParallel)
    gzip.push_back({"parallel -j2", [&] { return std::system(parallel.c_str()) == 0; }, {}});
  bool ok = Rounds(gzip, rounds, "gzip -9, 64 x 4 MiB");

  std::vector<Contender> trues;
  trues.push_back(
      {"floor, 2 in flight", [&] { return Floor("/bin/true", {}, emptyFiles, 2); }, {}});
  trues.push_back({"jobs 2", [&] { return true2->Batch(); }, {}});
  ok = Rounds(trues, trueRounds, "/bin/true, 2000 files") && ok;

  std::printf("gzip -9 medians:");
  for (const Contender& c : gzip) std::printf("  %s %.0f ms", c.name.c_str(), Median(c.ms));
  std::printf("\n");
  std::printf("speed-up of 2 jobs over 1: %.2f\n", MedianRatio(gzip[1].ms, gzip[0].ms));
  if (haveParallel)
    std::printf("jobs 2 / parallel -j2: %.2f\n", MedianRatio(gzip[0].ms, gzip[3].ms));
  std::printf("/bin/true medians: floor %.0f ms, jobs 2 %.0f ms; jobs 2 / floor: %.2f\n",
              Median(trues[0].ms), Median(trues[1].ms), MedianRatio(trues[1].ms, trues[0].ms));
  if (!ok) std::fprintf(stderr, "some command failed\n");
  std::printf("jobs 2 / xargs -P2: %.2f\n", MedianRatio(gzip[0].ms, gzip[2].ms));
  return ok ? 0 : 1;
}
