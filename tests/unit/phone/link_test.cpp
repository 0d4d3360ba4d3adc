// The phone link's store, PIN pairing with its lock-out, approval of a second phone, the
// address cache and the start and stop of the server, all on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <semaphore>
#include <sys/stat.h>
#include <thread>

#include "fixtures.hpp"
#include "nimbal_common/phone/detail.hpp"
#include "nimbal_common/phone/labels.hpp"

using namespace phone_test;
namespace phone = nimbal_common::phone;

namespace {

// A lock-out also has the outcome "wrong", so the tests compare this text to tell a plain wrong
// PIN from a lock-out message.
const std::string WRONG = "PIN salah. Lihat PIN di layar komputer.";

// Binary mode keeps the comparison byte for byte. A file that cannot be opened reads as an empty
// string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // a link reads it.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Stops the first thread that reaches here() until the test calls go(); later ones pass.
struct Hold {
  // Both start at 0, so each acquire blocks until its release. A release that comes first is
  // remembered, so the order in which the two threads arrive does not matter.
  std::counting_semaphore<1> entered{0}, released{0};
  std::atomic<bool> armed{true};
  void here() {
    // The exchange lets exactly one caller see true, even when threads race. Later port probes and
    // later starts of the same link therefore pass without another go().
    if (!armed.exchange(false)) return;
    entered.release();
    released.acquire();
  }
  void wait() { entered.acquire(); }
  void go() { released.release(); }
};

// Announcers that always succeed, counted; each announcement passes the hold first.
struct Announcers {
  Hold* hold = nullptr;
  // Atomic because a start may run on its own thread while the test reads the counts.
  std::atomic<int> made{0}, withdrawn{0};
  struct One : phone::Announcer {
    // A reference back to the shared counters, so the Announcers object must outlive the
    // announcers it made.
    Announcers& all;
    explicit One(Announcers& a) : all(a) {}
    bool announce(const phone::Service&) override {
      if (all.hold) all.hold->here();
      return true;
    }
    void withdraw() override { ++all.withdrawn; }
  };
  phone::AnnouncerFactory factory() {
    // The lambda keeps `this`, so the Announcers object must not be moved or destroyed while a
    // link can still call the factory.
    return [this](const std::vector<std::string>&) -> std::unique_ptr<phone::Announcer> {
      ++made;
      return std::make_unique<One>(*this);
    };
  }
};

// A link whose first start is held while it probes the ports (`in_probe`) or while the
// announcement probes the network.
struct Holding {
  // Members are destroyed in reverse order, so the link goes first, while the world, hold and
  // announcers its seams refer to still exist, and the folder goes last.
  TempDir dir;
  World w;
  Hold hold;
  Announcers ann;
  std::unique_ptr<PhoneLink> link;
  explicit Holding(bool in_probe) {
    Seams seams = w.seams();
    // Returning false means that nothing answers on the port, so once released the start goes on
    // to bind it.
    if (in_probe) seams.port_answers = [this](int) { hold.here(); return false; };
    else ann.hold = &hold;
    seams.announcer = ann.factory();
    link = std::make_unique<PhoneLink>("nimbalVector", dir.path / "p", 8770, seams);
  }
};

// A link that has been started once, so that it has a PIN.
struct Started {
  TempDir dir;
  World world;
  std::unique_ptr<PhoneLink> link;
  explicit Started(const std::string& product = "nimbalVector") {
    // The "app" folder does not exist yet, which leaves its creation and its mode to the link.
    link = std::make_unique<PhoneLink>(product, dir.path / "app" / "phone.json", 8770,
                                       world.seams());
    // EXPECT rather than ASSERT, because ASSERT returns from the function and GoogleTest does not
    // allow that in a constructor.
    EXPECT_TRUE(link->start(world.factory()));
  }
  // Returns a six-digit entry that is sure to differ from the current PIN. Call it again after a
  // pairing or a start, since a renewed PIN could equal the old result.
  std::string other_pin() const {
    std::string p = link->pin();
    return p == "000000" ? "000001" : "000000";
  }
};

}  // namespace

