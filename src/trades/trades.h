// Trade entry, listing, tags, reviews, bulk edits, the image routes, and the
// fills of imported trades (split and merge).
#pragma once

#include "http/handler.h"

namespace kovra {

void get_trades(const Ctx& ctx, const Input& in, Response& res);
void get_tags(const Ctx& ctx, const Input& in, Response& res);
// GET /api/trades.csv: the listing's trades as a spreadsheet file.
void get_trades_csv(const Ctx& ctx, const Input& in, Response& res);
void create_trade(const Ctx& ctx, const Input& in, Response& res);
void update_trade(const Ctx& ctx, const Input& in, Response& res);
void delete_trade(const Ctx& ctx, const Input& in, Response& res);
// PUT /api/trades/<id>/review: the trade's playbook, criteria met, mistakes
// and grade, replaced as a whole.
void put_trade_review(const Ctx& ctx, const Input& in, Response& res);
// POST /api/trades/bulk: one change to many trades of the active account, in
// one transaction.
void bulk_edit_trades(const Ctx& ctx, const Input& in, Response& res);
void delete_image(const Ctx& ctx, const Input& in, Response& res);
void get_full_image(const Ctx& ctx, const Input& in, Response& res);
void get_trade_fills(const Ctx& ctx, const Input& in, Response& res);  // GET /api/trades/<id>/fills
void split_trade(const Ctx& ctx, const Input& in, Response& res);      // POST /api/trades/<id>/split
void merge_trades(const Ctx& ctx, const Input& in, Response& res);     // POST /api/trades/merge

}  // namespace kovra
