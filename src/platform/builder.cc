#include "platform/builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <tuple>

namespace kovra::platform {

namespace {

__int128 div_round(__int128 value, __int128 divisor) {
  __int128 half = divisor / 2;
  return value >= 0 ? (value + half) / divisor : -((-value + half) / divisor);
}

std::int64_t average(__int128 value, std::int64_t qty) {
  return qty > 0 ? static_cast<std::int64_t>(div_round(value, qty)) : 0;
}

double to_price(std::int64_t nano) { return static_cast<double>(nano) / NANO; }
double to_money(std::int64_t cents) { return static_cast<double>(cents) / 100; }

std::string price_text(std::int64_t nano) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.10g", to_price(nano));
  return buf;
}

std::string money_text(std::int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "", static_cast<long long>(std::abs(cents) / 100),
                static_cast<long long>(std::abs(cents) % 100));
  return buf;
}

// The share of a fill's fees that goes with part of its quantity; the last
// part takes what is left, so the parts always add up to the whole.
struct FeeShare {
  std::int64_t fee, qty;
  std::int64_t take(std::int64_t part) {
    std::int64_t share = part >= qty ? fee : static_cast<std::int64_t>(static_cast<__int128>(fee) * part / qty);
    fee -= share;
    qty -= part;
    return share;
  }
};

std::int64_t floor_seconds(std::int64_t ms) { return ms >= 0 ? ms / 1000 : (ms - 999) / 1000; }

// The seconds a fingerprint states of a time: its wall clock where the
// user chose the zone, else its instant.
std::int64_t stamp_seconds(std::int64_t utc_ms, std::int16_t wall) {
  return floor_seconds(wall == NO_WALL ? utc_ms : utc_ms + wall * 60'000LL);
}

std::string stamp_text(std::int64_t seconds, bool wall) { return (wall ? "w" : "") + std::to_string(seconds); }

}  // namespace

std::int64_t nano_to_cents(__int128 nano) {
  __int128 cents = div_round(nano, NANO / 100);
  if (cents > INT64_MAX / 2 || cents < -(INT64_MAX / 2)) return cents > 0 ? INT64_MAX / 2 : -(INT64_MAX / 2);
  return static_cast<std::int64_t>(cents);
}

