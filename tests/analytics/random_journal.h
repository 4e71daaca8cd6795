// A random journal that any route reads the same way whatever plan or scan
// order the database takes: amounts in quarters and risks in powers of two,
// so every sum and every R is exact, and no two trades share a date and a
// time, nor a creation time. Identifiers come from the seed, so the answers
// of one seed are the same on every run.
#pragma once

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/values.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {

struct JournalAccount {
  std::string id, name;
  double starting_balance;
  int sort_order;
};

struct JournalTrade {
  std::string id, date;
  std::optional<std::string> time;
  std::string instrument, model, direction, outcome, tags, created_at;
  double risk = 0, pnl = 0;
  std::int64_t contracts = 1;
  size_t account = 0;  // index into the accounts
  // The review: a playbook (index into the playbooks, or none) and the
  // seeded mistakes marked (their last digit, 1 to 5).
  std::optional<size_t> playbook;
  std::vector<int> mistakes;
};

// Ids of the mistake labels every new journal starts with.
inline std::string seeded_mistake(int n) { return "0c5d2a11-7e0b-4b6a-9a51-00000000000" + std::to_string(n); }

struct RandomJournal {
  std::vector<JournalAccount> accounts;
  std::vector<std::string> playbooks;  // ids; named "Playbook 0", ...
  std::vector<JournalTrade> trades;
};

inline std::string seeded_uuid(std::mt19937_64& rng) {
  char buf[40];
  std::uint64_t a = rng(), b = rng();
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16) & 0xffff, static_cast<unsigned>(a) & 0xfff,
                static_cast<unsigned>(b >> 48) & 0xfff, static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

// with_reviews: two playbooks, and reviews on about half of the trades.
inline RandomJournal make_random_journal(std::uint64_t seed, size_t n, bool with_reviews = false) {
  std::mt19937_64 rng(seed);
  auto pick = [&](size_t count) { return static_cast<size_t>(rng() % count); };
  RandomJournal j;
  j.accounts = {{seeded_uuid(rng), "Main Account", 50000, 0},
                {seeded_uuid(rng), "Évaluation", 25000, 1},
                {seeded_uuid(rng), "Funded", 100000, 2}};
  static const char* INSTRUMENTS[] = {"MNQ", "NQ", "mnq", "MNQZ4", "ES", "MES 12-24", "NQH25", "MNQX"};
  static const char* TIMES[] = {"09:30", "10:05", "11:45", "14:00", "9:15", "", "25:00", "23:59", "00:10"};
  static const char* TAGS[] = {"",          "News", "scalp, ORB",  " news , A+", "orb,Scalp",
                               "été, news", "Été",  "A+,orb,news", ",,",         "scalping"};
  static const char* OUTCOMES[] = {"", "win", "loss", "breakeven"};
  static const std::int64_t RISKS[] = {0, 64, 128, 256};
  if (with_reviews) j.playbooks = {seeded_uuid(rng), seeded_uuid(rng)};
  std::set<std::string> used;  // date + time
  for (size_t i = 0; i < n; ++i) {
    JournalTrade t;
    t.id = seeded_uuid(rng);
    std::string key;
    do {
      // A few dates the database cannot read; the rest over two years.
      if (pick(200) == 0) {
        t.date = "2024/0" + std::to_string(1 + pick(9)) + "/1" + std::to_string(pick(10));
      } else {
        int day = static_cast<int>(pick(730));
        std::chrono::sys_days d = std::chrono::sys_days{std::chrono::year{2023} / 1 / 1} + std::chrono::days{day};
        std::chrono::year_month_day ymd{d};
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        t.date = buf;
      }
      size_t ti = pick(std::size(TIMES) + 1);
      if (ti == std::size(TIMES)) {
        t.time = std::nullopt;
        key = t.date + "|null";
      } else {
        // Minutes vary so that dates rarely run out of distinct times.
        std::string time = TIMES[ti];
        if (time.size() == 5 && time != "25:00") time[4] = static_cast<char>('0' + pick(10));
        t.time = time;
        key = t.date + "|" + time;
      }
    } while (!used.insert(key).second);
    t.instrument = INSTRUMENTS[pick(std::size(INSTRUMENTS))];
    t.model = pick(2) ? "continuation" : "reversal";
    t.direction = pick(2) ? "long" : "short";
    t.outcome = OUTCOMES[pick(4)];
    t.tags = TAGS[pick(std::size(TAGS))];
    t.risk = static_cast<double>(RISKS[pick(4)]);
    t.pnl = (static_cast<double>(pick(8001)) - 3800.0) / 4.0;
    if (pick(15) == 0) t.pnl = 0;
    t.contracts = static_cast<std::int64_t>(1 + pick(4));
    char created[64];
    std::snprintf(created, sizeof created, "2024-01-01 %02zu:%02zu:%02zu", i / 3600 % 24, i / 60 % 60, i % 60);
    t.created_at = created;
    t.account = pick(10) < 6 ? 0 : 1 + pick(2);
    if (with_reviews && pick(2)) {
      if (pick(4)) t.playbook = pick(2);
      for (int m = 1; m <= 5; ++m)
        if (pick(4) == 0) t.mistakes.push_back(m);
    }
    j.trades.push_back(std::move(t));
  }
  return j;
}

// Puts the journal's accounts in place of the fresh program's own (the first
// one active) and stores the trades for which keep(trade) holds.
template <class Keep>
void store_journal(const TestApp& app, const RandomJournal& j, Keep keep) {
  SQLite::Database db = get_db(app.ctx().db_path);
  SQLite::Transaction tx(db);
  db.exec("DELETE FROM trades");
  db.exec("DELETE FROM accounts");
  SQLite::Statement acc(db,
                        "INSERT INTO accounts (id, name, starting_balance, sort_order, created_at) "
                        "VALUES (?, ?, ?, ?, '2024-01-01 00:00:00')");
  for (const auto& a : j.accounts) {
    acc.reset();
    acc.bind(1, a.id);
    acc.bind(2, a.name);
    acc.bind(3, a.starting_balance);
    acc.bind(4, a.sort_order);
    acc.exec();
  }
  SQLite::Statement ptr(db, "INSERT OR REPLACE INTO account_settings (key, value) VALUES ('active_account_id', ?)");
  ptr.bind(1, j.accounts[0].id);
  ptr.exec();
  SQLite::Statement ins(db,
                        "INSERT INTO trades (id, date, time, instrument, model_type, direction, risk_amount, pnl, "
                        "contracts, outcome, notes, tags, created_at, updated_at, account_id) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?)");
  db.exec("DELETE FROM playbooks");
  SQLite::Statement playbook(db, "INSERT INTO playbooks (id, name, sort_order) VALUES (?, ?, ?)");
  for (size_t i = 0; i < j.playbooks.size(); ++i) {
    playbook.reset();
    playbook.bind(1, j.playbooks[i]);
    playbook.bind(2, "Playbook " + std::to_string(i));
    playbook.bind(3, static_cast<int>(i));
    playbook.exec();
  }
  SQLite::Statement review(db, "INSERT INTO trade_reviews (trade_id, playbook_id) VALUES (?, ?)");
  SQLite::Statement mark(db, "INSERT INTO trade_review_mistakes (trade_id, mistake_id) VALUES (?, ?)");
  for (const auto& t : j.trades) {
    if (!keep(t)) continue;
    ins.reset();
    ins.bind(1, t.id);
    ins.bind(2, t.date);
    if (t.time)
      ins.bind(3, *t.time);
    else
      ins.bind(3);
    ins.bind(4, t.instrument);
    ins.bind(5, t.model);
    ins.bind(6, t.direction);
    ins.bind(7, t.risk);
    ins.bind(8, t.pnl);
    ins.bind(9, t.contracts);
    ins.bind(10, t.outcome);
    ins.bind(11, t.tags);
    ins.bind(12, t.created_at);
    ins.bind(13, t.created_at);
    ins.bind(14, j.accounts[t.account].id);
    ins.exec();
    if (!t.playbook && t.mistakes.empty()) continue;
    review.reset();
    review.bind(1, t.id);
    if (t.playbook)
      review.bind(2, j.playbooks[*t.playbook]);
    else
      review.bind(2);
    review.exec();
    for (int m : t.mistakes) {
      mark.reset();
      mark.bind(1, t.id);
      mark.bind(2, seeded_mistake(m));
      mark.exec();
    }
  }
  tx.commit();
}

}  // namespace kovra::test