TEST(PhoneStore, WritesExactOwnerOnlyBytesAndReadsThemBack) {
  Started s;
  auto [kind, secret] = s.link->try_pin(s.link->pin(), phone::device_label("Android Chrome/1"));
  ASSERT_EQ(kind, PinOutcome::paired);
  std::filesystem::path file = s.dir.path / "app" / "phone.json";
  // The store holds whole seconds, so the fake clock's fraction is cut off in the same way here.
  long since = static_cast<long>(s.world.now);
  EXPECT_EQ(read_file(file), "{\n \"device\": {\n  \"hash\": \"" + phone::_hash(secret) +
                                 "\",\n  \"label\": \"Android \\u00b7 Chrome\",\n  \"since\": " +
                                 std::to_string(since) + "\n }\n}");
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second link on the same path has nothing but the file to go by, so recognising the secret
  // below shows that the stored digest is enough.
  PhoneLink again("nimbalVector", file, 8770, s.world.seams());
  ASSERT_TRUE(again.device());
  EXPECT_EQ(again.device()->at("label"), "Android \xC2\xB7 Chrome");
  EXPECT_TRUE(again.known(secret));

  again.forget();
  // Forgetting rewrites the store with a null device instead of deleting the file.
  EXPECT_EQ(read_file(file), "{\n \"device\": null\n}");
  EXPECT_FALSE(PhoneLink("nimbalVector", file, 8770, s.world.seams()).device());
}

TEST(PhoneStore, AnythingMalformedIsUnpaired) {
  const std::string good = R"({"device": {"hash": "ab", "label": "x", "since": 1}})";
  struct Case { const char* what; std::string bytes; bool paired; };
  // What makes a store paired is a device object with a text hash; label and since may be absent,
  // as the second row shows. The two deep rows check that nesting is limited: 300000 brackets must
  // not exhaust the stack, and 100 levels beside a good hash still make the whole store unpaired.
  const Case cases[] = {
      {"a good store", good, true},
      {"extra members are ignored", R"({"other": 1, "device": {"hash": "ab"}})", true},
      {"byte-order mark", "\xEF\xBB\xBF" + good, false},
      {"numeric hash", R"({"device": {"hash": 12}})", false},
      {"no hash", R"({"device": {"label": "x"}})", false},
      {"device null", R"({"device": null})", false},
      {"device text", R"({"device": "ab"})", false},
      {"top level array", "[1, 2]", false},
      {"top level number", "3", false},
      {"not JSON", "{\"device\": ", false},
      {"not UTF-8", "{\"device\": {\"hash\": \"\xFF\"}}", false},
      {"empty", "", false},
      {"nested too deep", std::string(300000, '[') + std::string(300000, ']'), false},
      {"device nested too deep",
       R"({"device": {"hash": "ab", "x": )" + std::string(100, '[') + std::string(100, ']') + "}}",
       false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir.path / "phone.json", c.bytes);
    World w;
    PhoneLink link("nimbalVector", dir.path / "phone.json", 8770, w.seams());
    EXPECT_EQ(static_cast<bool>(link.device()), c.paired) << c.what;
  }
  World w;
  EXPECT_FALSE(PhoneLink("nimbalVector", dir.path / "missing.json", 8770, w.seams()).device());
  // A folder at the store's path can exist and still not be read as a file, so it too must count
  // as unpaired.
  std::filesystem::create_directory(dir.path / "folder.json");
  EXPECT_FALSE(PhoneLink("nimbalVector", dir.path / "folder.json", 8770, w.seams()).device());
}

TEST(PhoneStore, UnwritableStoreKeepsThePairingInMemory) {
  TempDir dir;
  // Using a file as the parent makes the write fail even for root, which permission bits would
  // not.
  write_file(dir.path / "file", "x");  // a file where the store's folder should be
  World w;
  PhoneLink link("nimbalVector", dir.path / "file" / "phone.json", 8770, w.seams());
  ASSERT_TRUE(link.start(w.factory()));
  auto [kind, secret] = link.try_pin(link.pin(), "L");
  EXPECT_EQ(kind, PinOutcome::paired);
  EXPECT_TRUE(link.known(secret));
}

TEST(PhoneLink, CookieNameKeepsLettersAndDigitsInLowerCase) {
  World w;
  TempDir dir;
  EXPECT_EQ(PhoneLink("nimbalVector", dir.path / "p", 1, w.seams()).cookie,
            "nimbal_hp_nimbalvector");
  // The space, the dot and the exclamation mark are dropped and the rest is lowered, so "My App
  // 2.0!" becomes "myapp20".
  EXPECT_EQ(PhoneLink("My App 2.0!", dir.path / "p", 1, w.seams()).cookie, "nimbal_hp_myapp20");
}