std::int64_t gross_cents(__int128 points_nano, double point_value) {
  // The point value in millionths keeps every table value exact (0.1, 12.5,
  // 12,500,000); the product stays far inside 128 bits.
  __int128 per_point = static_cast<__int128>(std::llround(point_value * 1'000'000));
  // Beyond any real trade (a file of absurd prices and sizes): an amount the
  // product could not hold is given as the largest one.
  constexpr __int128 LIMIT = static_cast<__int128>(1) << 120;
  if (per_point != 0 && (points_nano > LIMIT / per_point || points_nano < -LIMIT / per_point)) {
    return points_nano > 0 ? INT64_MAX / 2 : -(INT64_MAX / 2);
  }
  __int128 cents = div_round(points_nano * per_point, static_cast<__int128>(NANO) * 10'000);
  if (cents > INT64_MAX / 2 || cents < -(INT64_MAX / 2)) return cents > 0 ? INT64_MAX / 2 : -(INT64_MAX / 2);
  return static_cast<std::int64_t>(cents);
}

std::string fingerprint(const std::string& format, const RoundTrip& trip, const std::string& entry_stamp,
                        const std::string& exit_stamp, std::int64_t entry_price, std::int64_t exit_price,
                        int occurrence) {
  std::string key = format + '\x1f' + trip.account + '\x1f' + trip.instrument + '\x1f' + trip.contract + '\x1f' +
                    trip.direction + '\x1f' + entry_stamp + '\x1f' + exit_stamp + '\x1f' +
                    std::to_string(std::llround(trip.contracts)) + '\x1f' + std::to_string(entry_price) + '\x1f' +
                    std::to_string(exit_price) + '\x1f' + std::to_string(occurrence);
  unsigned __int128 hash = (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13b;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= prime;
  }
  std::string hex(32, '0');
  for (int i = 31; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = "0123456789abcdef"[hash & 15];
  return hex;
}

Builder::Builder(std::string format, Clock& clock, const InstrumentLookup& instruments, const FeeLookup& fees,
                 ReadResult& out, bool buffered)
    : format_(std::move(format)),
      clock_(clock),
      instruments_(instruments),
      fees_(fees),
      out_(out),
      stand_in_{"", "", 0.01, 1.0, "USD"},
      buffered_(buffered) {}

int Builder::group(const std::string& account, const ContractName& contract) {
  std::string key = account + '\x1f' + contract.root + '\x1f' + std::to_string(contract.year * 100 + contract.month);
  if (auto it = group_index_.find(key); it != group_index_.end()) return it->second;
  Group g;
  g.account = account;
  g.root = contract.root;
  g.code = contract.code();
  g.instrument = instruments_ ? instruments_(g.root) : nullptr;
  if (!g.instrument) {
    // Platforms on CQG write its roots for some contracts ("ENQ" for NQ).
    std::string_view real = exchange_root(g.root);
    if (real != g.root && instruments_ && (g.instrument = instruments_(real))) g.root = std::string(real);
  }
  // Specifications a user could mistype into the table beyond any contract
  // count as unknown rather than overflow the money.
  if (!g.instrument || !(g.instrument->point_value > 0 && g.instrument->point_value < 1e9)) {
    unknown_.insert(g.root);
    g.known = false;
    g.instrument = &stand_in_;
  } else {
    if (fees_) {
      if (auto fee = fees_(g.account, g.root); fee && std::isfinite(*fee)) {
        g.fee_per_side = std::llround(std::min(std::fabs(*fee), MAX_FEE_PER_SIDE) * NANO);
      }
    }
    double tick = g.instrument->tick_size;
    if (tick > 0 && tick < 1e6) g.tick = std::llround(tick * NANO);
    g.range = known_price_range(g.root);
    if (checks_.options) {
      if (auto it = checks_.options->price_scale.find(g.root); it != checks_.options->price_scale.end()) {
        g.scale = std::max<std::int64_t>(1, it->second);
        out_.price_scale[g.root] = {g.scale, true};
      }
    }
  }
  int index = static_cast<int>(groups_.size());
  groups_.push_back(std::move(g));
  positions_.emplace_back();
  group_index_.emplace(std::move(key), index);
  return index;
}

void Builder::warn(int line, std::string message, WarningKind kind) {
  if (out_.warnings.size() >= MAX_WARNINGS) {
    ++dropped_warnings_;
    return;
  }
  out_.warnings.push_back({line, std::move(message), kind});
}

void Builder::warn(int line, std::string message) {
  warn(line, std::move(message), line > 0 ? WarningKind::line : WarningKind::file);
}

std::int64_t Builder::scale_for(const Group& g, std::int64_t price) const {
  if (!checks_.scaled_prices || !g.range) return 1;
  // The smallest power of ten that puts the price inside the root's range
  // and on its tick grid: a round price stays on the grid divided by ten,
  // but not inside the range.
  for (std::int64_t divisor = 1; divisor <= 100'000'000; divisor *= 10) {
    std::int64_t p = price / divisor;
    bool inside = p >= g.range->low * NANO && p <= g.range->high * NANO;
    if (inside && price % divisor == 0 && (g.tick == 0 || p % g.tick == 0)) return divisor;
  }
  return 1;
}

bool Builder::take_price(Group& g, int line, std::int64_t& price) {
  if (!g.known) return true;
  if (g.scale == 0) {
    g.scale = scale_for(g, price);
    if (g.scale != 1) out_.price_scale[g.root] = {g.scale, false};
  }
  if (g.scale > 1) price = static_cast<std::int64_t>(div_round(price, g.scale));
  bool outside = g.range && (price < g.range->low * NANO || price > g.range->high * NANO);
  bool off_grid = !checks_.averaged_prices && g.tick > 0 && price % g.tick != 0;
  if (!outside && !off_grid) return true;
  if (checks_.options && checks_.options->confirmed_lines.contains(line)) return true;
  std::string text = price_text(price);
  if (outside) {
    warn(line,
         "The price " + text + " of " + g.root + " is far outside its range (" + price_text(g.range->low * NANO) +
             " to " + price_text(g.range->high * NANO) + "): confirm it to import it.",
         WarningKind::price);
  } else {
    warn(line,
         "The price " + text + " of " + g.root + " is not on its grid of " + price_text(g.tick) +
             " ticks: confirm it to import it.",
         WarningKind::price);
  }
  return false;
}

void Builder::refuse(int group, int line, const std::string& message) {
  Group& g = groups_[static_cast<std::size_t>(group)];
  if (g.refused || !g.known) return;
  g.refused = true;
  out_.left_out.push_back({g.account, g.root, g.code, line, message});
}

void Builder::add(Fill f) {
  Group& g = groups_[static_cast<std::size_t>(f.group)];
  if (g.refused) return;
  if (!take_price(g, f.line, f.price)) {
    refuse(f.group, f.line, "Line " + std::to_string(f.line) + ": its price needs confirming.");
    return;
  }
  push(f);
}

void Builder::add(TradeRow r) {
  Group& g = groups_[static_cast<std::size_t>(r.group)];
  if (!take_price(g, r.line, r.entry_price) || !take_price(g, r.line, r.exit_price)) return;
  rows_.push_back(r);
}

void Builder::drop_refused() {
  if (out_.left_out.empty()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (groups_[static_cast<std::size_t>(keys_[i].group)].refused) continue;
    if (kept != i) keys_[kept] = keys_[i], out_.trades[kept] = std::move(out_.trades[i]);
    ++kept;
  }
  keys_.resize(kept);
  out_.trades.resize(kept);
  std::erase_if(out_.open_positions, [this](const OpenPosition& o) {
    return std::any_of(out_.left_out.begin(), out_.left_out.end(), [&](const LeftOut& l) {
      return l.account == o.account && l.instrument == o.instrument && l.contract == o.contract;
    });
  });
  std::sort(out_.left_out.begin(), out_.left_out.end(), [](const LeftOut& a, const LeftOut& b) {
    return std::tie(a.account, a.instrument, a.contract) < std::tie(b.account, b.instrument, b.contract);
  });
}

void Builder::warn_once(const std::string& key, int line, std::string message) {
  if (warned_.insert(key).second) warn(line, std::move(message));
}

void Builder::warn_stated(int line, std::string message) { warn(line, std::move(message), WarningKind::stated); }

void Builder::warn_stated_once(const std::string& key, int line, std::string message) {
  if (warned_.insert(key).second) warn_stated(line, std::move(message));
}

void Builder::warn_no_fees(const std::string& root) {
  warn_once("fee:" + root, 0,
            "No fees for " + root + " in the file or in the account's fee profile: its fees count as 0.");
}

std::int64_t Builder::fill_fee(const Fill& fill) {
  if (fill.fee >= 0) return fill.fee;
  const Group& g = groups_[fill.group];
  if (!g.known) return 0;
  if (g.fee_per_side < 0) {
    warn_no_fees(g.root);
    return 0;
  }
  return g.fee_per_side * fill.qty;
}

std::int64_t Builder::row_gross_cents(const TradeRow& r) const {
  return gross_cents(static_cast<__int128>(r.exit_price - r.entry_price) * r.qty * r.direction,
                     groups_[r.group].instrument->point_value);
}

std::int64_t Builder::row_fee_cents(const TradeRow& r) {
  // Both sides of the row's contracts.
  if (r.fee >= 0) return nano_to_cents(r.fee);
  const Group& g = groups_[r.group];
  if (!g.known) return 0;
  if (g.fee_per_side < 0) {
    warn_no_fees(g.root);
    return 0;
  }
  return nano_to_cents(static_cast<__int128>(g.fee_per_side) * r.qty * 2);
}

RoundTrip& Builder::emit(const Key& key) {
  keys_.push_back(key);
  return out_.trades.emplace_back();
}

void Builder::expect(std::size_t trips) {
  // Room that is reserved but never written is never touched, so it costs
  // address space, not memory.
  out_.trades.reserve(trips);
  keys_.reserve(trips);
}

void Builder::report_unknown(int group, Position& p) {
  const Group& g = groups_[static_cast<std::size_t>(group)];
  if (!g.known) {
    p.unknown = p.unknown_peak = p.unknown_qty = 0;
    p.unknown_value = 0;
    return;
  }
  OpenPosition o;
  o.account = g.account, o.instrument = g.root, o.contract = g.code;
  o.direction = p.unknown_dir > 0 ? "long" : "short";
  o.contracts = static_cast<double>(p.unknown_peak);
  // No entry price is known: the average of the exits seen is given.
  o.average_price = to_price(average(p.unknown_value, p.unknown_qty));
  clock_.local(p.unknown_ms, o.since_date, o.since_time);
  o.at_start = true;
  out_.open_positions.push_back(std::move(o));
  p.unknown = p.unknown_peak = p.unknown_qty = 0;
  p.unknown_value = 0;
}

void Builder::apply(int group, Position& p, const Fill& f) {
  FeeShare fee{fill_fee(f), f.qty};
  std::int64_t left = f.qty;
  if (!p.started) {
    p.started = true;
    // Did the file start inside a position? Only a fill that says so tells.
    // The stated position is a hint: copy-traded accounts write "-" on
    // every row. Where it contradicts the fill's own open/close mark (an
    // entry that would close a position, an exit that would open one), the
    // mark wins.
    std::int64_t stated = f.has_position ? f.position_after - f.side * f.qty : 0;
    std::int64_t prior = stated;
    if (f.hint == Hint::open && stated * f.side < 0)
      prior = 0;
    else if (f.hint == Hint::close && stated * f.side >= 0)
      prior = -f.side * f.qty;
    if (prior != 0) {
      p.unknown = prior, p.unknown_dir = prior > 0 ? 1 : -1, p.unknown_peak = std::abs(prior);
      p.unknown_ms = f.time_ms;
    }
  }
  if (p.unknown != 0) {
    if (f.side == p.unknown_dir) {
      // Added to a position of unknown price: it stays unknown.
      p.unknown += f.side * left;
      p.unknown_peak = std::max(p.unknown_peak, std::abs(p.unknown));
      return;
    }
    std::int64_t take = std::min(left, std::abs(p.unknown));
    p.unknown += f.side * take;
    p.unknown_qty += take;
    p.unknown_value += static_cast<__int128>(f.price) * take;
    fee.take(take);
    left -= take;
    if (p.unknown == 0) report_unknown(group, p);
  }
  while (left > 0) {
    if (p.pos == 0 && join_ && p.entry_qty > 0) {
      // One trip over a flat moment: it goes on only the way it began.
      if (f.side != p.dir) {
        broken_ = true;
        return;
      }
    } else if (p.pos == 0) {
      p.dir = f.side;
      p.entry_qty = p.exit_qty = p.peak = 0;
      p.entry_value = p.exit_value = p.fees = 0;
      p.entry_ms = f.time_ms;
      p.entry_wall = f.wall;
      p.first_seq = f.seq;
      p.lots.clear();
      p.stated_gross = p.stated_net = 0;
      p.gross_all = p.net_all = true;
      p.mae = p.mfe = p.etd = 0;
      p.excursion_rows = 0;
      p.high = p.low = 0;
      p.rows = 0;
      p.first_line = f.line;
      p.taken.clear();
    }
    if (f.high > 0) p.high = std::max(p.high, f.high);
    if (f.low > 0) p.low = p.low > 0 ? std::min(p.low, f.low) : f.low;
    if (f.side == p.dir) {
      p.lots.push_back({left, f.price});
      p.entry_qty += left;
      p.entry_value += static_cast<__int128>(f.price) * left;
      std::int64_t share = fee.take(left);
      p.fees += share;
      take(p, f, left, share);
      p.pos += f.side * left;
      p.peak = std::max(p.peak, std::abs(p.pos));
      return;
    }
    // Closing: FIFO from the front; a fill beyond the position reverses it,
    // its remainder opening the next trade at the same price and time.
    std::int64_t close = std::min(left, std::abs(p.pos));
    for (std::int64_t need = close; need > 0;) {
      Lot& lot = p.lots.front();
      std::int64_t n = std::min(need, lot.qty);
      lot.qty -= n;
      need -= n;
      if (lot.qty == 0) p.lots.pop_front();
    }
    p.exit_qty += close;
    p.exit_value += static_cast<__int128>(f.price) * close;
    std::int64_t share = fee.take(close);
    p.fees += share;
    take(p, f, close, share);
    p.pos += f.side * close;
    p.exit_ms = f.time_ms;
    p.exit_wall = f.wall;
    if (from_rows_ && left == f.qty) {
      // A row's exit: what the row states of its P&L goes with this trip.
      const TradeRow& r = rows_[static_cast<std::size_t>(f.seq)];
      ++p.rows;
      if (r.stated_gross)
        p.stated_gross += *r.stated_gross;
      else
        p.gross_all = false;
      if (r.stated_net)
        p.stated_net += *r.stated_net;
      else
        p.net_all = false;
      if (r.mae >= 0 && r.mfe >= 0) {
        p.mae += r.mae, p.mfe += r.mfe, p.etd += std::max<std::int64_t>(r.etd, 0);
        ++p.excursion_rows;
      }
    }
    left -= close;
    if (p.pos != 0 || join_) continue;
    emit_trip(group, p);
  }
}

void Builder::take(Position& p, const Fill& f, std::int64_t qty, std::int64_t fee) {
  if (keep_fills_) p.taken.push_back({f.time_ms, qty, f.price, fee, f.side, f.line, f.fee >= 0, f.wall});
}

void Builder::emit_trip(int group, Position& p) {
  const Group& g = groups_[static_cast<std::size_t>(group)];
  if (!g.known) {
    ++out_.unknown_trades;
    p.taken.clear();
    return;
  }
  Key k;
  k.group = group;
  k.entry_price = average(p.entry_value, p.entry_qty);
  k.exit_price = average(p.exit_value, p.exit_qty);
  k.entry_ms = p.entry_ms;
  k.seq = p.first_seq;
  k.entry_wall = p.entry_wall != NO_WALL, k.exit_wall = p.exit_wall != NO_WALL;
  k.entry_stamp = stamp_seconds(p.entry_ms, p.entry_wall);
  k.exit_stamp = stamp_seconds(p.exit_ms, p.exit_wall);
  RoundTrip& t = emit(k);
  t.platform = format_;
  t.account = g.account;
  t.instrument = g.root;
  t.contract = g.code;
  t.direction = p.dir > 0 ? "long" : "short";
  // The contracts entered, so that (exit - entry) x contracts x point
  // value is the trade's gross; the largest position is kept beside it.
  t.contracts = static_cast<double>(p.entry_qty);
  t.peak_contracts = static_cast<double>(p.peak);
  t.entry_price = to_price(k.entry_price);
  t.exit_price = to_price(k.exit_price);
  std::int64_t gross = gross_cents((p.exit_value - p.entry_value) * p.dir, g.instrument->point_value);
  std::int64_t fee_cents = nano_to_cents(p.fees);
  t.gross_pnl = to_money(gross);
  t.fees = to_money(fee_cents);
  t.pnl = to_money(gross - fee_cents);
  if (p.rows > 0) check_stated(p, gross, fee_cents);
  t.entry_epoch = floor_seconds(p.entry_ms);
  t.exit_epoch = floor_seconds(p.exit_ms);
  clock_.local(p.entry_ms, t.date, t.time);
  clock_.local(p.exit_ms, t.exit_date, t.exit_time);
  if (p.rows > 0 && p.excursion_rows == p.rows) {
    t.mae = to_money(nano_to_cents(p.mae));
    t.mfe = to_money(nano_to_cents(p.mfe));
    t.etd = to_money(nano_to_cents(p.etd));
  } else if (p.high > 0 && p.low > 0) {
    // From the extremes: the largest position held, at the average entry.
    __int128 against = p.dir > 0 ? k.entry_price - p.low : p.high - k.entry_price;
    __int128 best = p.dir > 0 ? p.high - k.entry_price : k.entry_price - p.low;
    std::int64_t mae = gross_cents(std::max<__int128>(against, 0) * p.peak, g.instrument->point_value);
    std::int64_t mfe = gross_cents(std::max<__int128>(best, 0) * p.peak, g.instrument->point_value);
    t.mae = to_money(mae);
    t.mfe = to_money(mfe);
    t.etd = to_money(std::max<std::int64_t>(mfe - gross, 0));
  }
  t.fills = std::move(p.taken);
  p.taken.clear();
}

void Builder::flush(int group) {
  Position& p = positions_[static_cast<std::size_t>(group)];
  auto& batch = p.batch;
  // At one instant, fills the file marks as opening come first from flat
  // and closing ones first inside a position, so a scratch at one second
  // stays one trade; without marks the file's order holds.
  if (batch.size() > 1 && std::any_of(batch.begin(), batch.end(), [](const Fill& f) { return f.hint != Hint::none; })) {
    Hint first = p.pos == 0 && p.unknown == 0 ? Hint::open : Hint::close;
    std::stable_partition(batch.begin(), batch.end(), [first](const Fill& f) { return f.hint == first; });
  }
  for (const Fill& f : batch) apply(group, p, f);
  batch.clear();
}

void Builder::feed(const Fill& f) {
  Position& p = positions_[static_cast<std::size_t>(f.group)];
  if (f.time_ms < p.last_ms || (f.time_ms == p.last_ms && f.seq < p.last_seq)) {
    out_of_order_ = true;
    return;
  }
  if (!p.batch.empty() && f.time_ms > p.batch.front().time_ms) flush(f.group);
  p.batch.push_back(f);
  p.last_ms = f.time_ms, p.last_seq = f.seq;
}

void Builder::add_open(int group, std::int64_t signed_qty, std::int64_t price, std::int64_t since_ms) {
  const Group& g = groups_[static_cast<std::size_t>(group)];
  if (!g.known || g.refused) return;
  if (g.scale > 1) price = static_cast<std::int64_t>(div_round(price, g.scale));
  OpenPosition o;
  o.account = g.account, o.instrument = g.root, o.contract = g.code;
  o.direction = signed_qty > 0 ? "long" : "short";
  o.contracts = static_cast<double>(std::abs(signed_qty));
  o.average_price = to_price(price);
  clock_.local(since_ms, o.since_date, o.since_time);
  out_.open_positions.push_back(std::move(o));
}

void Builder::close_position(int group, Position& p) {
  flush(group);
  if (join_) {
    if (p.pos == 0 && p.entry_qty > 0 && !broken_) emit_trip(group, p);
    return;
  }
  if (p.unknown != 0) report_unknown(group, p);
  const Group& g = groups_[static_cast<std::size_t>(group)];
  if (p.pos == 0 || !g.known) return;
  OpenPosition o;
  o.account = g.account, o.instrument = g.root, o.contract = g.code;
  o.direction = p.pos > 0 ? "long" : "short";
  o.contracts = static_cast<double>(std::abs(p.pos));
  __int128 value = 0;
  std::int64_t qty = 0;
  for (const Lot& lot : p.lots) value += static_cast<__int128>(lot.price) * lot.qty, qty += lot.qty;
  o.average_price = to_price(average(value, qty));
  clock_.local(p.entry_ms, o.since_date, o.since_time);
  out_.open_positions.push_back(std::move(o));
}

void Builder::feed_rows() {
  // Each row is an entry fill and an exit fill, its fees shared between
  // them; the marks put a row's exit before another's entry at one instant
  // when the position is open, after it when flat. Only their order is held
  // (row * 2, + 1 for the exit): the fills are made from the rows as fed.
  from_rows_ = true;
  std::vector<std::uint32_t> order(rows_.size() * 2);
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto time_of = [this](std::uint32_t e) {
    const TradeRow& r = rows_[e / 2];
    return e % 2 ? r.exit_ms : r.entry_ms;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const TradeRow& x = rows_[a / 2];
    const TradeRow& y = rows_[b / 2];
    if (x.group != y.group) return x.group < y.group;
    return time_of(a) < time_of(b);
  });
  for (std::uint32_t e : order) {
    const TradeRow& r = rows_[e / 2];
    bool exit = e % 2 != 0;
    Fill f;
    f.line = r.line;
    f.group = r.group;
    f.seq = static_cast<int>(e / 2);
    f.qty = r.qty;
    f.time_ms = exit ? r.exit_ms : r.entry_ms;
    f.price = exit ? r.exit_price : r.entry_price;
    f.fee = r.fee < 0 ? -1 : exit ? r.fee - r.fee / 2 : r.fee / 2;
    f.side = exit ? -r.direction : r.direction;
    f.hint = exit ? Hint::close : Hint::open;
    f.wall = exit ? r.exit_wall : r.entry_wall;
    feed(f);
  }
}

void Builder::check_stated(const Position& p, std::int64_t gross, std::int64_t fee_cents) {
  if (p.gross_all && std::abs(nano_to_cents(p.stated_gross) - gross) > 1) {
    warn_stated(p.first_line, "The file states a gross P&L of " + money_text(nano_to_cents(p.stated_gross)) +
                                  "; the prices give " + money_text(gross) + ".");
  } else if (!p.gross_all && p.net_all && std::abs(nano_to_cents(p.stated_net) - (gross - fee_cents)) > 1) {
    warn_stated(p.first_line, "The file states a net P&L of " + money_text(nano_to_cents(p.stated_net)) +
                                  "; the prices and fees give " + money_text(gross - fee_cents) + ".");
  }
}

void Builder::finish() {
  if (!rows_.empty()) feed_rows();
  // Fills held for a file whose contracts' fills are not in time order:
  // by instant, ties in file order, through the same batches.
  if (buffered_) {
    std::vector<const Fill*> order;
    order.reserve(fills_.size());
    for (const Fill& f : fills_) order.push_back(&f);
    std::stable_sort(order.begin(), order.end(), [](const Fill* a, const Fill* b) {
      if (a->group != b->group) return a->group < b->group;
      if (a->time_ms != b->time_ms) return a->time_ms < b->time_ms;
      return a->seq < b->seq;
    });
    for (const Fill* f : order) feed(*f);
    std::vector<const Fill*>().swap(order);
    std::vector<Fill>().swap(fills_);
  }
  for (std::size_t g = 0; g < positions_.size(); ++g) close_position(static_cast<int>(g), positions_[g]);
  std::vector<Position>().swap(positions_);
  // Open positions by account and contract, whatever the file's order; one
  // open at the start before one at the end.
  std::stable_sort(out_.open_positions.begin(), out_.open_positions.end(),
                   [](const OpenPosition& a, const OpenPosition& b) {
                     return std::tie(a.account, a.instrument, a.contract, b.at_start) <
                            std::tie(b.account, b.instrument, b.contract, a.at_start);
                   });

  std::vector<TradeRow>().swap(rows_);
  drop_refused();

  // Ordered by entry, ties in file order, in place (by cycles of the
  // permutation), so the answer is never held twice.

  std::vector<std::uint32_t> by_entry(keys_.size());
  for (std::uint32_t i = 0; i < by_entry.size(); ++i) by_entry[i] = i;
  std::stable_sort(by_entry.begin(), by_entry.end(), [this](std::uint32_t x, std::uint32_t y) {
    const Key& a = keys_[x];
    const Key& b = keys_[y];
    if (a.entry_ms != b.entry_ms) return a.entry_ms < b.entry_ms;
    return a.seq < b.seq;
  });
  // Trips alike in all that is hashed entered in the same second, so they
  // are neighbours in this order: the occurrences are counted per second.
  std::unordered_map<std::string, int> seen;
  std::int64_t second = INT64_MIN;
  for (std::size_t i = 0; i < by_entry.size(); ++i) {
    RoundTrip& t = out_.trades[by_entry[i]];
    const Key& k = keys_[by_entry[i]];
    if (t.entry_epoch != second) seen.clear(), second = t.entry_epoch;
    std::string entry = stamp_text(k.entry_stamp, k.entry_wall), exit = stamp_text(k.exit_stamp, k.exit_wall);
    std::string base = fingerprint(format_, t, entry, exit, k.entry_price, k.exit_price, 0);
    int occurrence = seen[base]++;
    t.fingerprint =
        occurrence == 0 ? base : fingerprint(format_, t, entry, exit, k.entry_price, k.exit_price, occurrence);
  }
  for (std::size_t start = 0; start < by_entry.size(); ++start) {
    if (by_entry[start] == start) continue;
    RoundTrip held = std::move(out_.trades[start]);
    std::size_t at = start;
    while (by_entry[at] != start) {
      std::size_t from = by_entry[at];
      out_.trades[at] = std::move(out_.trades[from]);
      by_entry[at] = static_cast<std::uint32_t>(at);
      at = from;
    }
    out_.trades[at] = std::move(held);
    by_entry[at] = static_cast<std::uint32_t>(at);
  }
  std::vector<Key>().swap(keys_);
  out_.unknown_instruments.assign(unknown_.begin(), unknown_.end());
  std::sort(out_.unknown_instruments.begin(), out_.unknown_instruments.end());
  std::stable_sort(out_.warnings.begin(), out_.warnings.end(),
                   [](const Warning& a, const Warning& b) { return a.line < b.line; });
  if (dropped_warnings_ > 0) {
    out_.warnings.push_back(
        {0, "And " + std::to_string(dropped_warnings_) + " more lines that could not be read.", WarningKind::file});
  }
}

std::optional<RoundTrip> Builder::rebuild(const std::string& format, const std::string& account,
                                          const std::string& root, const std::string& contract_code,
                                          const Instrument& instrument, const std::vector<TripFill>& fills,
                                          Clock& clock) {
  ReadResult out;
  InstrumentLookup lookup = [&instrument](std::string_view) { return &instrument; };
  FeeLookup no_fees;
  Builder b(format, clock, lookup, no_fees, out, true);
  b.join_ = true;
  int group = b.group(account, ContractName{root, 0, 0});
  if (group < 0) return std::nullopt;
  b.groups_[static_cast<std::size_t>(group)].code = contract_code;
  int seq = 0;
  for (const TripFill& t : fills) {
    Fill f;
    f.time_ms = t.time_ms;
    f.qty = t.qty;
    f.price = t.price;
    f.fee = std::max<std::int64_t>(t.fee, 0);
    f.line = t.line;
    f.group = group;
    f.seq = seq++;
    f.side = t.side;
    f.wall = t.wall;
    b.add(f);
  }
  b.finish();
  if (b.broken_ || out.trades.size() != 1 || !out.open_positions.empty()) return std::nullopt;
  return std::move(out.trades.front());
}

}  // namespace kovra::platform
