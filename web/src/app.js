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

// The shop's links may name a combination in the fragment ("#/1-size-s/8-color-white":
// attribute ids first); show that one when it is not the one on the page.
{
  const ids = [...location.hash.matchAll(/\/(\d+)-[^/]*/g)].map((m) => m[1]);
  if (ids.length > 0) {
    const chosen = new Map();
    for (const id of ids) {
      const link = document.querySelector(`.product-variants a[data-attribute="${id}"]`);
      const option = document.querySelector(`.product-variants select option[value="${id}"]`);
      const group = link?.dataset.group ?? option?.parentElement.name.match(/^group\[(\d+)\]$/)?.[1];
      if (group) chosen.set(group, id);
    }
    const current = (group) =>
      document.querySelector(`.product-variants a[data-group="${group}"][aria-current]`)?.dataset.attribute ??
      document.querySelector(`.product-variants select[name="group[${group}]"]`)?.value;
    if (chosen.size > 0 && [...chosen].some(([group, id]) => current(group) !== id)) {
      const query = new URLSearchParams();
      for (const select of document.querySelectorAll(".product-variants select[name^=group]")) {
        query.set(select.name, select.value);
      }
      for (const link of document.querySelectorAll(".product-variants a[aria-current][data-group]")) {
        query.set(`group[${link.dataset.group}]`, link.dataset.attribute);
      }
      for (const [group, id] of chosen) query.set(`group[${group}]`, id);
      location.replace(`${location.pathname}?${query}`);
    }
  }
}