TEST(PinEntry, LockOutAfterFiveWrongAndLongerEachTimeInARow) {
  Started s;
  PhoneLink& link = *s.link;
  const std::string right = link.pin(), bad = s.other_pin();
  // The fifth wrong entry still gets the plain text; the lock-out it causes shows from the next
  // attempt.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(link.try_pin(bad, "L").text, WRONG) << i;
  // The fake clock stands still during the loop, so the lock-out ends exactly 60 seconds from
  // here.
  double end = s.world.now + 60;
  // The wait is rounded up: 59.5 seconds left reads as 60, and the 0.25 left further down reads as
  // 1. Even the right PIN is refused meanwhile.
  s.world.now += 0.5;
  EXPECT_EQ(link.try_pin(right, "L"),
            (phone::PinResult{PinOutcome::wrong, "Terlalu banyak salah. Tunggu 60 detik."}));
  s.world.now = end - 0.25;
  EXPECT_EQ(link.try_pin(right, "L").text, "Terlalu banyak salah. Tunggu 1 detik.");
  // Open at exactly the end; attempts during the lock-out were not counted.
  s.world.now = end;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(link.try_pin(bad, "L").text, WRONG);
  EXPECT_EQ(link.try_pin(bad, "L").text, WRONG);
  s.world.now += 0.5;
  EXPECT_EQ(link.try_pin(right, "L").text, "Terlalu banyak salah. Tunggu 120 detik.");
  // The doubling stops at an hour.
  for (int round = 0; round < 8; ++round) {
    // 4000 seconds outlast the longest lock-out, so each round's five entries are counted. After
    // 60 and 120 the rounds give 240, 480, 960 and 1920; the fifth would be 3840 and is capped at
    // 3600.
    s.world.now += 4000;
    for (int i = 0; i < 5; ++i) link.try_pin(bad, "L");
  }
  s.world.now += 0.5;
  EXPECT_EQ(link.try_pin(right, "L").text, "Terlalu banyak salah. Tunggu 3600 detik.");
  // A right PIN ends the streak: the next lock-out is a minute again.
  s.world.now += 3600;
  // White space around the entry is ignored. Pairing also renews the PIN, so it is read again
  // below before a wrong one is chosen.
  EXPECT_EQ(link.try_pin(" \n" + right + "\t", "L").outcome, PinOutcome::paired);
  std::string next = link.pin();
  std::string other = next == "000000" ? "000001" : "000000";
  for (int i = 0; i < 5; ++i) link.try_pin(other, "L");
  s.world.now += 0.5;
  EXPECT_EQ(link.try_pin(next, "L").text, "Terlalu banyak salah. Tunggu 60 detik.");
}

TEST(PinEntry, BadEntriesAreWrongAndCounted) {
  // Each kind of bad entry, typed five times, locks PIN entry like any wrong PIN.
  const std::vector<std::string> kinds = {"", "   ", "+7", "abcdef", "-5", "-arabic"};
  for (const std::string& kind : kinds) {
    // A new link for each kind keeps the streaks apart, so the five entries of one kind must cause
    // the lock-out by themselves.
    Started s;
    const std::string right = s.link->pin();
    // Three kinds are built from the real PIN: one digit too many, one too few, and five right
    // digits followed by a non-ASCII digit. They catch a comparison by prefix, or one that accepts
    // any Unicode digit.
    std::string entry = kind == "+7"       ? right + "7"
                        : kind == "-5"     ? right.substr(0, 5)
                        : kind == "-arabic" ? right.substr(0, 5) + "\xD9\xA3"  // U+0663
                                           : kind;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.link->try_pin(entry, "L").text, WRONG) << kind;
    s.world.now += 0.5;
    EXPECT_EQ(s.link->try_pin(right, "L").text, "Terlalu banyak salah. Tunggu 60 detik.")
        << kind;
  }
}

TEST(PinEntry, NoPinBeforeTheFirstStart) {
  TempDir dir;
  World w;
  PhoneLink link("nimbalVector", dir.path / "phone.json", 8770, w.seams());
  EXPECT_EQ(link.pin(), "");
  // Until a start has drawn a PIN, no entry may match, neither a blank one nor six zeros.
  EXPECT_EQ(link.try_pin("", "L").text, WRONG);
  EXPECT_EQ(link.try_pin("000000", "L").text, WRONG);
}

