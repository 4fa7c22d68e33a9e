// Output files appear whole or not at all: nothing is left when the work
// fails before the commit, and a commit replaces an older file in one step.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/output_file.hpp"
#include "data/input_error.hpp"
#include "data/test_dir.hpp"
#include "other_process.hpp"

namespace {

using Names = std::vector<std::string>;

TEST(OutputFile, LeavesNothingWhenTheWorkFailsBeforeTheCommit) {
  structpf_test::TestDir dir;
  dir.Write("out.csv", "old\n");
  try {
    structpf::OutputFile file(dir.Path("out.csv"));
    EXPECT_EQ(dir.Names().size(), 2u);  // the old file and the temporary
    throw std::runtime_error("the run failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(dir.Names(), Names{"out.csv"});
  EXPECT_EQ(structpf_test::ReadFile(dir.Path("out.csv")), "old\n");
}

TEST(OutputFile, CommitReplacesTheFileWhole) {
  structpf_test::TestDir dir;
  dir.Write("out.csv", "old\n");
  {
    structpf::OutputFile file(dir.Path("out.csv"));
    file.Commit("new,1\nnew,2\n");
  }
  EXPECT_EQ(dir.Names(), Names{"out.csv"});
  EXPECT_EQ(structpf_test::ReadFile(dir.Path("out.csv")), "new,1\nnew,2\n");
}

// A run killed before its commit (SIGKILL, a lost power) leaves its
// temporary; the next output to the same file removes the temporaries of
// processes of this machine that are gone, and nothing else.
TEST(OutputFile, RemovesTheTemporariesOfProcessesThatAreGone) {
  structpf_test::TestDir dir;
  char hostName[256] = {};
  ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
  std::string host = hostName;
  std::replace(host.begin(), host.end(), '-', '_');
  // A process id that was just in use and is gone: a child waited for.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child);
  const std::string alive = std::to_string(::getppid());
  const std::string stale = ".out.csv.tmp-" + host + "-" + gone + "-0";
  const Names kept = {".out.csv.tmp-" + host + "-" + alive + "-0",     // its process is still running
                      ".out.csv.tmp-elsewhere-" + gone + "-0",        // another machine's
                      ".other.csv.tmp-" + host + "-" + gone + "-0"};  // another file's
  dir.Write(stale, "half");
  for (const std::string& name : kept) {
    dir.Write(name, "half");
  }
  const std::string notAFile = ".out.csv.tmp-" + host + "-" + gone + "-1";
  ASSERT_EQ(::mkdir(dir.Path(notAFile).c_str(), 0700), 0);

  structpf::OutputFile(dir.Path("out.csv")).Commit("new\n");

  Names expected = kept;
  expected.push_back(notAFile);
  expected.push_back("out.csv");
  std::sort(expected.begin(), expected.end());
  Names names = dir.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

// The same file, named directly or through a link, is written by one
// process at a time; a process that was killed holds nothing.
TEST(OutputFile, AnotherProcessWritingTheFileIsRefusedUntilItEnds) {
  structpf_test::TestDir dir;
  const std::string path = dir.Path("out.csv");
  ASSERT_EQ(::symlink("out.csv", dir.Path("link.csv").c_str()), 0);
  const pid_t other = structpf_test::HeldByAnotherProcess([&] { new structpf::OutputFile(path); });
  for (const std::string& name : {path, dir.Path("link.csv")}) {
    SCOPED_TRACE(name);
    try {
      structpf::OutputFile second(name);
      ADD_FAILURE() << "not refused";
    } catch (const structpf::InputError& e) {
      EXPECT_EQ(std::string(e.what()), "another run is writing " + name + " (process " + std::to_string(other) + ")");
    }
  }
  EXPECT_EQ(dir.Names().size(), 2u);  // the link and the other's temporary
  structpf_test::Kill(other);
  structpf::OutputFile(path).Commit("new\n");
  EXPECT_EQ(dir.Names(), (Names{"link.csv", "out.csv"}));
  EXPECT_EQ(structpf_test::ReadFile(path), "new\n");
}

TEST(OutputFile, RefusesAPathItCannotWriteBeforeAnyWork) {
  structpf_test::TestDir dir;
  EXPECT_THROW(structpf::OutputFile(dir.Path("no-such-dir/out.csv")), structpf::InputError);
  EXPECT_THROW(structpf::OutputFile(dir.Path("")), structpf::InputError);  // the directory itself
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
