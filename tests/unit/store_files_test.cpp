#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <pwd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "error_of.hpp"
#include "kill_harness.hpp"
#include "store/atomic_write.hpp"
#include "store/data_dir.hpp"
#include "store/ids.hpp"
#include "util/base64.hpp"
#include "util/path_text.hpp"
#include "util/seams.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kx-store-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_plain(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Sets or clears one environment variable for a test and puts the old value back afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_); }
  void set(const std::optional<std::string>& value) {
    if (value) ::setenv(name_, value->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class CurrentDir {
 public:
  explicit CurrentDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~CurrentDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// ---------------------------------------------------------------------------------------------
// Data directory

TEST(DataDir, OverrideIsTakenWholeWhenItHoldsMoreThanWhiteSpace) {
  TempDir tmp;
  EnvVar xdg("XDG_DATA_HOME", tmp.path().string());
  const fs::path fallback = tmp.path() / "dev.grumwhistle.kestrelix";
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;  // nothing: the per-user folder
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t \t", std::nullopt},
      {"\xE3\x80\x80\xC2\xA0", std::nullopt},  // ideographic and no-break space are white space too
      {"/srv/kx\xFF", std::nullopt},           // not valid UTF-8
      {"  /srv/kx data \t", "  /srv/kx data \t"},
      {"relative/dir", "relative/dir"},
      {"/srv/\xC3\xA9t\xC3\xA9", "/srv/\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "value \"" + *c.value + "\"" : "unset");
    EnvVar env(kDataDirVariable, c.value);
    auto dir = data_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error().message;
    EXPECT_EQ(dir->native(), c.expected ? *c.expected : fallback.native());
  }
}

TEST(DataDir, PerUserFolderFollowsXdgThenHomeThenThePasswdEntry) {
  EnvVar env(kDataDirVariable, std::nullopt);
  {
    EnvVar xdg("XDG_DATA_HOME", "/xdg/data");
    EnvVar home("HOME", "/home/someone");
    EXPECT_EQ(data_dir().value(), fs::path("/xdg/data/dev.grumwhistle.kestrelix"));
  }
  for (std::optional<std::string> xdg_value : {std::optional<std::string>(), std::optional<std::string>("rel/xdg"),
                                               std::optional<std::string>("")}) {
    SCOPED_TRACE(xdg_value ? "XDG_DATA_HOME \"" + *xdg_value + "\"" : "XDG_DATA_HOME unset");
    EnvVar xdg("XDG_DATA_HOME", xdg_value);
    EnvVar home("HOME", "/home/someone");
    EXPECT_EQ(data_dir().value(), fs::path("/home/someone/.local/share/dev.grumwhistle.kestrelix"));
  }
  passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  for (std::optional<std::string> home_value : {std::optional<std::string>(), std::optional<std::string>("rel/home")}) {
    SCOPED_TRACE(home_value ? "HOME \"" + *home_value + "\"" : "HOME unset");
    EnvVar xdg("XDG_DATA_HOME", std::nullopt);
    EnvVar home("HOME", home_value);
    EXPECT_EQ(data_dir().value(), fs::path(pw->pw_dir) / ".local/share/dev.grumwhistle.kestrelix");
  }
}

TEST(DataDir, EnsureCreatesEveryMissingParentAndAcceptsAnExistingFolder) {
  TempDir tmp;
  const fs::path dir = tmp / "a" / "b" / "c";
  EnvVar env(kDataDirVariable, dir.string());
  for (int i = 0; i < 2; ++i) {
    auto made = ensure_data_dir();
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(*made, dir);
    EXPECT_TRUE(fs::is_directory(dir));
  }
}

TEST(DataDir, EnsureFailsWhenAFileStandsInTheWay) {
  TempDir tmp;
  write_plain(tmp / "file", "x");
  for (const fs::path& dir : {tmp / "file" / "sub", tmp / "file"}) {
    SCOPED_TRACE(dir.string());
    EnvVar env(kDataDirVariable, dir.string());
    auto made = ensure_data_dir();
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code, ErrorCode::Failed);
    EXPECT_TRUE(starts_with(made.error().message, "could not create " + dir.string() + ": ")) << made.error().message;
    EXPECT_GT(made.error().message.size(), ("could not create " + dir.string() + ": ").size());
    EXPECT_EQ(read_file(tmp / "file"), "x");
  }
}

// ---------------------------------------------------------------------------------------------
// Atomic writes

TEST(AtomicWrite, TemporaryPathSitsBesideTheTargetAndNeedsAFileName) {
  struct Case {
    const char* target;
    const char* temp;  // nullptr: no file name
  };
  const Case cases[] = {
      {"projects.json", "./.projects.json.tmp"},
      {"/data/projects.json", "/data/.projects.json.tmp"},
      {"data/runs/r1.json", "data/runs/.r1.json.tmp"},
      {"/top", "/.top.tmp"},
      {"data/runs/", "data/.runs.tmp"},          // a trailing separator does not hide the name
      {"data/runs/.", "data/.runs.tmp"},
      {"data/./runs.json", "data/.runs.json.tmp"},
      {"./runs.json", "./.runs.json.tmp"},
      {"a/../b.json", "a/../.b.json.tmp"},
      {".hidden", "./..hidden.tmp"},
      {"caf\xC3\xA9.json", "./.caf\xC3\xA9.json.tmp"},
      {"bad\xFF/ok.json", "bad\xFF/.ok.json.tmp"},  // only the name has to be valid Unicode
      {"", nullptr},
      {"/", nullptr},
      {"//", nullptr},
      {".", nullptr},
      {"./", nullptr},
      {"/.", nullptr},
      {"..", nullptr},
      {"a/..", nullptr},
      {"a/../", nullptr},
      {"/..", nullptr},
      {"dir/bad\xFF", nullptr},
      {"dir/bad\xC3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("target \"") + c.target + "\"");
    auto temp = atomic_temp_path(c.target);
    if (c.temp == nullptr) {
      EXPECT_FALSE(temp.has_value()) << temp->string();
    } else {
      ASSERT_TRUE(temp.has_value());
      EXPECT_EQ(temp->native(), c.temp);
    }
  }
}

