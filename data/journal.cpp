/*
 * Stores a run's finished parts in a locked file and reads them back when the run starts again.
 * The constructor gets hold of the file, keeps the whole records at its start, compares the first
 * with this run's identity, and leaves the file position at the end, where Append writes. Record
 * and WholeRecords are the two sides of one format and must change together. fd_ stays open, and
 * with it the lock, until Remove or the destructor closes it.
 */
#include "journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "descriptor.hpp"
#include "file_lock.hpp"
#include "input_error.hpp"
#include "path.hpp"
#include "sha256.hpp"

namespace structpf {
namespace {

// Used for writing and for reading. With another value, records already on disk no longer parse,
// and the constructor would start such a journal afresh.
constexpr std::size_t kChecksumDigits = 16;

std::string Checksum(std::string_view payload) {
  return Sha256Hex(payload).substr(0, kChecksumDigits);
}

// The length counts the payload alone. "abc" becomes "3 ", 16 digits, " abc" and a line end, 23
// bytes in all.
std::string Record(std::string_view payload) {
  std::string record = std::to_string(payload.size()) + " " + Checksum(payload) + " ";
  record += payload;
  record += '\n';
  return record;
}

// The payloads of the whole records at the start of `text`, and where the
// last of them ends.
std::vector<std::string> WholeRecords(std::string_view text, std::size_t& end) {
  std::vector<std::string> payloads;
  // Moves only past a record that passed every test, so it stands at a record boundary whenever
  // the loop stops.
  end = 0;
  while (end < text.size()) {
    const std::string_view rest = text.substr(end);
    std::size_t length = 0;
    const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), length);
    if (parsed.ec != std::errc() || parsed.ptr == rest.data()) {
      break;
    }
    const std::size_t head = static_cast<std::size_t>(parsed.ptr - rest.data());
    // The digits of the length, a blank, the checksum and a blank come first: a two-digit length
    // puts the payload at 2 + 1 + 16 + 1 = 20.
    const std::size_t payloadAt = head + 1 + kChecksumDigits + 1;
    // The sizes are tested before any character is indexed. The length is compared with what
    // remains, not added to payloadAt, because a huge damaged length could wrap the sum around.
    if (rest.size() < payloadAt || length > rest.size() - payloadAt || rest.size() - payloadAt - length < 1 ||
        rest[head] != ' ' || rest[payloadAt - 1] != ' ' || rest[payloadAt + length] != '\n') {
      break;
    }
    const std::string_view payload = rest.substr(payloadAt, length);
    if (rest.substr(head + 1, kChecksumDigits) != Checksum(payload)) {
      break;
    }
    payloads.emplace_back(payload);
    end += payloadAt + length + 1;
  }
  return payloads;
}

// dump() without an indent writes a single line and escapes line ends inside values, so the
// identity fits the one-line record format.
std::string IdentityPayload(const RunIdentity& identity) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : identity) {
    object[name] = value;
  }
  return object.dump();
}

// Empty when the recorded identity is this run's; otherwise what differs.
std::string Difference(const std::string& recordedPayload, const RunIdentity& identity) {
  RunIdentity recorded;
  try {
    const auto object = nlohmann::ordered_json::parse(recordedPayload);
    for (const auto& [name, value] : object.items()) {
      recorded.emplace_back(name, value.get<std::string>());
    }
  } catch (const nlohmann::json::exception&) {
    return "its first record is not a run's identity";
  }
  // Looks each setting up by name, so the recorded order does not matter, and reports the first
  // difference in this run's order. "not recorded" carries no quotes and so cannot equal a quoted
  // value.
  for (std::size_t i = 0; i < identity.size(); ++i) {
    const std::string& name = identity[i].first;
    std::string was = "not recorded";
    for (const auto& [n, v] : recorded) {
      if (n == name) {
        was = "'" + v + "'";
      }
    }
    if (was != "'" + identity[i].second + "'") {
      return "its " + name + " is " + was + ", this run's is '" + identity[i].second + "'";
    }
  }
  // Every setting of this run has matched by now, so unequal counts mean that the journal holds
  // additional names.
  if (recorded.size() != identity.size()) {
    return "it records other settings than this run has";
  }
  return {};
}

