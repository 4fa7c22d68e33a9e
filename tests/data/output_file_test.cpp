// Output files appear whole or not at all: nothing is left when the work
// fails before the commit, and a commit replaces an older file in one step.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "data/output_file.hpp"
#include "data/input_error.hpp"
#include "data/test_dir.hpp"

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

TEST(OutputFile, RefusesAPathItCannotWriteBeforeAnyWork) {
  structpf_test::TestDir dir;
  EXPECT_THROW(structpf::OutputFile(dir.Path("no-such-dir/out.csv")), structpf::InputError);
  EXPECT_THROW(structpf::OutputFile(dir.Path("")), structpf::InputError);  // the directory itself
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
