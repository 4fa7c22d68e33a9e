// What guards the files a run writes: one run at a time on an output and on
// a journal, never an output that is one of the inputs, never a file the
// user could not write with the shell's `>` (and a file replaced keeps its
// owner and group), and a journal only where one can be kept.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/csv.hpp"
#include "data/test_dir.hpp"
#include "run_program.hpp"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using structpf_test::ReadFile;
using structpf_test::RunStructpf;
using structpf_test::TestDir;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// A panel of `firms` firms of `nObs` observations each: firm,equity,debt,maturity.
std::string Panel(int firms, int nObs) {
  std::string csv = "firm,equity,debt,maturity\n";
  for (int f = 0; f < firms; ++f) {
    for (int k = 0; k < nObs; ++k) {
      csv += "F" + std::to_string(f) + "," + std::to_string(24.0 + 0.5 * std::sin(0.1 * k + f)) + ",80,1\n";
    }
  }
  return csv;
}

// The panels here are of short firms, below the default minimum of
// observations.
Args Estimate(const std::string& data, const std::string& particles, const Args& extra) {
  Args a{"estimate", data, "--firm-column", "firm", "--r", "0.03", "--dt", "0.004", "--particles", particles,
         "--seed", "3", "--threads", "1", "--min-observations", "3"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Waits, a minute at the most, until the file holds at least `lines` lines.
void WaitForLines(const std::string& path, int lines) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    const std::string text = ReadFile(path);
    if (std::count(text.begin(), text.end(), '\n') >= lines) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A second run on the output of a run still going is refused at once and
// touches nothing; once the first is killed, its lock is gone with it and
// the next run resumes its journal.
TEST(OutputGuards, ASecondRunOnOneOutputIsRefusedWhileTheFirstLives) {
  TestDir dir;
  const std::string data = dir.Write("panel.csv", Panel(3, 40));
  const std::string out = dir.Path("out.csv");
  const pid_t first = structpf_test::StartStructpf(Estimate(data, "100", {"--out", out}), dir.Path("o"), dir.Path("e"));
  WaitForLines(out + ".journal", 1);  // its identity: the journal and the temporary are locked by now
  const std::string journal = ReadFile(out + ".journal");

  const structpf_test::ProgramResult second = RunStructpf(Estimate(data, "50", {"--out", out}));
  EXPECT_EQ(second.exitCode, 2);
  EXPECT_TRUE(HasLine(second.err, "structpf: another run is writing " + out + " (process " + std::to_string(first) +
                                      ")"))
      << second.err;
  // The same journal elsewhere, beside another output.
  const structpf_test::ProgramResult third =
      RunStructpf(Estimate(data, "100", {"--out", dir.Path("other.csv"), "--journal", out + ".journal"}));
  EXPECT_EQ(third.exitCode, 2);
  EXPECT_TRUE(HasLine(third.err, "structpf: another run is writing " + out + ".journal (process " +
                                     std::to_string(first) + ")"))
      << third.err;
  EXPECT_EQ(ReadFile(out + ".journal").compare(0, journal.size(), journal), 0);  // only the first run appends

  ::kill(first, SIGKILL);
  structpf_test::WaitFor(first);
  const structpf_test::ProgramResult resumed = RunStructpf(Estimate(data, "100", {"--out", out}));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  const structpf::CsvTable t = structpf::ReadCsv(out);
  ASSERT_EQ(t.rows.size(), 3u);
  const std::size_t particles = std::find(t.header.begin(), t.header.end(), "particles") - t.header.begin();
  for (const structpf::CsvRecord& row : t.rows) {
    EXPECT_EQ(row.fields[particles], "100");
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"e", "o", "out.csv", "panel.csv"}));
}

const Args kModel{"--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt", "0.004", "--delta", "0.01"};

