/*
 * Turns a step key into something that can be carried out: the run's workflow supplies the step's
 * kind and, unless an edited request is given, the request itself. The kind then decides which
 * prepared form wraps that request. step_needs works on the prepared result, so it sees the
 * request after any edit.
 */
#include "steps/step_plan.hpp"

#include <utility>

#include <fmt/format.h>

#include "protocol/catch_url.hpp"
#include "protocol/requests.hpp"
#include "steps/workflow.hpp"
#include "util/unicode.hpp"

namespace kx {

std::optional<std::string> find_param_value(const std::vector<Param>& params, std::string_view name) {
  // The first param of that name decides, even when blank: with redirect_uri blank and a second
  // redirect_uri filled in, the answer is still nullopt.
  for (const auto& p : params)
    if (p.name == name) return is_blank(p.value) ? std::nullopt : std::optional<std::string>(p.value);
  return std::nullopt;
}

Result<PreparedStep> prepare_step(const kx::Run& run, StepKey step, const std::optional<HttpRequest>& edited) {
  const Workflow& workflow = workflow_for(run.workflow);
  const StepSpec* row = nullptr;
  for (const auto& r : workflow.steps())
    if (r.key == step) row = &r;
  if (!row) return no_step(step);
  if (row->kind == StepKind::discovery)
    return fail(ErrorCode::InvalidInput, "Configure fetches the well-known document with discover_run");
  // Returns before any request is looked at, so an edited request has no effect on a signing step.
  if (row->kind == StepKind::signing) return PreparedStep{PreparedSignAssertion{}};

  HttpRequest request;
  if (edited) {
    request = *edited;
  } else {
    StepRequest built = workflow.build_request(step, run);
    if (auto* ready = std::get_if<StepRequest::Ready>(&built.state)) {
      request = std::move(ready->request);
    } else if (auto* waiting = std::get_if<StepRequest::Waiting>(&built.state)) {
      // A token step of the code workflow without a code reads "waits for the code from step 2".
      return fail(ErrorCode::InvalidInput, fmt::format("waits for {} from step {}", waiting->what, waiting->step));
    } else {
      return fail(ErrorCode::InvalidInput, std::get<StepRequest::Blocked>(built.state).reason);
    }
  }

  if (row->kind == StepKind::sign_in || row->kind == StepKind::logout) {
    auto open_url = url_with_params(request);
    if (!open_url) return fail(ErrorCode::InvalidInput, std::move(open_url.error()));
    // The redirect is read from the request, not the configuration, because an edit may have
    // changed it. Only sign-in falls back to the configured URI; logout falls back to an empty
    // text.
    std::string redirect;
    if (row->kind == StepKind::sign_in)
      redirect = find_param_value(request.params, "redirect_uri").value_or(run.config.client.redirect_uri);
    else
      redirect = find_param_value(request.params, "post_logout_redirect_uri").value_or("");
    // The request keeps the URI as typed; the catch compares with the browser's form of it.
    std::string catch_url = catch_url_for(redirect);
    return PreparedStep{PreparedBrowser{std::move(request), std::move(*open_url), std::move(catch_url), row->kind}};
  }
  std::optional<std::string> jwks_uri;
  if (row->kind == StepKind::tokens && !is_blank(run.config.endpoints.jwks_uri)) jwks_uri = run.config.endpoints.jwks_uri;
  return PreparedStep{PreparedBackChannel{std::move(request), std::move(jwks_uri), row->kind}};
}

StepNeeds step_needs(const PreparedStep& prepared) {
  StepNeeds needs;
  if (const auto* back = std::get_if<PreparedBackChannel>(&prepared.value)) {
    // The fills decide, not the configured client_auth, and both lists are scanned because either
    // can hold one.
    for (const auto* list : {&back->request.headers, &back->request.params})
      for (const auto& p : *list) {
        if (p.fill == Fill::client_secret || p.fill == Fill::basic_auth) needs.client_secret = true;
        if (p.fill == Fill::client_assertion) needs.private_key = true;
      }
  } else if (std::holds_alternative<PreparedSignAssertion>(prepared.value)) {
    needs.private_key = true;
  }
  return needs;
}

}  // namespace kx
