// A request refused: the status and message the client gets. A handler, or
// any helper it calls, throws one where it finds the fault:
//
//   if (!id) throw Refusal{400, "Invalid trade id"};
//
// and the frame answers it with send_error(status, message) in place of
// whatever the handler had put into the response. Nothing is logged: a
// refusal is an answer, not a failure. It deliberately derives from nothing,
// so that a `catch (const std::exception&)` around a piece of work (the
// import's per-entry catch, say) never swallows a refusal meant for the
// client.
#pragma once

#include <string>

namespace kovra {

struct Refusal {
  int status;
  std::string message;
};

}  // namespace kovra
