// Small enhancements of the rendered pages; the pages work fully without them.

// A submitted cart form shows that it is on its way and cannot be sent twice.
for (const form of document.querySelectorAll("form[method=post]")) {
  form.addEventListener("submit", () => {
    const button = form.querySelector("button[type=submit]");
    if (!button) return;
    button.disabled = true;
    button.setAttribute("aria-busy", "true");
    button.dataset.busy = "";
  });
}

// Back from the shop via the browser's cache: make the button usable again.
window.addEventListener("pageshow", (event) => {
  if (!event.persisted) return;
  for (const button of document.querySelectorAll("form[method=post] button[aria-busy]")) {
    button.disabled = false;
    button.removeAttribute("aria-busy");
    delete button.dataset.busy;
  }
});

// A combination list chooses at once: its form is sent on change, its button is only
// needed without script.
for (const form of document.querySelectorAll("form[data-variant-form]")) {
  const select = form.querySelector("select");
  if (!select) continue;
  select.addEventListener("change", () => form.requestSubmit());
  form.querySelector("[data-variant-submit]")?.classList.add("sr-only");
}
