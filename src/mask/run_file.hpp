#pragma once
// The run file's form of a run: written in one pass over the held run, through each record's field
// table, with the fields the file masks written by the rules of text.hpp and json.hpp. Pure: it
// keeps no state, never fails and never throws.
#include "model/json_writer.hpp"
#include "model/run.hpp"

namespace kx {

// Writes the run as its file holds it, in one pass over the run itself (nothing of it is copied
// first): every secret value masked, every cookie value null, everything else as held. Masked are
// the configuration's extra_authorize and extra_token (mask_params); each step's request url
// (mask_pairs), headers and params (mask_params, a Cookie header's value through
// mask_cookie_header) and response body (mask_body); each hop's url and
// location (mask_pairs), body (mask_request_body), request and response headers
// (mask_named_values) and the value of every cookie of its four lists; the artifacts'
// redirect_url and logout_redirect_url (mask_pairs), tokens (mask_json) and assertion (the mask,
// or empty when empty).
void write_masked_run(JsonWriter& w, const kx::Run& run);
// The copy of a run that its file holds: what write_masked_run writes, read back.
kx::Run mask_run(const kx::Run& run);

}  // namespace kx