TEST(Pairing, SecondPhoneWaitsUntilTheComputerAnswers) {
  Started s;
  PhoneLink& link = *s.link;
  auto [ka, a] = link.try_pin(link.pin(), "A");
  ASSERT_EQ(ka, PinOutcome::paired);
  // 43 characters is what 32 bytes take in unpadded URL-safe base64: 256 bits at 6 per character,
  // rounded up.
  EXPECT_EQ(a.size(), 43u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  std::string pin_after_a = link.pin();
  // With a phone already paired, the right PIN only opens a request. The secret is handed out at
  // once but counts as waiting, not known, until the computer answers.
  auto [kb, b] = link.try_pin(pin_after_a, "B");
  EXPECT_EQ(kb, PinOutcome::asking);
  EXPECT_TRUE(link.known(a));
  EXPECT_FALSE(link.known(b));
  EXPECT_TRUE(link.waiting(b));
  EXPECT_FALSE(link.waiting(a));
  EXPECT_EQ(link.pin(), pin_after_a);  // a request renews nothing

  s.world.now += 120.0;  // still answerable at exactly 120 s
  double approved = s.world.now;
  EXPECT_TRUE(link.answer(true));
  // Approval replaces the paired phone, so the first secret stops working at the same moment the
  // second starts.
  EXPECT_FALSE(link.known(a));
  EXPECT_TRUE(link.known(b));
  EXPECT_FALSE(link.waiting(b));
  EXPECT_EQ(link.pin().size(), 6u);  // renewed (a new draw; it may repeat by chance)
  // The time stored is that of the approval, not of the request made 120 seconds earlier.
  EXPECT_EQ(link.device()->at("since"), static_cast<int64_t>(approved));
  EXPECT_EQ(link.device()->at("label"), "B");
  // Reading the store with another link shows that the approval was saved, not just held in
  // memory.
  PhoneLink reread("nimbalVector", link.store, 8770, s.world.seams());
  EXPECT_TRUE(reread.known(b));
}

TEST(Pairing, RequestsLapseReplaceAndSurviveForget) {
  Started s;
  PhoneLink& link = *s.link;
  auto [ka, a] = link.try_pin(link.pin(), "A");
  // For a pairing or a request, `text` carries the new secret; for a wrong entry it carries the
  // message.
  auto b = link.try_pin(link.pin(), "B").text;
  auto c = link.try_pin(link.pin(), "C").text;
  EXPECT_FALSE(link.waiting(b));  // the newer request replaced it
  EXPECT_TRUE(link.waiting(c));
  EXPECT_EQ(link.brief().dump(), R"({"on":true,"device":"A","pending":"C"})");

  std::string pin = link.pin();
  // Half a second past the 120 second limit.
  s.world.now += 120.5;  // lapsed: answer finds nothing and changes nothing
  EXPECT_FALSE(link.answer(true));
  EXPECT_TRUE(link.known(a));
  EXPECT_EQ(link.pin(), pin);
  EXPECT_EQ(link.brief()["pending"], "");

  // The PIN saved before the lapse still works, because neither a request nor its lapse renews it.
  auto d = link.try_pin(pin, "D").text;
  // Forgetting removes the paired phone but leaves a waiting request answerable.
  link.forget();
  EXPECT_FALSE(link.known(a));
  EXPECT_TRUE(link.waiting(d));
  EXPECT_EQ(link.brief().dump(), R"({"on":true,"device":"","pending":"D"})");
  // A right PIN now pairs directly and keeps the request.
  auto [ke, e] = link.try_pin(link.pin(), "E");
  EXPECT_EQ(ke, PinOutcome::paired);
  EXPECT_TRUE(link.waiting(d));
  // The return value tells whether there was a request to answer, not whether it was approved.
  // Refusing drops D and leaves E paired, and a second answer finds nothing.
  EXPECT_TRUE(link.answer(false));
  EXPECT_FALSE(link.waiting(d));
  EXPECT_TRUE(link.known(e));
  EXPECT_FALSE(link.answer(false));
}

TEST(Pairing, EmptySecretIsNeverRecognised) {
  Started s;
  PhoneLink& link = *s.link;
  link.try_pin(link.pin(), "A");
  // With one phone paired and one waiting, both checks below have a stored secret to compare
  // against.
  link.try_pin(link.pin(), "B");
  EXPECT_FALSE(link.known(""));
  EXPECT_FALSE(link.waiting(""));
}

TEST(Addresses, CachedForTenSecondsUnlessForced) {
  TempDir dir;
  World w;
  PhoneLink link("nimbalVector", dir.path / "p", 8770, w.seams());
  EXPECT_EQ(link.addresses(), std::vector<std::string>{"10.77.0.1"});
  w.lan = {"10.77.0.9"};
  w.now += 10.0;  // exactly REFRESH: still the cached list
  EXPECT_EQ(link.addresses(), std::vector<std::string>{"10.77.0.1"});
  EXPECT_EQ(w.lan_reads, 1);
  EXPECT_EQ(link.addresses(true), std::vector<std::string>{"10.77.0.9"});
  w.lan = {};
  // The forced read restarted the ten seconds, so 10.5 more makes the list stale. An empty result
  // replaces the old list instead of being taken as a failed read.
  w.now += 10.5;
  EXPECT_EQ(link.addresses(), std::vector<std::string>{});
  // The three reads are the first call, the forced one and the stale one.
  EXPECT_EQ(w.lan_reads, 3);
}

TEST(StartStop, PortSearchAndStateAcrossRuns) {
  struct Case {
    const char* what;
    // `answering` ports already have something that replies and must be skipped without a bind;
    // `unbindable` ports look free but fail when opened. Both move the search to the next port.
    std::set<int> answering, unbindable;
    int want;
  };
  std::set<int> all;
  // 8770 to 8789 are the twenty ports searched. When none can be used, the link asks for port 0
  // and the fake world supplies 40123.
  for (int p = 8770; p < 8790; ++p) all.insert(p);
  const Case cases[] = {
      {"first port free", {}, {}, 8770},
      {"something answers on 8770", {8770}, {}, 8771},
      {"8770 cannot be bound", {}, {8770}, 8771},
      {"all twenty held: the system's choice", all, {}, 40123},
  };
  for (const Case& c : cases) {
    TempDir dir;
    World w;
    w.answering = c.answering;
    w.unbindable = c.unbindable;
    PhoneLink link("nimbalVector", dir.path / "p", 8770, w.seams());
    ASSERT_TRUE(link.start(w.factory())) << c.what;
    EXPECT_EQ(link.port(), c.want) << c.what;
    EXPECT_TRUE(link.on());
    EXPECT_EQ(link.error(), "");
    for (int p : w.opened) EXPECT_EQ(c.answering.count(p), 0u) << c.what;  // never bound
  }

  Started s;
  std::string pin = s.link->pin();
  EXPECT_EQ(pin.size(), 6u);
  EXPECT_TRUE(s.link->start(s.world.factory()));  // already on: nothing changes
  EXPECT_EQ(s.link->pin(), pin);
  s.link->try_pin(pin, "A");
  // A is paired, so B becomes a waiting request, which gives the stop something to drop.
  s.link->try_pin(s.link->pin(), "B");
  s.link->stop();
  EXPECT_FALSE(s.link->on());
  EXPECT_EQ(s.link->port(), 0);
  EXPECT_FALSE(s.link->pending());
  s.link->stop();  // off: allowed
  // A wrong-PIN streak does not outlive a restart.
  std::string bad = s.other_pin();
  for (int i = 0; i < 4; ++i) s.link->try_pin(bad, "L");
  EXPECT_TRUE(s.link->start(s.world.factory()));
  // Four wrong entries before the start and four after it would pass the limit of five if they
  // were added up. The wrong PIN is worked out again because the start may have drawn a new one.
  for (int i = 0; i < 4; ++i) s.link->try_pin(s.link->pin() == "000000" ? "000001" : "000000", "L");
  // The first phone is still paired, so the right PIN leads to a request here; the test therefore
  // rules out "wrong" instead of expecting "paired".
  EXPECT_NE(s.link->try_pin(s.link->pin(), "C").outcome, PinOutcome::wrong);
}

TEST(StartStop, FailuresLeaveTheLinkOff) {
  TempDir dir;
  World w;
  w.lan = {};
  PhoneLink link("nimbalVector", dir.path / "p", 8770, w.seams());
  EXPECT_FALSE(link.start(w.factory()));
  EXPECT_EQ(link.error(), "Komputer ini tidak tersambung ke WiFi atau jaringan lokal.");
  EXPECT_TRUE(w.opened.empty());  // no bind
  EXPECT_FALSE(link.on());
  EXPECT_EQ(link.pin(), "");

  w.lan = {"10.77.0.1"};
  for (int p = 8770; p < 8790; ++p) w.unbindable.insert(p);
  // Port 0 fails as well, so the last resort is closed too. That gives the 21 attempts counted
  // below: twenty ports and port 0.
  w.unbindable.insert(0);
  EXPECT_FALSE(link.start(w.factory()));
  EXPECT_EQ(link.error(), "Tidak ada port yang bisa dipakai.");
  EXPECT_EQ(w.opened.size(), 21u);
  w.unbindable.clear();
  // The same link can be started after two failures, and success clears the earlier error.
  EXPECT_TRUE(link.start(w.factory()));
  EXPECT_EQ(link.error(), "");
}

TEST(StartStop, TheLinkAnswersWhileAStartBindsAndAnnounces) {
  const char* const OFF = R"({"on":false,"device":"","pending":""})";
  struct Case {
    const char* what;
    bool in_probe;  // held while the ports are probed, else while the announcement probes
  };
  for (const Case& c : {Case{"probing ports", true}, Case{"announcing", false}}) {
    Holding h(c.in_probe);
    World& w = h.w;
    PhoneLink& link = *h.link;
    // Plain bools are enough, since they are read after the joins, which order the threads' writes
    // before the reads.
    bool first = false, second = false;
    std::thread a([&] { first = link.start(w.factory()); });
    // Returns once the start has reached the hold, so the checks below run in the middle of it and
    // not before it.
    h.hold.wait();
    // Every reader answers, and the link reads as off until the start has published.
    EXPECT_EQ(link.brief().dump(), OFF) << c.what;
    EXPECT_EQ(link.status()["on"], false) << c.what;
    EXPECT_EQ(link.try_pin("000000", "L").outcome, PinOutcome::wrong) << c.what;
    // In the announcing case a server is already bound by now, but its port stays hidden until the
    // start is complete.
    EXPECT_EQ(link.port(), 0) << c.what;
    std::thread b([&] { second = link.start(w.factory()); });  // waits for the first
    h.hold.go();
    a.join();
    b.join();
    EXPECT_TRUE(first) << c.what;
    EXPECT_TRUE(second) << c.what;
    // Had the second start run its own search, another port would be listed here. It returns true
    // because it finds the link already on.
    EXPECT_EQ(w.opened, std::vector<int>{8770}) << c.what;  // one server for both
    EXPECT_EQ(w.served, 1) << c.what;
    EXPECT_EQ(h.ann.made, 1) << c.what;
    EXPECT_TRUE(link.named()) << c.what;
    EXPECT_EQ(link.brief()["on"], true) << c.what;
    // The wrong entry made while starting does not count against the new run.
    for (int i = 0; i < 4; ++i) link.try_pin(link.pin() == "000000" ? "000001" : "000000", "L");
    EXPECT_EQ(link.try_pin(link.pin(), "A").outcome, PinOutcome::paired) << c.what;
  }
}

TEST(StartStop, AStopDuringAStartEndsWhatTheStartMade) {
  struct Case {
    const char* what;
    bool in_probe;
    int announced;  // announcers made: none once the stop came before the announcement
  };
  for (const Case& c : {Case{"probing ports", true, 0}, Case{"announcing", false, 1}}) {
    Holding h(c.in_probe);
    World& w = h.w;
    PhoneLink& link = *h.link;
    // Starts as true so that the false expected later has to come from start() itself.
    bool started = true;
    std::thread a([&] { started = link.start(w.factory()); });
    h.hold.wait();
    // If stop() waited for the start, the test would hang here, because go() comes after it.
    link.stop();  // returns at once; the start is still held
    h.hold.go();
    a.join();
    EXPECT_FALSE(started) << c.what;
    EXPECT_FALSE(link.on()) << c.what;
    EXPECT_EQ(link.port(), 0) << c.what;
    EXPECT_EQ(link.error(), "") << c.what;
    EXPECT_EQ(link.pin(), "") << c.what;
    // In the probing case too the port is bound after the stop, because the start notices the stop
    // later. That server is then shut once without having served.
    EXPECT_EQ(w.opened.size(), 1u) << c.what;
    EXPECT_EQ(w.served, 0) << c.what;
    EXPECT_EQ(w.shut, 1) << c.what;
    EXPECT_EQ(h.ann.made, c.announced) << c.what;
    // Equal counts mean that an announcer made before the stop was noticed is withdrawn exactly
    // once.
    EXPECT_EQ(h.ann.withdrawn, c.announced) << c.what;
    // A start after the stop runs as usual.
    EXPECT_TRUE(link.start(w.factory())) << c.what;
    EXPECT_TRUE(link.on()) << c.what;
    EXPECT_EQ(w.served, 1) << c.what;
  }
}