// Reads errno, so it must come right after the failed call; another call in between could replace
// the cause.
[[noreturn]] void ThrowSystem(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void Sync(int fd, const std::string& path) {
  if (::fsync(fd) != 0) {
    ThrowSystem(path + ": cannot flush the journal to the disk");
  }
}

// Flushing a file does not by itself make its name in the directory durable; after a power loss a
// new journal could be missing altogether.
void SyncDirectory(const std::string& path) {
  const Descriptor dir(::open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
    ThrowSystem(path + ": cannot flush the journal's directory to the disk");
  }
}

std::string ReadAll(int fd, const std::string& path) {
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal came before any data was read; the read is simply repeated.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw InputError(path + ": cannot read the journal: " + std::strerror(errno));
    }
    if (n == 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Journal::Journal(std::string path, const RunIdentity& identity, bool restart, const std::string& restartBy)
    : path_(std::move(path)) {
  // Opened, then locked; the file locked must still be the one at the path,
  // for the run that held it may have removed it (its output in place) in
  // between, and another made it anew.
  bool created = false;
  for (int attempt = 0; fd_ < 0; ++attempt) {
    struct stat info {};
    // lstat does not follow symbolic links, so a link at the path is refused too.
    if (::lstat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      throw InputError(path_ + ": is not a regular file; expected the journal of this run, or no file there");
    }
    // With O_EXCL the open succeeds only if this call made the file, which is how `created` is
    // known for certain.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd_ >= 0;
    if (!created && errno == EEXIST) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd_ < 0 && errno == ENOENT && attempt < 100) {
        continue;  // removed between the two opens
      }
    }
    if (fd_ < 0) {
      throw InputError(path_ + ": cannot open the journal: " + std::strerror(errno));
    }
    pid_t holder = 0;
    // A constructor that throws gets no destructor call, so each way out from here on closes the
    // descriptor itself.
    try {
      holder = TryLockFile(fd_, path_);
    } catch (...) {
      ::close(fd_);
      throw;
    }
    if (holder != 0) {
      ::close(fd_);
      ThrowWrittenByAnother(path_, holder);
    }
    struct stat opened {};
    struct stat now {};
    if (::fstat(fd_, &opened) != 0 || ::lstat(path_.c_str(), &now) != 0 || opened.st_dev != now.st_dev ||
        opened.st_ino != now.st_ino) {
      ::close(fd_);
      // Sends the loop round again to open whatever is at the path now.
      fd_ = -1;
      if (attempt >= 100) {
        throw InputError(path_ + ": the journal is replaced again and again; expected one run at a time to use it");
      }
    }
  }
  try {
    std::size_t end = 0;
    std::vector<std::string> records;
    if (!created && !restart) {
      records = WholeRecords(ReadAll(fd_, path_), end);
    }
    if (records.empty()) {
      // New, discarded, or killed before its identity was whole: nothing
      // was recorded.
      if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0 || !WriteAll(fd_, Record(IdentityPayload(identity)))) {
        ThrowSystem(path_ + ": cannot write the journal");
      }
      Sync(fd_, path_);
      SyncDirectory(path_);
      return;
    }
    // Compared before the file is cut, so the journal of another run is left as it was found.
    const std::string difference = Difference(records.front(), identity);
    if (!difference.empty()) {
      throw InputError(path_ + ": the journal of another run (" + difference +
                       "); expected the same command as the run that wrote it, to resume it, or " + restartBy +
                       " to discard it");
    }
    // With 100 bytes of whole records and 7 of a torn one, `end` is 100 and the 7 go. The seek
    // then puts the next Append right behind the last whole record.
    if (::ftruncate(fd_, static_cast<off_t>(end)) != 0 || ::lseek(fd_, 0, SEEK_END) < 0) {
      ThrowSystem(path_ + ": cannot cut the torn end off the journal");
    }
    Sync(fd_, path_);
    // Skips the first record, the identity, which is not a payload of the caller's.
    recovered_.assign(std::make_move_iterator(records.begin() + 1), std::make_move_iterator(records.end()));
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

// Closes the file but leaves it on disk, so that a run stopped early can be resumed.
Journal::~Journal() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void Journal::Append(std::string_view payload) {
  // Tested before anything is written, so a refused payload leaves the journal unchanged.
  if (payload.find('\n') != std::string_view::npos) {
    throw std::invalid_argument("a journal record cannot hold a line end");
  }
  // A failed write can leave part of a record behind. Reading stops there, so records appended
  // after such a failure would not be recovered.
  if (!WriteAll(fd_, Record(payload))) {
    ThrowSystem(path_ + ": cannot write the journal");
  }
  Sync(fd_, path_);
}

void Journal::Remove() {
  // Removed while still locked: a run that opened the file a moment before
  // and locks it once it is closed finds it gone from the path, and starts a
  // journal of its own.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    ThrowSystem(path_ + ": cannot remove the journal");
  }
  if (fd_ >= 0) {
    ::close(fd_);
    // Keeps the destructor from closing the same number again, which might by then belong to
    // another open file.
    fd_ = -1;
  }
}

}  // namespace structpf
