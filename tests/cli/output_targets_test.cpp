// What each subcommand that writes does to whatever stands at its output
// path: a missing path or a regular file is replaced whole (keeping its
// permission bits), a link is followed, a FIFO, a character device and the
// program's own standard output are written in place, a directory and the
// other kinds are refused with nothing touched. After each run, every entry's
// type and content is checked.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/test_dir.hpp"
#include "run_program.hpp"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using structpf_test::TestDir;

constexpr char kData[] =
    "date,equity,debt,maturity\n"
    "2020-01-02,24.62,80,1\n"
    "2020-01-03,23.15,80,0.996\n"
    "2020-01-06,23.90,80,0.992\n"
    "2020-01-07,24.05,80,0.988\n";
constexpr char kOld[] = "an older result\n";

mode_t Mode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

// The text of a link, or "" for an entry that is not one.
std::string LinkText(const std::string& path) {
  std::error_code notALink;
  return fs::read_symlink(path, notALink).string();
}

// No temporary left in the folder or in its subfolder "other".
void ExpectNoTemporaries(const TestDir& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path(""))) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

// Reads a FIFO on a thread of its own from the moment it is made, until its
// writer has come and gone, or until Finish where no writer comes (a program
// that replaced the FIFO by a file).
class FifoReader {
 public:
  explicit FifoReader(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      // Not blocking in open: a reader that waited there for a writer that
      // never comes could not be stopped.
      const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      for (;;) {
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, 20);
        if (ready.revents == 0) {
          if (finish_.load()) {
            break;
          }
          continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0 && (ready.revents & POLLHUP) != 0) {
          break;  // the writer closed it and all is read
        }
        text_.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      }
      ::close(fd);
    });
  }
  ~FifoReader() { Finish(); }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  const std::string& Finish() {
    if (thread_.joinable()) {
      finish_.store(true);
      thread_.join();
    }
    return text_;
  }

 private:
  std::string path_;
  std::string text_;
  std::atomic<bool> finish_{false};
  std::thread thread_;
};

// What the subcommand wrote to a fresh file, and the comparison of another
// output with it.
struct Written {
  std::string text;
  std::function<std::string(const std::string&)> comparable;  // the text without what differs between runs

  void ExpectSame(const std::string& other) const { EXPECT_EQ(comparable(other), comparable(text)); }
  // The start of standard output that holds as many lines as the output.
  void ExpectStartOf(const std::string& out) const {
    std::size_t end = 0;
    for (std::size_t lines = std::count(text.begin(), text.end(), '\n'); lines > 0 && end != std::string::npos;
         --lines) {
      end = out.find('\n', end == 0 ? 0 : end + 1);
    }
    ExpectSame(end == std::string::npos ? out : out.substr(0, end + 1));
  }
};

// What stands at the output path before the run, and what must stand there
// after it; `out` is the run's standard output.
struct Target {
  const char* what;
  std::function<void(const TestDir&, const std::string& name)> make;
  std::function<void(const TestDir&, const std::string& name, const Written& written, const std::string& out)>
      check;
  int exitCode = 0;
  std::string message;  // for a refusal: the end of its line on standard error
  bool needsRoot = false;
};