TEST(AtomicWrite, TargetsWithoutAFileNameFailBeforeTouchingTheDisk) {
  TempDir tmp;
  CurrentDir cd(tmp.path());
  for (const std::string target : {"", ".", "..", "sub/..", "/", "sub/name\xFF"}) {
    SCOPED_TRACE("target \"" + target + "\"");
    auto st = write_file_atomic(target, "bytes");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().code, ErrorCode::Failed);
    EXPECT_EQ(st.error().message, path_text(target) + " has no file name");
  }
  EXPECT_EQ(test::error_of(write_file_atomic("sub/name\xFF", "x")).message, "sub/name\xEF\xBF\xBD has no file name");
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const fs::path target = tmp / "projects.json";
  write_plain(target, std::string(5000, 'o'));
  ASSERT_TRUE(write_file_atomic(target, "{\"new\": true}").has_value());
  EXPECT_EQ(read_file(target), "{\"new\": true}");
  ASSERT_TRUE(write_file_atomic(target, "").has_value());
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"projects.json"});
}

TEST(AtomicWrite, ALeftoverTemporaryFileIsTruncatedAndReused) {
  TempDir tmp;
  const fs::path target = tmp / "run.json";
  write_plain(tmp / ".run.json.tmp", std::string(100000, 'j'));
  ASSERT_TRUE(write_file_atomic(target, "short").has_value());
  EXPECT_EQ(read_file(target), "short");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"run.json"});
}

TEST(AtomicWrite, ANameOnlyTargetIsStagedInTheCurrentFolder) {
  TempDir tmp;
  fs::create_directory(tmp / "work");
  CurrentDir cd(tmp / "work");
  ASSERT_TRUE(write_file_atomic("plain.json", "abc").has_value());
  EXPECT_EQ(read_file(tmp / "work" / "plain.json"), "abc");
  EXPECT_EQ(names_in(tmp / "work"), std::set<std::string>{"plain.json"});

  // A folder in the temporary file's place makes the create step fail and name the path it used.
  fs::create_directory(tmp / "work" / ".blocked.json.tmp");
  auto st = write_file_atomic("blocked.json", "abc");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(starts_with(st.error().message, "could not create ./.blocked.json.tmp: ")) << st.error().message;
  EXPECT_FALSE(fs::exists(tmp / "work" / "blocked.json"));
}

