#pragma once
// The provider's discovery (well-known) document.
#include "model/client_settings.hpp"
#include "model/run.hpp"

namespace kx {

// Each endpoint from the discovered value of the same name; empty when missing.
Endpoints endpoints_from_discovered(const Discovered& discovered);

}  // namespace kx