std::vector<Target> Targets() {
  auto fifo = std::make_shared<std::unique_ptr<FifoReader>>();
  return {
      {"nothing", [](const TestDir&, const std::string&) {},
       [](const TestDir& d, const std::string& n, const Written& written, const std::string&) {
         EXPECT_TRUE(S_ISREG(Mode(d.Path(n))));
         written.ExpectSame(structpf_test::ReadFile(d.Path(n)));
       },
       0, ""},
      {"a regular file, its permission bits kept",
       [](const TestDir& d, const std::string& n) {
         d.Write(n, kOld);
         ::chmod(d.Path(n).c_str(), 0640);
       },
       [](const TestDir& d, const std::string& n, const Written& written, const std::string&) {
         EXPECT_EQ(Mode(d.Path(n)), S_IFREG | 0640);
         written.ExpectSame(structpf_test::ReadFile(d.Path(n)));
       },
       0, ""},
      {"a relative link to a file elsewhere",
       [](const TestDir& d, const std::string& n) {
         fs::create_directory(d.Path("other"));
         d.Write("other/file.csv", kOld);
         ::chmod(d.Path("other/file.csv").c_str(), 0600);
         fs::create_symlink("other/file.csv", d.Path(n));
       },
       [](const TestDir& d, const std::string& n, const Written& written, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(d.Path(n)));
         EXPECT_EQ(LinkText(d.Path(n)), "other/file.csv");
         EXPECT_EQ(Mode(d.Path("other/file.csv")), S_IFREG | 0600);
         written.ExpectSame(structpf_test::ReadFile(d.Path("other/file.csv")));
       },
       0, ""},
      {"a dangling link through another link",
       [](const TestDir& d, const std::string& n) {
         fs::create_directory(d.Path("other"));
         fs::create_symlink(d.Path("other/new.csv"), d.Path("other/link"));
         fs::create_symlink("other/link", d.Path(n));
       },
       [](const TestDir& d, const std::string& n, const Written& written, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(d.Path(n)));
         EXPECT_TRUE(fs::is_symlink(d.Path("other/link")));
         EXPECT_TRUE(S_ISREG(Mode(d.Path("other/new.csv"))));
         written.ExpectSame(structpf_test::ReadFile(d.Path("other/new.csv")));
       },
       0, ""},
      {"a FIFO",
       [fifo](const TestDir& d, const std::string& n) {
         ASSERT_EQ(::mkfifo(d.Path(n).c_str(), 0644), 0);
         *fifo = std::make_unique<FifoReader>(d.Path(n));
       },
       [fifo](const TestDir& d, const std::string& n, const Written& written, const std::string&) {
         written.ExpectSame((*fifo)->Finish());
         EXPECT_TRUE(S_ISFIFO(Mode(d.Path(n))));
       },
       0, ""},
      {"a character device that takes everything",
       [](const TestDir& d, const std::string& n) {
         ASSERT_EQ(::mknod(d.Path(n).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
       },
       [](const TestDir& d, const std::string& n, const Written&, const std::string&) {
         struct stat info {};
         ASSERT_EQ(::lstat(d.Path(n).c_str(), &info), 0);
         EXPECT_TRUE(S_ISCHR(info.st_mode));
         EXPECT_EQ(info.st_rdev, makedev(1, 3));
       },
       0, "", true},
      {"a character device that is full",
       [](const TestDir& d, const std::string& n) {
         ASSERT_EQ(::mknod(d.Path(n).c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
       },
       [](const TestDir& d, const std::string& n, const Written&, const std::string&) {
         EXPECT_TRUE(S_ISCHR(Mode(d.Path(n))));
       },
       1, ": writing failed: No space left on device", true},
      {"a link to /dev/stdout",
       [](const TestDir& d, const std::string& n) { fs::create_symlink("/dev/stdout", d.Path(n)); },
       [](const TestDir& d, const std::string& n, const Written& written, const std::string& out) {
         EXPECT_TRUE(fs::is_symlink(d.Path(n)));
         written.ExpectStartOf(out);
       },
       0, ""},
      {"a directory",
       [](const TestDir& d, const std::string& n) {
         fs::create_directory(d.Path(n));
         d.Write(n + "/kept", kOld);
       },
       [](const TestDir& d, const std::string& n, const Written&, const std::string&) {
         EXPECT_TRUE(fs::is_directory(d.Path(n)));
         EXPECT_EQ(structpf_test::ReadFile(d.Path(n + "/kept")), kOld);
       },
       2, ": is a directory; expected a path to an output file, a FIFO or a character device"},
      {"a link to a directory",
       [](const TestDir& d, const std::string& n) {
         fs::create_directory(d.Path("other"));
         fs::create_symlink("other", d.Path(n));
       },
       [](const TestDir& d, const std::string& n, const Written&, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(d.Path(n)));
         EXPECT_TRUE(fs::is_empty(d.Path("other")));
       },
       2, ": is a directory; expected a path to an output file, a FIFO or a character device"},
      {"a socket",
       [](const TestDir& d, const std::string& n) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, d.Path(n).c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(s);
       },
       [](const TestDir& d, const std::string& n, const Written&, const std::string&) {
         EXPECT_TRUE(S_ISSOCK(Mode(d.Path(n))));
       },
       2, ": is a socket; expected a path to an output file, a FIFO or a character device"},
      {"a loop of links",
       [](const TestDir& d, const std::string& n) {
         fs::create_symlink("loop", d.Path(n));
         fs::create_symlink(n, d.Path("loop"));
       },
       [](const TestDir& d, const std::string& n, const Written&, const std::string&) {
         EXPECT_EQ(LinkText(d.Path(n)), "loop");
       },
       2, ": cannot be written (Too many levels of symbolic links); expected a path in a writable directory"},
  };
}

