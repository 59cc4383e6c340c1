// The in-memory secret store: lookups and their fallback, the setters' rules, forgetting, the
// holder flags, and the wiping of every value that leaves the store.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "command_harness.hpp"
#include "model/json_io.hpp"
#include "store/secret_store.hpp"
#include "temp_dir.hpp"

// Every heap block of this test program goes through these replacements, which keep the block's
// size in a header. While armed, a block being freed is searched for a marker text: finding it
// means a value left memory without being wiped. The block is still ours when it is searched.
namespace {

constexpr std::size_t kHeader = alignof(std::max_align_t);
std::atomic<bool> g_armed{false};
std::atomic<int> g_unwiped{0};
char g_marker[64] = {};
std::size_t g_marker_len = 0;

void* allocate(std::size_t n) {
  auto* base = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!base) return nullptr;
  std::memcpy(base, &n, sizeof n);
  return base + kHeader;
}

void release(void* p) noexcept {
  if (!p) return;
  auto* base = static_cast<unsigned char*>(p) - kHeader;
  std::size_t n;
  std::memcpy(&n, base, sizeof n);
  if (g_armed.load() && g_marker_len && n >= g_marker_len && ::memmem(p, n, g_marker, g_marker_len))
    g_unwiped.fetch_add(1);
  std::free(base);
}

