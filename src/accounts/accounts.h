// Account management routes.
#pragma once

#include "http/handler.h"

namespace kovra {

// Each handler takes its request from in and reports success or refusal through res, so callers
// learn the outcome there and not from a return value.
void list_accounts(const Ctx& ctx, const Input& in, Response& res);
void create_account(const Ctx& ctx, const Input& in, Response& res);
void update_account_record(const Ctx& ctx, const Input& in, Response& res);
void delete_account_record(const Ctx& ctx, const Input& in, Response& res);
void activate_account(const Ctx& ctx, const Input& in, Response& res);
void reorder_accounts(const Ctx& ctx, const Input& in, Response& res);
// Acts on the active account, whereas update_account_record takes its id from the path.
void update_account(const Ctx& ctx, const Input& in, Response& res);  // PUT /api/account

}  // namespace kovra