bool HasLineEndingWith(const std::string& text, const std::string& end) {
  for (std::size_t start = 0, stop; start < text.size(); start = stop + 1) {
    stop = text.find('\n', start);
    const std::string line = text.substr(start, stop - start);
    if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) {
      return true;
    }
  }
  return false;
}

// The subcommand's output with the wall time blanked, the one field that
// differs between runs.
std::string WithoutElapsed(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::size_t column = std::string::npos;
  std::string result;
  for (std::size_t start = 0, stop; start < csv.size(); start = stop + 1) {
    stop = csv.find('\n', start);
    std::vector<std::string> fields;
    std::string line = csv.substr(start, stop - start);
    for (std::size_t from = 0, comma;; from = comma + 1) {
      comma = line.find(',', from);
      fields.push_back(line.substr(from, comma - from));
      if (comma == std::string::npos) {
        break;
      }
    }
    for (std::size_t c = 0; column == std::string::npos && c < fields.size(); ++c) {
      column = fields[c] == "elapsed_seconds" ? c : column;
    }
    if (column < fields.size() && fields[column] != "elapsed_seconds") {
      fields[column] = "";
    }
    for (std::size_t c = 0; c < fields.size(); ++c) {
      result += (c > 0 ? "," : "") + fields[c];
    }
    result += "\n";
  }
  return result;
}

using Command = std::function<Args(const TestDir&, const std::string& out)>;

