// The playbooks (named setups and their criteria) and the mistake labels
// that trades are reviewed against. Shared by every account.
#pragma once

#include "http/handler.h"

namespace kovra {

void get_playbooks(const Ctx& ctx, const Input& in, Response& res);
void create_playbook(const Ctx& ctx, const Input& in, Response& res);
void update_playbook_record(const Ctx& ctx, const Input& in, Response& res);
// Archives instead of deleting when trades are reviewed on the playbook.
void delete_playbook_record(const Ctx& ctx, const Input& in, Response& res);

void get_mistakes(const Ctx& ctx, const Input& in, Response& res);
void create_mistake(const Ctx& ctx, const Input& in, Response& res);
void update_mistake_record(const Ctx& ctx, const Input& in, Response& res);
// Archives instead of deleting when trades are marked with the mistake.
void delete_mistake_record(const Ctx& ctx, const Input& in, Response& res);

}  // namespace kovra
