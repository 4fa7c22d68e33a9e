// The journal keeps every whole record, never a torn one, and belongs to one
// run: another run's journal is refused until it is discarded.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "data/input_error.hpp"
#include "data/journal.hpp"
#include "data/sha256.hpp"
#include "data/test_dir.hpp"
#include "other_process.hpp"

namespace {

using structpf::Journal;
using structpf::RunIdentity;
using Payloads = std::vector<std::string>;

const RunIdentity kRun{{"input_sha256", "abc"}, {"particles", "500"}};

TEST(Journal, ResumesWithEveryRecordAppendedBefore) {
  structpf_test::TestDir dir;
  const std::string path = dir.Path("out.csv.journal");
  {
    Journal journal(path, kRun, false, "add --restart");
    EXPECT_TRUE(journal.recovered().empty());
    journal.Append("{\"firm\":\"a\"}");
    journal.Append("");
    journal.Append("text with \"quotes\", \t tabs and \xc3\xa9");
  }
  Journal again(path, kRun, false, "add --restart");
  EXPECT_EQ(again.recovered(), (Payloads{"{\"firm\":\"a\"}", "", "text with \"quotes\", \t tabs and \xc3\xa9"}));
  again.Append("d");
  again.Remove();
  EXPECT_TRUE(dir.Names().empty());
}

// A kill in the middle of a write leaves a prefix of the last record; a bit
// flipped by a lost sector leaves a record of the right length. Neither is
// taken, nor anything after it, and the next record appends after the last
// whole one.
TEST(Journal, CutsOffATornOrDamagedRecordAndWhatFollows) {
  structpf_test::TestDir dir;
  const std::string path = dir.Path("j");
  {
    Journal journal(path, kRun, false, "add --restart");
    journal.Append("first");
    journal.Append("second");
  }
  const std::string whole = structpf_test::ReadFile(path);
  const std::size_t secondAt = whole.find("second");
  const std::size_t recordAt = whole.rfind('\n', secondAt) + 1;
  struct Case {
    const char* what;
    std::string content;
    std::size_t whole;  // records taken
  };
  std::string flipped = whole;
  flipped[secondAt] = 'S';
  std::string longer = whole;
  longer.insert(secondAt, "x");
  const std::vector<Case> cases{
      {"cut inside the payload", whole.substr(0, secondAt + 3), 1},
      {"cut before the line end", whole.substr(0, whole.size() - 1), 1},
      {"cut inside the length", whole.substr(0, recordAt + 1), 1},
      {"a changed byte", flipped, 1},
      {"a byte more, the line end further", longer, 1},
      {"garbage after the last record", whole + "12 zz", 2},
  };
  for (const Case& c : cases) {
    dir.Write("j", c.content);
    {
      Journal journal(path, kRun, false, "add --restart");
      const Payloads expected{"first", "second"};
      EXPECT_EQ(journal.recovered(), Payloads(expected.begin(), expected.begin() + c.whole)) << c.what;
      journal.Append("third");
    }
    const Journal reread(path, kRun, false, "add --restart");
    EXPECT_EQ(reread.recovered().back(), "third") << c.what;
    EXPECT_EQ(reread.recovered().size(), c.whole + 1) << c.what;
  }
}

TEST(Journal, AJournalKilledBeforeItsIdentityWasWholeStartsAfresh) {
  structpf_test::TestDir dir;
  dir.Write("j", "40 0123");
  const Journal journal(dir.Path("j"), kRun, false, "add --restart");
  EXPECT_TRUE(journal.recovered().empty());
}

TEST(Journal, RefusesAnotherRunsJournalNamingWhatDiffers) {
  structpf_test::TestDir dir;
  const std::string path = dir.Path("j");
  {
    Journal journal(path, kRun, false, "add --restart");
    journal.Append("done");
  }
  const RunIdentity otherData{{"input_sha256", "def"}, {"particles", "500"}};
  try {
    Journal journal(path, otherData, false, "add --restart");
    FAIL() << "another run's journal was taken";
  } catch (const structpf::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("its input_sha256 is 'abc', this run's is 'def'"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("add --restart"), std::string::npos) << e.what();
  }
  const RunIdentity moreSettings{{"input_sha256", "abc"}, {"particles", "500"}, {"window", "250"}};
  EXPECT_THROW(Journal(path, moreSettings, false, "r"), structpf::InputError);
  const RunIdentity fewerSettings{{"input_sha256", "abc"}};
  EXPECT_THROW(Journal(path, fewerSettings, false, "r"), structpf::InputError);
  // Refused, the journal is as it was; discarded, it starts empty.
  EXPECT_EQ(Journal(path, kRun, false, "r").recovered(), Payloads{"done"});
  EXPECT_TRUE(Journal(path, otherData, true, "r").recovered().empty());
}

// One run records into a journal at a time: another is refused, even with
// --restart, until the first ends; a run that was killed holds nothing, and
// what it recorded is resumed.
TEST(Journal, AnotherProcessRecordingIntoItIsRefusedUntilItEnds) {
  structpf_test::TestDir dir;
  const std::string path = dir.Path("j");
  const pid_t other = structpf_test::HeldByAnotherProcess([&] {
    (new Journal(path, kRun, false, "r"))->Append("done");
  });
  for (const bool restart : {false, true}) {
    try {
      Journal second(path, kRun, restart, "r");
      ADD_FAILURE() << "not refused";
    } catch (const structpf::InputError& e) {
      EXPECT_EQ(std::string(e.what()), "another run is writing " + path + " (process " + std::to_string(other) + ")");
    }
  }
  structpf_test::Kill(other);
  EXPECT_EQ(Journal(path, kRun, false, "r").recovered(), Payloads{"done"});
}

TEST(Journal, ReplacesNothingButARegularFile) {
  structpf_test::TestDir dir;
  ASSERT_EQ(::mkdir(dir.Path("d").c_str(), 0777), 0);
  EXPECT_THROW(Journal(dir.Path("d"), kRun, true, "r"), structpf::InputError);
  EXPECT_THROW(Journal(dir.Path("none/j"), kRun, false, "r"), structpf::InputError);
}

TEST(Sha256, HashesTheBytes) {
  // The test vectors of FIPS 180-2: "abc", and the empty text.
  EXPECT_EQ(structpf::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(structpf::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