TEST(AtomicWrite, ALinkAtTheTemporaryNameIsNotFollowed) {
  TempDir tmp;
  write_plain(tmp / "elsewhere", "precious");
  fs::create_symlink(tmp / "elsewhere", tmp / ".target.json.tmp");
  auto st = write_file_atomic(tmp / "target.json", "attack");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(starts_with(st.error().message, "could not create " + (tmp / ".target.json.tmp").string() + ": "))
      << st.error().message;
  EXPECT_EQ(read_file(tmp / "elsewhere"), "precious");
  EXPECT_FALSE(fs::exists(tmp / "target.json"));
}

// A file size limit makes the write fail part-way, the way a full disk does.
TEST(AtomicWrite, AWriteThatFailsPartWayLeavesTheOldFileAndTheTemporaryFile) {
  TempDir tmp;
  const fs::path target = tmp / "projects.json";
  const fs::path temp = tmp / ".projects.json.tmp";
  const std::string old_bytes(1000, 'o');
  std::string new_bytes;
  for (int i = 0; i < 65536; ++i) new_bytes.push_back(static_cast<char>('a' + i % 26));
  write_plain(target, old_bytes);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    auto st = write_file_atomic(target, new_bytes);
    std::string message = st ? std::string("succeeded") : st.error().message;
    if (::write(fds[1], message.data(), message.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string message;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_TRUE(starts_with(message, "could not write " + temp.string() + ": ")) << message;
  EXPECT_EQ(read_file(target), old_bytes);
  // The bytes up to the limit went out before the write failed, and the temporary file stays.
  EXPECT_EQ(read_file(temp), new_bytes.substr(0, 4096));

  ASSERT_TRUE(write_file_atomic(target, new_bytes).has_value());
  EXPECT_EQ(read_file(target), new_bytes);
  EXPECT_FALSE(fs::exists(temp));
}

TEST(AtomicWrite, ARenameThatNeverSucceedsGivesUpAfterFiveTriesAndRemovesTheTemporaryFile) {
  TempDir tmp;
  const fs::path target = tmp / "runs";
  fs::create_directory(target);
  write_plain(target / "inside", "kept");
  auto start = std::chrono::steady_clock::now();
  auto st = write_file_atomic(target, "bytes");
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code, ErrorCode::Failed);
  const std::string prefix = "could not rename " + (tmp / ".runs.tmp").string() + " to " + target.string() + ": ";
  EXPECT_TRUE(starts_with(st.error().message, prefix)) << st.error().message;
  EXPECT_GT(st.error().message.size(), prefix.size());
  // 20 + 40 + 60 + 80 + 100 ms: the last sleep follows the fifth try too.
  EXPECT_GE(elapsed, 300ms);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"runs"});
  EXPECT_EQ(read_file(target / "inside"), "kept");
}

TEST(AtomicWrite, ATrailingSeparatorNeverTurnsAFileIntoSomethingElse) {
  TempDir tmp;
  write_plain(tmp / "existing.json", "old");
  for (const std::string name : {"existing.json/", "missing.json/"}) {
    SCOPED_TRACE(name);
    auto st = write_file_atomic(tmp / name, "new");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(starts_with(st.error().message, "could not rename ")) << st.error().message;
  }
  EXPECT_EQ(read_file(tmp / "existing.json"), "old");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"existing.json"});
}

TEST(AtomicWrite, ARenameRetriedAfterTheTargetFreesUpSucceeds) {
  TempDir tmp;
  const fs::path target = tmp / "busy.json";
  fs::create_directory(target);
  std::thread freer([&] {
    std::this_thread::sleep_for(50ms);
    fs::remove(target);
  });
  auto st = write_file_atomic(target, "finally");
  freer.join();
  ASSERT_TRUE(st.has_value()) << st.error().message;
  EXPECT_EQ(read_file(target), "finally");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"busy.json"});
}

