// Trade entry, listing, tags and the image routes.
#pragma once

#include "http/handler.h"

namespace kovra {

// Declares the handlers behind the trade, tag and image routes: each takes the request's context
// and input and answers by filling in the Response it is handed, returning nothing.
void get_trades(const Ctx& ctx, const Input& in, Response& res);
void get_tags(const Ctx& ctx, const Input& in, Response& res);
void create_trade(const Ctx& ctx, const Input& in, Response& res);
void update_trade(const Ctx& ctx, const Input& in, Response& res);
void delete_trade(const Ctx& ctx, const Input& in, Response& res);
void delete_image(const Ctx& ctx, const Input& in, Response& res);
void get_full_image(const Ctx& ctx, const Input& in, Response& res);

}  // namespace kovra