Args Filter(const Args& extra) {
  Args a{"filter", "{d}/data.csv"};
  a.insert(a.end(), kModel.begin(), kModel.end());
  a.insert(a.end(), {"--particles", "3", "--seed", "7"});
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Every command that reads files refuses, before any work, an output (or a
// journal) that is one of them, however it is named; nothing is touched.
TEST(OutputGuards, AnOutputThatIsAnInputIsRefused) {
  struct Case {
    const char* what;
    Args args;            // {d} the directory
    std::string message;  // a line of standard error
  };
  const Args panel = Estimate("{d}/panel.csv", "20", {});
  const auto with = [](Args a, const Args& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::vector<Case> cases{
      {"filter's data", Filter({"--out", "{d}/data.csv"}),
       "{d}/data.csv: the same file as the input {d}/data.csv; expected an output that is none of the files read"},
      {"filter's data through a link", Filter({"--out", "{d}/link.csv"}),
       "{d}/link.csv: the same file as the input {d}/data.csv; expected an output that is none of the files read"},
      {"filter's data through a hard link", Filter({"--out", "{d}/hard.csv"}),
       "{d}/hard.csv: the same file as the input {d}/data.csv; expected an output that is none of the files read"},
      {"filter's estimates",
       Args{"filter", "{d}/data.csv", "--r", "0.03", "--dt", "0.004", "--particles", "3", "--seed", "7", "--params",
            "{d}/est.csv", "--out", "{d}/est.csv"},
       "{d}/est.csv: the same file as the input {d}/est.csv; expected an output that is none of the files read"},
      {"filter's initial particles", Filter({"--x0", "{d}/x0.txt", "--out", "{d}/x0.txt"}),
       "{d}/x0.txt: the same file as the input {d}/x0.txt; expected an output that is none of the files read"},
      {"a shard's panel", with(panel, {"--shard", "0/2", "--out", "{d}/panel.csv"}),
       "{d}/panel.csv: the same file as the input {d}/panel.csv; expected an output that is none of the files "
       "read"},
      {"the panel as the journal", with(panel, {"--out", "{d}/out.csv", "--journal", "{d}/panel.csv"}),
       "{d}/panel.csv: the same file as the input {d}/panel.csv; expected an output that is none of the files "
       "read"},
      {"the output as the journal", with(panel, {"--out", "{d}/out.csv", "--journal", "{d}/./out.csv"}),
       "{d}/./out.csv: the output {d}/out.csv too; expected a journal apart from the output"},
      {"a part merged", Args{"merge", "{d}/part.csv", "--out", "{d}/part.csv"},
       "{d}/part.csv: the same file as the input {d}/part.csv; expected an output that is none of the files read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string d = dir.Path("").substr(0, dir.Path("").size() - 1);
    const auto place = [&](std::string text) {
      for (std::size_t at = text.find("{d}"); at != std::string::npos; at = text.find("{d}")) {
        text.replace(at, 3, d);
      }
      return text;
    };
    dir.Write("data.csv", "equity,debt,maturity\n24.62,80,1\n23.15,80,0.996\n23.9,80,0.992\n");
    dir.Write("est.csv", "firm,sigma,mu,delta,status,note\nA,0.25,0.08,0.01,ok,\n");
    dir.Write("x0.txt", "4.6\n4.61\n4.62\n");
    dir.Write("panel.csv", Panel(2, 4));
    dir.Write("part.csv", "firm,sigma\nA,0.25\n");
    ASSERT_EQ(::symlink("data.csv", dir.Path("link.csv").c_str()), 0);
    ASSERT_EQ(::link(dir.Path("data.csv").c_str(), dir.Path("hard.csv").c_str()), 0);
    std::map<std::string, std::string> before;
    for (const std::string& name : dir.Names()) {
      before[name] = ReadFile(dir.Path(name));
    }
    Args args;
    for (const std::string& a : c.args) {
      args.push_back(place(a));
    }
    const structpf_test::ProgramResult r = RunStructpf(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(HasLine(r.err, "structpf: " + place(c.message))) << r.err;
    std::map<std::string, std::string> after;
    for (const std::string& name : dir.Names()) {
      after[name] = ReadFile(dir.Path(name));
    }
    EXPECT_EQ(after, before);
  }
}

struct Owner {
  uid_t uid;
  gid_t gid;
  bool operator==(const Owner& o) const { return uid == o.uid && gid == o.gid; }
};

// A file that the shell's `>` would refuse to write is refused; one it would
// write is replaced and keeps its owner, group and permission bits, whoever
// runs the program. Run as the user nobody where the tests run as root (in a
// folder that anyone may write, with the sticky bit of /tmp); as another
// user, only the cases that user can set up.
TEST(OutputGuards, AFileTheUserMayNotWriteIsRefusedAndAnotherKeepsItsOwner) {
  const bool root = ::geteuid() == 0;
  const Owner self{::geteuid(), ::getegid()};
  struct Case {
    const char* what;
    bool needsRoot;
    Owner file;
    mode_t mode;
    bool asNobody;  // else as this process's user
    bool refused;
  };
  const Owner nobody{kNobody, kNoGroup};
  const std::vector<Case> cases{
      {"a read-only file of one's own", false, root ? nobody : self, 0444, root, true},
      {"root's file that others may read", true, {0, 0}, 0644, true, true},
      {"root's file that others may write", true, {0, 0}, 0666, true, false},
      {"one's own file of a group one is not in", true, {kNobody, 0}, 0664, true, false},
      {"another user's file, written by root", true, nobody, 0640, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) {
      std::printf("skipped without root (a file of another user): %s\n", c.what);
      continue;
    }
    TestDir dir;
    ASSERT_EQ(::chmod(dir.Path("").c_str(), 01777), 0);
    const std::string out = dir.Write("out.csv", "an older result\n");
    ASSERT_EQ(::chown(out.c_str(), c.file.uid, c.file.gid), 0);
    ASSERT_EQ(::chmod(out.c_str(), c.mode), 0);
    Args args{"simulate"};
    args.insert(args.end(), kModel.begin(), kModel.end());
    args.insert(args.end(), {"--asset-value", "100", "--debt", "80", "--maturity", "1", "--observations", "3",
                             "--seed", "1", "--out", out});
    const std::optional<structpf_test::ProgramResult> r =
        c.asNobody ? structpf_test::RunStructpfAs(kNobody, kNoGroup, args) : RunStructpf(args);
    if (!r) {
      std::printf("skipped without setpriv: %s\n", c.what);
      continue;
    }
    struct stat info {};
    ASSERT_EQ(::lstat(out.c_str(), &info), 0);
    EXPECT_EQ((Owner{info.st_uid, info.st_gid}), c.file);
    EXPECT_EQ(info.st_mode, S_IFREG | c.mode);
    if (c.refused) {
      EXPECT_EQ(r->exitCode, 2);
      EXPECT_TRUE(HasLine(r->err, "structpf: " + out +
                                      ": permission denied; expected a file you may write, or a path where none "
                                      "stands"))
          << r->err;
      EXPECT_EQ(ReadFile(out), "an older result\n");
    } else {
      EXPECT_EQ(r->exitCode, 0) << r->err;
      EXPECT_EQ(ReadFile(out).substr(0, 2), "t,");
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.csv"});
  }
}

// A journal stands beside a regular output file only: a run to a stream (here
// the program's own standard output, a file, through a link) keeps none and
// says that it cannot resume; --journal puts one anywhere, and it is resumed
// from there.
TEST(OutputGuards, AJournalStandsBesideAFileOrWhereGiven) {
  TestDir dir;
  const std::string data = dir.Write("panel.csv", Panel(2, 30));
  ASSERT_EQ(::symlink("/dev/stdout", dir.Path("out.csv").c_str()), 0);
  const structpf_test::ProgramResult stream = RunStructpf(Estimate(data, "20", {"--out", dir.Path("out.csv")}));
  EXPECT_EQ(stream.exitCode, 0) << stream.err;
  EXPECT_TRUE(HasLine(stream.err, "structpf: warning: " + dir.Path("out.csv") +
                                      " is not a regular file, so this run keeps no journal and cannot resume after "
                                      "an interruption; add --journal FILE to keep one"))
      << stream.err;
  EXPECT_EQ(stream.out.compare(0, 5, "firm,"), 0) << stream.out;
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.csv", "panel.csv"}));

  const std::string journal = dir.Path("kept/run.journal");
  fs::create_directory(dir.Path("kept"));
  const Args run = Estimate(data, "60", {"--out", "/dev/null", "--journal", journal});
  const pid_t killed = structpf_test::StartStructpf(run, dir.Path("o"), dir.Path("e"));
  WaitForLines(journal, 1);
  ::kill(killed, SIGKILL);
  structpf_test::WaitFor(killed);
  const structpf_test::ProgramResult other = RunStructpf(Estimate(data, "61", {"--out", "/dev/null", "--journal",
                                                                               journal}));
  EXPECT_EQ(other.exitCode, 2);
  EXPECT_NE(other.err.find(journal + ": the journal of another run (its particles is '60', this run's is '61')"),
            std::string::npos)
      << other.err;
  const structpf_test::ProgramResult resumed = RunStructpf(run);
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(resumed.err, "");
  EXPECT_TRUE(fs::is_empty(dir.Path("kept")));
}

}  // namespace
