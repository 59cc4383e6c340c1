// The stand-in page of the shell's tests, embedded while the real page is not built: it starts
// as the real page does (document title, the root element filled, set_keep_cookie_values with
// false as its first command) through the same bridge.
async function invoke(name, args) {
  const text = await window.webkit.messageHandlers.kestrelix.postMessage(JSON.stringify({ name, args }));
  const reply = JSON.parse(text);
  if (Object.prototype.hasOwnProperty.call(reply, "ok")) return reply.ok;
  throw reply.err;
}

document.title = "Kestrelix";
const app = document.querySelector("#app");
app.textContent = "Kestrelix";
invoke("set_keep_cookie_values", { keep: false }).then(
  () => app.setAttribute("data-started", "yes"),
  (e) => app.setAttribute("data-started", typeof e === "string" ? e : e.message),
);