void* allocate_or_throw(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace kx {
namespace {

// Counts the freed blocks that still held `marker` between construction and unwiped().
class FreedBlockWatch {
 public:
  explicit FreedBlockWatch(const char* marker) {
    g_marker_len = std::strlen(marker);
    std::memcpy(g_marker, marker, g_marker_len);
    g_unwiped = 0;
    g_armed = true;
  }
  ~FreedBlockWatch() { g_armed = false; }
  int unwiped() const { return g_unwiped.load(); }
};

template <class T>
concept CompactWritable = requires(const T& v) { json::to_compact(v); };
template <class T>
concept PrettyWritable = requires(const T& v) { json::to_pretty(v); };
static_assert(!CompactWritable<Secret> && !PrettyWritable<Secret>, "a secret must have no JSON writer");
static_assert(CompactWritable<std::string> && PrettyWritable<Project>);

Holder project_holder(std::string id) { return {HolderKind::project, std::move(id)}; }
Holder setup_holder(std::string id) { return {HolderKind::setup, std::move(id)}; }

std::string value_of(const std::optional<Secret>& s) { return s ? std::string(s->view()) : "<none>"; }

const std::string kKey =
    "-----BEGIN PRIVATE KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASCAT8wggE7AgEAAkEAu1SU1LfVLPHCozMx\n"
    "-----END PRIVATE KEY-----";

TEST(SecretStore, SetupValueWinsThenProjectValueThenNone) {
  SecretStore store;
  store.set_client_secret(project_holder("p1"), "project-secret");
  store.set_client_secret(setup_holder("s1"), "setup-secret");
  EXPECT_EQ(value_of(store.client_secret_for("p1", "s1")), "setup-secret");
  EXPECT_EQ(value_of(store.client_secret_for("p1", "s2")), "project-secret");

  store.set_client_secret(setup_holder("s1"), "");
  EXPECT_EQ(value_of(store.client_secret_for("p1", "s1")), "project-secret");
  store.set_client_secret(project_holder("p1"), "");
  EXPECT_EQ(store.client_secret_for("p1", "s1"), std::nullopt);
}

TEST(SecretStore, SecretsAndKeysNeverStandInForEachOther) {
  SecretStore store;
  store.set_client_secret(setup_holder("s1"), "setup-secret");
  ASSERT_TRUE(store.set_private_key(project_holder("p1"), kKey));
  // The setup's client secret does not hide the project's key, and the key is no client secret.
  EXPECT_EQ(value_of(store.private_key_for("p1", "s1")), kKey);
  EXPECT_EQ(store.client_secret_for("p1", "s2"), std::nullopt);
  EXPECT_EQ(store.private_key_for("p2", "s1"), std::nullopt);
}

TEST(SecretStore, ProjectsNeverSeeEachOthersValues) {
  SecretStore store;
  store.set_client_secret(project_holder("pA"), "a-secret");
  ASSERT_TRUE(store.set_private_key(project_holder("pA"), kKey));
  store.set_client_secret(setup_holder("sB"), "b-setup");
  EXPECT_EQ(store.client_secret_for("pB", "sB2"), std::nullopt);
  EXPECT_EQ(store.private_key_for("pB", "sB"), std::nullopt);
  EXPECT_EQ(value_of(store.client_secret_for("pA", "sA")), "a-secret");
  // Ids are compared exactly.
  EXPECT_EQ(store.client_secret_for("pa", "sb"), std::nullopt);
  EXPECT_EQ(store.client_secret_for("pA ", ""), std::nullopt);
}

TEST(SecretStore, ClientSecretIsStoredExactlyAndOnlyTheEmptyTextRemovesIt) {
  SecretStore store;
  store.set_client_secret(setup_holder("s1"), "   ");
  EXPECT_EQ(value_of(store.client_secret_for("p", "s1")), "   ");
  store.set_client_secret(setup_holder("s1"), "\n x \t");
  EXPECT_EQ(value_of(store.client_secret_for("p", "s1")), "\n x \t");
  std::string with_nul("a\0b", 3);
  store.set_client_secret(setup_holder("s1"), with_nul);
  EXPECT_EQ(value_of(store.client_secret_for("p", "s1")), with_nul);
  store.set_client_secret(setup_holder("s1"), "");
  EXPECT_EQ(store.client_secret_for("p", "s1"), std::nullopt);
  store.set_client_secret(setup_holder("never-set"), "");  // nothing to remove: no effect
  EXPECT_EQ(store.client_secret_for("p", "never-set"), std::nullopt);
}

TEST(SecretStore, PemMessageIsTheBeginLineWithAnEllipsisForTheKeyType) {
  const std::string hyphens(5, '-');
  const std::string begin_line = hyphens + "BEGIN" + " " + "\u2026" + " " + "PRIVATE KEY" + hyphens;
  const std::string expected = "this is not a private key in PEM: it has no \"" + begin_line + "\" line";
  EXPECT_EQ(kNotPemMessage, expected);
  EXPECT_EQ(expected,
            "this is not a private key in PEM: it has no \"-----BEGIN \xE2\x80\xA6 PRIVATE KEY-----\" line");

  SecretStore store;
  auto r = store.set_private_key(setup_holder("s1"), "hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError(ErrorCode::InvalidInput, expected));
}

TEST(SecretStore, PrivateKeyIsTrimmedAndCheckedOnlyForALabel) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
  const Case cases[] = {
      {"PKCS #8", kKey, true},
      {"RSA", "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----", true},
      {"EC", "-----BEGIN EC PRIVATE KEY-----\nMHcC\n-----END EC PRIVATE KEY-----", true},
      {"only an END line: a plain search", "garbage -----END PRIVATE KEY-----", true},
      {"label without its hyphens", "-----BEGIN PRIVATE KEY\nMIIB", false},
      {"label with four hyphens", "PRIVATE KEY----", false},
      {"lower case", "-----begin private key-----", false},
      {"certificate", certificate, false},
      {"public key", "-----BEGIN PUBLIC KEY-----\nMFww\n-----END PUBLIC KEY-----", false},
  };
  for (const auto& c : cases) {
    SecretStore store;
    auto r = store.set_private_key(setup_holder("s1"), c.text);
    EXPECT_EQ(r.has_value(), c.accepted) << c.what;
    EXPECT_EQ(store.private_key_for("p", "s1").has_value(), c.accepted) << c.what;
  }

  SecretStore store;
  // Blank lines and Unicode spaces (U+00A0, U+3000) around the block are dropped, inner lines kept.
  ASSERT_TRUE(store.set_private_key(setup_holder("s1"), "\n\n \xC2\xA0" + kKey + "\r\n\n\xE3\x80\x80"));
  EXPECT_EQ(value_of(store.private_key_for("p", "s1")), kKey);

  // A refused text leaves the earlier key in place.
  EXPECT_FALSE(store.set_private_key(setup_holder("s1"), certificate));
  EXPECT_EQ(value_of(store.private_key_for("p", "s1")), kKey);
}

TEST(SecretStore, BlankPrivateKeyRemovesWithoutThePemMessage) {
  SecretStore store;
  ASSERT_TRUE(store.set_private_key(setup_holder("s1"), kKey));
  ASSERT_TRUE(store.set_private_key(project_holder("p1"), kKey));
  EXPECT_TRUE(store.set_private_key(setup_holder("s1"), "  \n\r\n \t "));
  EXPECT_EQ(value_of(store.private_key_for("p1", "s1")), kKey);  // the project's, now
  EXPECT_TRUE(store.set_private_key(project_holder("p1"), ""));
  EXPECT_EQ(store.private_key_for("p1", "s1"), std::nullopt);
  EXPECT_TRUE(store.set_private_key(setup_holder("nothing"), "\xE2\x80\xA8"));  // U+2028 alone
}

TEST(SecretStore, ForgetHoldersDropsBothValuesOfEachIdAndPassesOverOthers) {
  SecretStore store;
  store.set_client_secret(project_holder("p1"), "p1-secret");
  ASSERT_TRUE(store.set_private_key(project_holder("p1"), kKey));
  store.set_client_secret(setup_holder("s1"), "s1-secret");
  ASSERT_TRUE(store.set_private_key(setup_holder("s2"), kKey));
  store.set_client_secret(project_holder("p2"), "p2-secret");
  store.set_client_secret(setup_holder("s3"), "s3-secret");

  store.forget_holders({"p1", "s1", "s2", "unknown"});
  for (const char* setup : {"s1", "s2", "s9"}) {
    EXPECT_EQ(store.client_secret_for("p1", setup), std::nullopt) << setup;
    EXPECT_EQ(store.private_key_for("p1", setup), std::nullopt) << setup;
  }
  EXPECT_EQ(value_of(store.client_secret_for("p2", "s3")), "s3-secret");
  EXPECT_EQ(value_of(store.client_secret_for("p2", "s4")), "p2-secret");
  store.forget_holders({});
  EXPECT_EQ(value_of(store.client_secret_for("p2", "s4")), "p2-secret");
}

TEST(SecretStore, MarkHoldersSetsFlagsFromEachOwnIdOnly) {
  Project p;
  p.id = "p1";
  p.name = "Acme";
  p.setups.resize(3);
  p.setups[0].id = "s1";
  p.setups[1].id = "s2";
  p.setups[2].id = "s3";
  p.setups[2].has_client_secret = true;  // stale flags are overwritten
  p.setups[2].has_private_key = true;

  SecretStore store;
  store.set_client_secret(project_holder("p1"), "project-secret");
  Project marked = store.mark_holders(p);
  EXPECT_TRUE(marked.has_client_secret);
  EXPECT_FALSE(marked.has_private_key);
  for (const auto& s : marked.setups) {
    EXPECT_FALSE(s.has_client_secret) << s.id;  // an inherited value sets no flag
    EXPECT_FALSE(s.has_private_key) << s.id;
  }

  store.set_client_secret(setup_holder("s2"), "   ");
  ASSERT_TRUE(store.set_private_key(setup_holder("s3"), kKey));
  marked = store.mark_holders(p);
  EXPECT_FALSE(marked.setups[0].has_client_secret);
  EXPECT_TRUE(marked.setups[1].has_client_secret);
  EXPECT_FALSE(marked.setups[1].has_private_key);
  EXPECT_FALSE(marked.setups[2].has_client_secret);
  EXPECT_TRUE(marked.setups[2].has_private_key);
  // Everything else of the project is passed through.
  marked.has_client_secret = p.has_client_secret;
  marked.has_private_key = p.has_private_key;
  for (std::size_t i = 0; i < 3; ++i) {
    marked.setups[i].has_client_secret = p.setups[i].has_client_secret;
    marked.setups[i].has_private_key = p.setups[i].has_private_key;
  }
  EXPECT_EQ(marked, p);
}

TEST(SecretStore, KeepCookieValuesStartsFalseAndIsSet) {
  SecretStore store;
  EXPECT_FALSE(store.keep_cookie_values());
  store.set_keep_cookie_values(true);
  EXPECT_TRUE(store.keep_cookie_values());
  store.set_keep_cookie_values(false);
  EXPECT_FALSE(store.keep_cookie_values());
}

TEST(SecretStore, LookupsHandOutCopiesOwnedByTheCaller) {
  SecretStore store;
  store.set_client_secret(setup_holder("s1"), "original");
  auto copy = store.client_secret_for("p", "s1");
  ASSERT_TRUE(copy);
  store.set_client_secret(setup_holder("s1"), "replaced");
  EXPECT_EQ(copy->view(), "original");
  copy->wipe();
  EXPECT_EQ(value_of(store.client_secret_for("p", "s1")), "replaced");
}

// The watch itself must see a marker that is freed without wiping, or its silence proves nothing.
TEST(SecretWiping, WatchSeesAnUnwipedFreedBlock) {
  FreedBlockWatch watch("MARKER-watch-self-test-0123456789");
  {
    std::string plain = std::string("MARKER-watch-self-") + "test-0123456789 and more to stay off the stack";
    EXPECT_EQ(watch.unwiped(), 0);
  }
  EXPECT_EQ(watch.unwiped(), 1);
}

TEST(SecretWiping, ReplacedRemovedForgottenAndDroppedValuesAreWipedBeforeRelease) {
  // Built from pieces so that no marker exists in the program's data before the watch starts;
  // the argument texts live on this frame and are not freed while watched.
  const std::string secret_a = std::string("MARKER-") + "client-secret-A-0123456789";
  const std::string secret_b = std::string("MARKER-") + "client-secret-B-0123456789";
  const std::string key = "\n  -----BEGIN PRIVATE KEY-----\n" + std::string("MARKER-") +
                          "key-material-0123456789\n-----END PRIVATE KEY-----\n";
  FreedBlockWatch watch("MARKER-");
  {
    SecretStore store;
    store.set_client_secret(setup_holder("s1"), secret_a);
    store.set_client_secret(setup_holder("s1"), secret_b);  // replaces A
    store.set_client_secret(setup_holder("s1"), "");        // removes B
    store.set_client_secret(project_holder("p1"), secret_a);
    ASSERT_TRUE(store.set_private_key(project_holder("p1"), key));
    ASSERT_TRUE(store.set_private_key(project_holder("p1"), key));  // replaces the key
    {
      auto copy = store.client_secret_for("p1", "s1");
      ASSERT_TRUE(copy);
      EXPECT_EQ(copy->view(), secret_a);
    }  // the caller's copy is wiped too
    store.forget_holders({"p1"});
    store.set_client_secret(setup_holder("s2"), secret_b);
    ASSERT_TRUE(store.set_private_key(setup_holder("s2"), key));
    ASSERT_TRUE(store.set_private_key(setup_holder("s2"), " "));
  }  // the store is dropped still holding s2's client secret
  EXPECT_EQ(watch.unwiped(), 0);
}

// A call that sets a secret leaves no copy of it in freed memory, however it ends: read and
// stored, read and refused by the store, never read because the holder before it is refused,
// given twice (the first occurrence passed over), of the wrong type, or in a text that is no JSON.
TEST(SecretWiping, ACallThatSetsASecretLeavesNoCopyOfItsArgumentsBehind) {
  test::TempDir dir{"kx-wipe-"};
  test::CommandHarness h{dir.path()};
  const std::string id = h.ok("create_project", {{"name", "P"}})["id"];
  const std::string holder = R"({"holder":["project",")" + id + R"("],)";
  const std::string secret = std::string("MARKER-") + "client-secret-0123456789-and-long-enough-to-leave-the-stack";
  const std::string pem = std::string(R"(\n -----BEGIN PRIVATE KEY-----\nMARKER-)") +
                          R"(key-material-\u00e9-0123456789\n-----END PRIVATE KEY-----\n)";
  struct Call {
    const char* command;
    std::string args;
    bool ok;
  };
  const Call calls[] = {
      {"set_client_secret", holder + R"("secret":")" + secret + R"("})", true},
      {"set_private_key", holder + R"("pem":")" + pem + R"("})", true},
      {"set_private_key", holder + R"("pem":"\nMARKER-)" + secret + R"("})", false},
      {"set_client_secret", R"({"holder":5,"secret":")" + secret + R"("})", false},
      {"set_client_secret", holder + R"("secret":")" + secret + R"(","secret":"replaced"})", true},
      {"set_client_secret", holder + R"("secret":[")" + secret + R"("]})", false},
      {"set_client_secret", holder + R"("secret":")" + secret, false},
  };
  FreedBlockWatch watch("MARKER-");
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    // Only the number names the call: a trace text would be a freed copy of the marker itself.
    auto a = h.call(calls[i].command, calls[i].args);
    EXPECT_EQ(a.ok, calls[i].ok) << "call " << i << ": " << a.json;
    EXPECT_EQ(watch.unwiped(), 0) << "call " << i;
  }
}

}  // namespace
}  // namespace kx