TEST(AtomicWrite, AKilledWriterLeavesEitherTheOldOrTheNewFile) {
  TempDir tmp;
  const fs::path target = tmp / "projects.json";
  std::string a, b;
  for (int i = 0; i < 300 * 1024; ++i) a.push_back(static_cast<char>('A' + i % 23));
  for (int i = 0; i < 200 * 1024 + 17; ++i) b.push_back(static_cast<char>('a' + i % 19));
  ASSERT_TRUE(write_file_atomic(target, b).has_value());

  test::KillOptions options;
  options.kills = 250;
  options.temp_paths = {tmp / ".projects.json.tmp"};
  auto report = test::run_kill_harness(
      options, [&](std::uint64_t round) { return write_file_atomic(target, round % 2 == 0 ? a : b).has_value(); },
      [&]() -> std::optional<std::string> {
        std::string got = read_file(target);
        if (got == a || got == b) return std::nullopt;
        return "the target holds " + std::to_string(got.size()) + " bytes of neither content";
      });
  std::cout << "[ kill     ] " << report.summary() << "\n";
  for (const auto& f : report.failures) ADD_FAILURE() << f;
  EXPECT_EQ(report.kills, options.kills);
  EXPECT_GT(report.kills_during_write, 0) << "no kill landed in the middle of a write";
  EXPECT_GT(report.saves, 0u);
}

// ---------------------------------------------------------------------------------------------
// Ids, tokens and the clock

TEST(Ids, CheckIdAcceptsOnlyShortAsciiWordCharacters) {
  const std::string max(64, 'a');
  struct Case {
    std::string id;
    bool ok;
  };
  const Case cases[] = {
      {"a", true},
      {"Az09-_", true},
      {"Xy3_-k9LmQpR", true},
      {max, true},
      {max + "a", false},
      {"", false},
      {"run.json", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"a\tb", false},
      {"caf\xC3\xA9", false},
      {"\xEF\xBC\xA1", false},  // fullwidth A
      {std::string("a\0b", 3), false},
      {"a+b", false},
      {"a=", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    auto r = check_id(c.id);
    if (c.ok) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.id);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, ErrorCode::NotFound);
      EXPECT_EQ(r.error().message, "no run with id " + c.id);
    }
  }
}

TEST(Ids, RandomTokensAreUnpaddedBase64UrlOfFreshBytes) {
  const std::pair<std::size_t, std::size_t> lengths[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {9, 12}, {12, 16}, {16, 22}, {32, 43}};
  for (auto [bytes, chars] : lengths) {
    SCOPED_TRACE(bytes);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
      std::string t = random_token(bytes);
      ASSERT_EQ(t.size(), chars);
      EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos) << t;
      auto decoded = base64url_decode(t);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(decoded->size(), bytes);
      seen.insert(t);
    }
    if (bytes >= 9) {
      EXPECT_EQ(seen.size(), 50u);
    }
    if (bytes == 9) {
      for (const auto& t : seen) EXPECT_TRUE(check_id(t).has_value());
    }
  }
}

TEST(Ids, RandomTokensComeFromTheRandomSeam) {
  seams::set_random([](unsigned char* out, std::size_t n) {
    const unsigned char pattern[] = {0xFB, 0xFF, 0xBF};  // six-bit groups 62, 63, 62, 63
    for (std::size_t i = 0; i < n; ++i) out[i] = pattern[i % 3];
  });
  std::string t2 = random_token(2);
  std::string t9 = random_token(9);
  seams::set_random({});
  EXPECT_EQ(t2, "-_8");
  EXPECT_EQ(t9, "-_-_-_-_-_-_");
}

TEST(Ids, NowMsTruncatesAndNeverGoesBelowZero) {
  using std::chrono::nanoseconds;
  using std::chrono::system_clock;
  struct Case {
    long long ns;
    std::int64_t ms;
  };
  const Case cases[] = {
      {0, 0},
      {-1, 0},
      {-5'000'000'000LL, 0},
      {-86'400'000'000'000'000LL, 0},
      {999'999, 0},
      {1'000'000, 1},
      {1'999'999'999, 1999},
      {1'704'067'200'123'456'789LL, 1'704'067'200'123},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    seams::set_clock([ns = c.ns] { return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(nanoseconds(ns))); });
    EXPECT_EQ(now_ms(), c.ms);
  }
  seams::set_clock({});
  auto real = now_ms();
  EXPECT_GT(real, 1'700'000'000'000);
}

}  // namespace
}  // namespace kx
