// What the request and browser cards write about a step's request and its answer. Pure
// functions of the records; none of them fails, whatever the core sent.
import { notKept, notKeptText, paramMask } from './secrets.js'
import { isPlainObject } from './jwt.js'

const fillLabels = {
  client_secret: '‹client secret›',
  basic_auth: 'Basic ‹client id and secret›',
  client_assertion: '‹client assertion, signed when sent›',
}

// What fills a parameter in when the request is sent; a fill this page does not know by its name.
export function fillLabel(fill) {
  return Object.hasOwn(fillLabels, fill) ? fillLabels[fill] : `‹${fill}›`
}

// Where a parameter's value comes from: "the code from step 2".
export function sourceLabel(source) {
  return `${source.what} from step ${source.step}`
}

// A parameter's value as a request shows it: a fill by what fills it, a value the core did not
// keep as such, a secret masked, anything else as it is.
export function paramDisplay(param) {
  if (param.fill !== null && param.fill !== undefined) return fillLabel(param.fill)
  const value = typeof param.value === 'string' ? param.value : String(param.value ?? '')
  if (value === notKept) return notKeptText
  if (param.secret) return paramMask(value)
  return value
}

// Why a step has no request to send, or null when it has one.
export function requestHint(answer) {
  if (answer?.state === 'waiting') return `waits for ${answer.what} from step ${answer.step}`
  if (answer?.state === 'blocked') return String(answer.reason)
  return null
}

// The request that a step_request answer holds, or null when the step cannot send now.
export function readyRequest(answer) {
  return answer?.state === 'ready' && isPlainObject(answer.request) ? answer.request : null
}

// The heading of a request's params: a GET's go into its query, anything else's into its body.
export function paramsHeading(method) {
  return String(method ?? '').toUpperCase() === 'GET' ? 'query' : 'form body'
}

// The whole authorization request as one URL: every param appended to the URL's query by the
// form-urlencoded rules, headers left out. Throws when the URL does not parse.
export function requestUrl(request) {
  let url
  try {
    url = new URL(request.url)
  } catch (failure) {
    throw new Error(`"${request.url}" is not a URL: ${failure?.message ?? failure}`)
  }
  for (const param of request.params ?? []) url.searchParams.append(param.name, param.value)
  return url.href
}

export const tokenKeys = ['access_token', 'id_token', 'refresh_token']
const decodeOrder = ['id_token', 'access_token', 'refresh_token']

// The answer's body as a JSON object, or null for a missing answer, a body that is not JSON, or
// JSON that is not an object.
export function parsedAnswer(response) {
  if (!response || typeof response.body !== 'string') return null
  try {
    const value = JSON.parse(response.body)
    return isPlainObject(value) ? value : null
  } catch {
    return null
  }
}

export function hasTokens(answer) {
  return answer !== null && tokenKeys.some((key) => typeof answer[key] === 'string')
}

// The tokens of an answer to decode, the ID token first.
export function decodedTokens(answer) {
  if (answer === null) return []
  return decodeOrder.filter((key) => typeof answer[key] === 'string').map((key) => [key, answer[key]])
}

// A body to read: JSON indented by two spaces when it is JSON, else the text as it came.
export function readableBody(body) {
  if (typeof body !== 'string') return ''
  try {
    return JSON.stringify(JSON.parse(body), null, 2)
  } catch {
    return body
  }
}
