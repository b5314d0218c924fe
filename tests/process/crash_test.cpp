// A server killed outright at any moment, while saves keep happening,
// always leaves a db.json that loads.
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "proc_util.h"
#include "store/db.h"

namespace vorda::proc {
namespace {

TEST_F(ProcessTest, KilledAtRandomMomentsTheStoreAlwaysLoads) {
  // A store of a few megabytes, so that a save takes long enough for kills
  // to land inside it.
  makeData();
  writeFile(data_ + "/cauhinh.json", "{\n \"mode\": \"server\",\n \"server\": \"\"\n}");
  {
    DB d;
    d.version = 1;
    auto& sessions = d.sessions.make();
    Time now = Time::now();
    for (int i = 0; i < 20000; ++i) sessions["earlier-session-" + std::to_string(i)] = Session{"nobody", now};
    writeFile(db(), json::encode(d), 0600);
  }
  const size_t initial = storedSessions(readFile(db()));
  size_t last = initial;

  auto s = startServing();
  std::atomic<int> port{s.port};
  std::atomic<bool> stop{false};
  std::atomic<int> logins{0};
  // Every login is a change that the saver writes 200 ms later.
  std::thread writer([&] {
    while (!stop) {
      if (loginAdmin(port) == 200)
        ++logins;
      else
        std::this_thread::sleep_for(5ms);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      t.join();
    }
  } join{stop, writer};

  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pause(0, 400);

  auto started = std::chrono::steady_clock::now();
  int kills = 0, leftTmp = 0;
  while (kills < 20 || (kills < 30 && std::chrono::steady_clock::now() - started < 30s)) {
    std::this_thread::sleep_for(Ms(pause(rng)));
    s.proc->kill();
    ++kills;
    SCOPED_TRACE("kill " + std::to_string(kills));

    std::string tmp = db() + ".tmp";
    if (exists(tmp)) {
      EXPECT_EQ(fileMode(tmp), 0600u);
      ++leftTmp;
    }
    size_t n = 0;
    ASSERT_NO_THROW(n = storedSessions(readFile(db())));
    // Sessions are only added: an older save never lands over a newer one.
    EXPECT_GE(n, last);
    last = n;

    // The same folder and, normally, the same port.
    auto again = spawn(stdFlags(port));
    bool serving = false;
    try {
      serving = waitServing(*again, port);
    } catch (const std::runtime_error&) {
      if (again->err().find("đang được dùng") == std::string::npos) throw;
    }
    if (serving) {
      s.proc = std::move(again);
    } else {
      ASSERT_FALSE(again->running()) << "not serving in time\n" << again->describe();
      s = startServing();
      port = s.port;
    }
  }
  stop = true;
  RecordProperty("killsLeavingTmpFile", leftTmp);
  EXPECT_GT(logins.load(), kills) << "too few changes were made to test anything";
  EXPECT_GT(last, initial) << "no login was ever saved";
}

}  // namespace
}  // namespace vorda::proc
