// The route table: every route of the program in one place, handed to the
// frame at start-up.
#pragma once

#include <vector>

#include "http/handler.h"

namespace kovra {

const std::vector<Route>& route_table();

}  // namespace kovra
