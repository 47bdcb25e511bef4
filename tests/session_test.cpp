// SPDX-License-Identifier: MIT
// session_test.cpp: sessions through the driver: identifiers the client
// sends, expiry, renewal and logout, concurrent requests, a store that
// cannot be written, and stores that are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <set>

#include "support.h"

namespace {

// A private store directory, removed with its files at the end.
struct Store {
  std::string path;
  Store() {
    char name[] = "/tmp/cgi-session-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~Store() {
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    DIR *d = opendir(path.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
      if (e->d_name[0] != '.') names.insert(e->d_name);
    if (d) closedir(d);
    return names;
  }
};

// One request with the cookie header (empty: none) that starts the session
// in store and runs body; gives the Set-Cookie value of the session cookie
// ("" when none was written) and in *out everything written.
std::string request(const Store &store, const std::string &cookie, std::function<void()> body,
                    cgiSessionResult *started = nullptr, Env env = {}) {
  env["REQUEST_METHOD"] = "GET";
  if (!cookie.empty()) env["HTTP_COOKIE"] = cookie;
  cgiSessionResult result = cgiSessionOk;
  testMain = [&] {
    cgiSessionOptions options = {};
    options.directory = store.path.c_str();
    result = cgiSessionStart(&options);
    if (body) body();
    return 0;
  };
  Outcome o = runRequest(env);
  testMain = nullptr;
  if (started) *started = result;
  size_t at = o.out.rfind("Set-Cookie: ");
  if (at == std::string::npos) return "";
  return o.out.substr(at + 12, o.out.find('\n', at) - at - 12);
}

// The identifier in a Set-Cookie value "session=ID; ...".
std::string idOf(const std::string &setCookie) {
  size_t eq = setCookie.find('='), end = setCookie.find(';');
  return setCookie.substr(eq + 1, end - eq - 1);
}

// Starts a session holding name=value; gives its identifier.
std::string stored(const Store &store, const char *name, const char *value) {
  std::string id = idOf(request(store, "", [&] { cgiSessionSet(name, value); }));
  EXPECT_EQ(store.files().count(id), 1u);
  return id;
}

// What the session of id holds for name, read in a new request.
std::string valueIn(const Store &store, const std::string &id, const char *name) {
  std::string value = "(none)";
  request(store, "session=" + id, [&] {
    const char *v = cgiSessionGet(name);
    if (v) value = v;
  });
  return value;
}

long long fakeNow = 0;
long long fakeClock(void) {
  return fakeNow;
}

TEST(Session, StoresAndLoads) {
  Store store;
  std::string setCookie = request(store, "", [] { EXPECT_EQ(cgiSessionSet("user", "ann"), 0); });
  std::string id = idOf(setCookie);
  EXPECT_EQ(setCookie, "session=" + id + "; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(id.size(), 32u);
  struct stat st;
  ASSERT_EQ(stat((store.path + "/" + id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // A loaded session sends no cookie; its lock is gone when the request ends.
  EXPECT_EQ(request(store, "other=1; session=" + id,
                    [] {
                      EXPECT_STREQ(cgiSessionGet("user"), "ann");
                      EXPECT_EQ(cgiSessionGet("nobody"), nullptr);
                      EXPECT_EQ(cgiSessionStart(nullptr), cgiSessionAlreadyStarted);
                    }),
            "");
  int fd = open((store.path + "/" + id).c_str(), O_RDONLY);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  // Nothing of it in the next request of the process (as under FastCGI).
  request(store, "", [] { EXPECT_EQ(cgiSessionGet("user"), nullptr); });
  EXPECT_EQ(cgiSessionGet("user"), nullptr);
  EXPECT_EQ(cgiSessionSet("user", "x"), cgiSessionNotStarted);
  // The cookie must come before the header block ends.
  request(store, "session=" + id, [] {
    cgiHeaderEnd();
    EXPECT_EQ(cgiSessionRenew(), cgiSessionCookieNotWritten);
    EXPECT_STREQ(cgiSessionGet("user"), "ann");
  });
  testMain = [] {
    cgiHeaderEnd();
    return static_cast<int>(cgiSessionStart(nullptr));
  };
  EXPECT_EQ(runRequest({{"REQUEST_METHOD", "GET"}, {"TMPDIR", store.path}}).status,
            cgiSessionCookieNotWritten);
  testMain = nullptr;
  EXPECT_EQ(valueIn(store, id, "user"), "ann");
  // An empty session is never stored.
  size_t before = store.files().size();
  request(store, "", [] {
    cgiSessionSet("a", "1");
    cgiSessionRemove("a");
  });
  EXPECT_EQ(store.files().size(), before);
}

TEST(Session, HttpsCookie) {
  Store store;
  for (const Env &env : {Env{{"HTTPS", "on"}}, Env{{"REQUEST_SCHEME", "https"}}}) {
    std::string setCookie = request(
        store, "", [] { cgiSessionSet("a", "1"); }, nullptr, env);
    std::string id = idOf(setCookie);
    EXPECT_EQ(setCookie, "__Host-session=" + id + "; Path=/; Secure; HttpOnly; SameSite=Lax");
    std::string value;
    EXPECT_EQ(request(
                  store, "__Host-session=" + id,
                  [&] { value = cgiSessionGet("a") ? cgiSessionGet("a") : ""; }, nullptr, env),
              "");
    EXPECT_EQ(value, "1");
  }
}

TEST(Session, ClientIdentifiersNeverAdopted) {
  Store store;
  std::string known = stored(store, "k", "v");
  std::string upper = known;
  for (char &c : upper) c = static_cast<char>(toupper(c));
  const std::string sent[] = {
      "0123456789abcdef0123456789abcdef",  // well formed, never issued: fixation
      "../../../../etc/passwd",
      "..%2f..%2fetc%2fpasswd",
      "./" + known.substr(2),
      known.substr(0, 31),
      known + "0",
      known + "/",
      std::string(5000, 'a'),
      upper,
      "0123456789abcdef0123456789abcdeg",
      "\"" + known.substr(1, 30) + "\"",
      "",
  };
  for (const std::string &id : sent) {
    SCOPED_TRACE(id.substr(0, 40));
    std::string setCookie = request(store, "session=" + id, [] { cgiSessionSet("n", "1"); });
    std::string issued = idOf(setCookie);
    EXPECT_NE(issued, id);
    EXPECT_EQ(issued.size(), 32u);
    EXPECT_EQ(store.files().count(id), 0u);
    EXPECT_EQ(store.files().count(issued), 1u);
  }
  // A NUL in a FastCGI parameter ends the text: the short rest is no id.
  std::string cookie = "HTTP_COOKIE=session=" + known.substr(0, 16) + '\0' + known.substr(16);
  char method[] = "REQUEST_METHOD=GET";
  char *params[] = {method, cookie.data(), nullptr};
  cgiRequestParams = params;
  std::string issued = idOf(request(store, "", nullptr));
  cgiRequestParams = nullptr;
  EXPECT_NE(issued, known);
  EXPECT_EQ(valueIn(store, known, "k"), "v");
}

TEST(Session, Expiry) {
  Store store;
  fakeNow = time(nullptr);
  cgiSessionClock = fakeClock;
  std::string id = stored(store, "k", "v");
  // Used every 1000 s: alive until 8 hours after the start.
  for (int i = 1; i <= 28; i++) {
    fakeNow += 1000;
    ASSERT_EQ(valueIn(store, id, "k"), "v") << i;
  }
  fakeNow += 1000;
  EXPECT_EQ(valueIn(store, id, "k"), "(none)");
  EXPECT_EQ(store.files().count(id), 0u);
  // Unused for 30 minutes.
  id = stored(store, "k", "v");
  fakeNow += 1799;
  EXPECT_EQ(valueIn(store, id, "k"), "v");
  fakeNow += 1800;
  EXPECT_EQ(valueIn(store, id, "k"), "(none)");
  // Expired files are swept by later starts.
  std::string old = stored(store, "k", "v");
  fakeNow += 3600;
  for (int i = 0; i < 200 && store.files().count(old); i++) request(store, "", nullptr);
  EXPECT_EQ(store.files().count(old), 0u);
  cgiSessionClock = [] { return static_cast<long long>(time(nullptr)); };
}

TEST(Session, RenewAndDestroy) {
  Store store;
  std::string id = stored(store, "k", "v");
  std::string renewed;
  renewed = idOf(request(store, "session=" + id, [] {
    EXPECT_EQ(cgiSessionRenew(), cgiSessionOk);
    EXPECT_EQ(cgiSessionSet("user", "ann"), cgiSessionOk);
  }));
  EXPECT_NE(renewed, id);
  EXPECT_EQ(valueIn(store, id, "k"), "(none)");
  EXPECT_EQ(valueIn(store, renewed, "k"), "v");
  EXPECT_EQ(valueIn(store, renewed, "user"), "ann");
  std::string deleted = request(store, "session=" + renewed, [] {
    EXPECT_EQ(cgiSessionDestroy(), cgiSessionOk);
    EXPECT_EQ(cgiSessionGet("k"), nullptr);
    EXPECT_EQ(cgiSessionSet("k", "w"), cgiSessionNotStarted);
  });
  EXPECT_EQ(deleted, "session=; Max-Age=0; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(store.files().count(renewed), 0u);
}

TEST(Session, CorruptFilesAndLimits) {
  Store store;
  std::string id = stored(store, "k", "v");
  FILE *f = fopen((store.path + "/" + id).c_str(), "ab");
  fputc('x', f);
  fclose(f);
  EXPECT_EQ(valueIn(store, id, "k"), "(none)");
  request(store, "", [] {
    std::string big(65537, 'b');
    EXPECT_EQ(cgiSessionSet("a", big.c_str()), cgiSessionTooLarge);
    EXPECT_EQ(cgiSessionSet(std::string(257, 'n').c_str(), "v"), cgiSessionTooLarge);
    EXPECT_EQ(cgiSessionSet("", "v"), cgiSessionBadName);
    EXPECT_EQ(cgiSessionSet("a", nullptr), cgiSessionBadName);
    for (int i = 0; i < 15; i++)
      EXPECT_EQ(cgiSessionSet(std::to_string(i).c_str(), big.c_str() + 1), cgiSessionOk);
    EXPECT_EQ(cgiSessionSet("16", big.c_str() + 1), cgiSessionTooLarge);
    for (int i = 15; i < 256; i++) EXPECT_EQ(cgiSessionSet(std::to_string(i).c_str(), ""), 0);
    EXPECT_EQ(cgiSessionSet("x", ""), cgiSessionTooLarge);
    EXPECT_EQ(cgiSessionSave(), cgiSessionOk);
  });
}

// Runs fn in a child process; gives its exit status.
int inChild(std::function<int()> fn) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(Session, ConcurrentRequestsLoseNoUpdate) {
  Store store;
  std::string id = stored(store, "count", "0");
  auto rounds = [&] {
    for (int i = 0; i < 100; i++)
      request(store, "session=" + id, [] {
        const char *count = cgiSessionGet("count");
        int n = count ? atoi(count) : -1000;
        cgiSessionSet("count", std::to_string(n + 1).c_str());
      });
    return 0;
  };
  fflush(nullptr);
  pid_t a = fork();
  if (a == 0) _exit(rounds());
  rounds();
  int status;
  waitpid(a, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(valueIn(store, id, "count"), "200");
}

// The result of saving a change to the session id, in a child process that
// first calls limit, and whether the old data is intact once restore has
// run.
void expectFailedSave(const Store &store, const std::string &id, std::function<void()> limit,
                      std::function<void()> restore = nullptr) {
  int saved = inChild([&] {
    limit();
    cgiSessionResult result = cgiSessionOk;
    request(store, "session=" + id, [&] {
      cgiSessionSet("k", std::string(4096, 'w').c_str());
      result = cgiSessionSave();
    });
    return static_cast<int>(result);
  });
  EXPECT_EQ(saved, cgiSessionFileError);
  if (restore) restore();
  EXPECT_EQ(valueIn(store, id, "k"), "v");
  EXPECT_EQ(store.files().size(), 1u);  // no temporary file left
}

TEST(Session, FullOrReadOnlyStoreKeepsTheOldState) {
  Store store;
  std::string id = stored(store, "k", "v");
  expectFailedSave(store, id, [] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &small);
  });
  // Read-only: the store's owner loses write permission (root passes every
  // permission check, so a root run becomes another user for this).
  uid_t user = geteuid() == 0 ? 65534 : geteuid();
  if (user != geteuid()) {
    ASSERT_EQ(chown(store.path.c_str(), user, user), 0);
    ASSERT_EQ(chown((store.path + "/" + id).c_str(), user, user), 0);
  }
  expectFailedSave(
      store, id,
      [&] {
        if (user != geteuid() && (setgid(user) != 0 || setuid(user) != 0)) _exit(99);
        chmod(store.path.c_str(), 0500);
      },
      [&] {
        EXPECT_EQ(chown(store.path.c_str(), geteuid(), getegid()), 0);
        chmod(store.path.c_str(), 0700);
      });
}

TEST(Session, UnsafeStoresRefused) {
  Store store;
  std::string link = store.path + "-link";
  ASSERT_EQ(symlink(store.path.c_str(), link.c_str()), 0);
  std::string file = store.path + "/file";
  fclose(fopen(file.c_str(), "w"));
  struct {
    std::string path;
    mode_t mode;
  } cases[] = {{link, 0700},
               {store.path, 0777},
               {store.path, 0720},
               {store.path, 0702},
               {store.path + "/missing", 0700},
               {file, 0700}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.mode));
    chmod(store.path.c_str(), c.mode);
    cgiSessionResult result = cgiSessionOk;
    testMain = [&] {
      cgiSessionOptions options = {};
      options.directory = c.path.c_str();
      result = cgiSessionStart(&options);
      EXPECT_EQ(cgiSessionGet("a"), nullptr);
      return 0;
    };
    Outcome o = runRequest({{"REQUEST_METHOD", "GET"}});
    EXPECT_EQ(result, cgiSessionBadDirectory);
    EXPECT_EQ(o.out, "");
  }
  chmod(store.path.c_str(), 0700);
  unlink(link.c_str());
  // The default store: made private in TMPDIR.
  Env env = {{"REQUEST_METHOD", "GET"}, {"TMPDIR", store.path}};
  testMain = [] { return cgiSessionStart(nullptr); };
  EXPECT_EQ(runRequest(env).status, cgiSessionOk);
  struct stat st;
  std::string made = store.path + "/cgi-sessions-" + std::to_string(geteuid());
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  testMain = nullptr;
}

}  // namespace