// Each target in turn at the output path of `command`, in a fresh folder.
void CheckEveryTarget(const Command& command, const std::function<std::string(const std::string&)>& comparable) {
  Written written{"", comparable};
  {
    TestDir dir;
    dir.Write("data.csv", kData);
    const structpf_test::ProgramResult r = structpf_test::RunStructpf(command(dir, dir.Path("fresh.csv")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    written.text = structpf_test::ReadFile(dir.Path("fresh.csv"));
    ASSERT_FALSE(written.text.empty());
  }
  for (const Target& t : Targets()) {
    SCOPED_TRACE(t.what);
    if (t.needsRoot && ::geteuid() != 0) {
      std::printf("skipped without root (mknod): %s\n", t.what);
      continue;
    }
    TestDir dir;
    dir.Write("data.csv", kData);
    t.make(dir, "out.csv");
    const structpf_test::ProgramResult r = structpf_test::RunStructpf(command(dir, dir.Path("out.csv")));
    EXPECT_EQ(r.exitCode, t.exitCode) << r.err;
    if (t.exitCode == 0) {
      EXPECT_EQ(r.err.find("structpf:"), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(HasLineEndingWith(r.err, "structpf: " + dir.Path("out.csv") + t.message)) << r.err;
    }
    t.check(dir, "out.csv", written, r.out);
    EXPECT_EQ(structpf_test::ReadFile(dir.Path("data.csv")), kData);
    ExpectNoTemporaries(dir);
  }
}

std::string AsIs(const std::string& text) { return text; }

const Args kModel{"--sigma", "0.25", "--r", "0.03", "--mu", "0.08", "--dt", "0.004", "--delta", "0.01"};

TEST(OutputTargets, Filter) {
  CheckEveryTarget(
      [](const TestDir& d, const std::string& out) {
        Args a{"filter", d.Path("data.csv")};
        a.insert(a.end(), kModel.begin(), kModel.end());
        a.insert(a.end(), {"--particles", "50", "--seed", "7", "--out", out});
        return a;
      },
      AsIs);
}

TEST(OutputTargets, Simulate) {
  CheckEveryTarget(
      [](const TestDir&, const std::string& out) {
        Args a{"simulate"};
        a.insert(a.end(), kModel.begin(), kModel.end());
        a.insert(a.end(), {"--asset-value", "100", "--debt", "80", "--maturity", "1", "--observations", "10",
                           "--seed", "1", "--out", out});
        return a;
      },
      AsIs);
}

TEST(OutputTargets, Estimate) {
  CheckEveryTarget(
      [](const TestDir& d, const std::string& out) {
        // One thread: a run of 20 particles shared among all cores takes
        // many times as long as on one.
        return Args{"estimate", d.Path("data.csv"), "--r", "0.03", "--dt", "0.004", "--particles", "20", "--seed",
                    "7", "--threads", "1", "--min-observations", "3", "--out", out};
      },
      WithoutElapsed);
}

const Target& Find(const std::vector<Target>& targets, const std::string& what) {
  for (const Target& t : targets) {
    if (what == t.what) {
      return t;
    }
  }
  throw std::invalid_argument("no target " + what);
}

// Only the shape of demo.csv is the same from run to run that the test can
// know without a run of its own (a demo takes seconds): the header and 500
// rows. The plot is a PNG image.
std::string Shape(const std::string& csv) {
  return csv.substr(0, csv.find('\n')) + " and " + std::to_string(std::count(csv.begin(), csv.end(), '\n') - 1) +
         " rows";
}
std::string PngSignature(const std::string& image) { return image.substr(0, 8); }

// demo writes two files: each run puts one target at demo.csv and another at
// demo.png, so that every target is met in few runs.
TEST(OutputTargets, Demo) {
  std::string rows;
  for (int k = 0; k < 500; ++k) {
    rows += "row\n";
  }
  const Written csv{"t,equity,debt,maturity,asset_value,loglik,mean_asset_value,pd,asset_value_q05,asset_value_q95\n" +
                        rows,
                    Shape};
  const Written png{"\x89PNG\r\n\x1a\n", PngSignature};
  const bool root = ::geteuid() == 0;
  const std::vector<std::pair<std::string, std::string>> runs{
      {"nothing", "a FIFO"},
      {"a regular file, its permission bits kept", root ? "a character device that takes everything" : "nothing"},
      {"a relative link to a file elsewhere", "a dangling link through another link"},
      {"a link to /dev/stdout", "a regular file, its permission bits kept"},
      {"a directory", "nothing"},
      {"a link to a directory", "nothing"},
      {"a socket", "nothing"},
      {"a loop of links", "nothing"},
  };
  for (const auto& [csvWhat, pngWhat] : runs) {
    SCOPED_TRACE("demo.csv " + csvWhat + ", demo.png " + pngWhat);
    const std::vector<Target> csvTargets = Targets();
    const std::vector<Target> pngTargets = Targets();
    const Target& csvTarget = Find(csvTargets, csvWhat);
    const Target& pngTarget = Find(pngTargets, pngWhat);
    TestDir dir;
    csvTarget.make(dir, "demo.csv");
    pngTarget.make(dir, "demo.png");
    const structpf_test::ProgramResult r = structpf_test::RunStructpf({"demo", "--output-dir", dir.Path("")});
    EXPECT_EQ(r.exitCode, csvTarget.exitCode) << r.err;
    csvTarget.check(dir, "demo.csv", csv, r.out);
    if (csvTarget.exitCode == 0) {
      pngTarget.check(dir, "demo.png", png, r.out);
    } else {
      EXPECT_TRUE(HasLineEndingWith(r.err, "structpf: " + dir.Path("demo.csv") + csvTarget.message)) << r.err;
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path("demo.png"))));
    }
    ExpectNoTemporaries(dir);
  }
}

}  // namespace
