#pragma once
// Masking of secret values before runs and captured browser events are written to files, and of
// cookie values while browser events are captured: the floor's public face. Every function is pure:
// it keeps no state, never fails and never throws, and gives back a masked copy (the JSON ones
// consume their input), or, for a run, writes the masked form. The rules live by what they mask:
// texts, cookies and the lists that hold them (text.hpp); bodies, JSON values and DevTools messages
// (json.hpp); the run file (run_file.hpp).
#include "mask/json.hpp"
#include "mask/run_file.hpp"
#include "mask/text.hpp"
