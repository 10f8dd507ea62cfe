// The interface's script. Until the screens land it draws one card with the
// running version, answered by the backend's `app_info`.
const app = document.getElementById("app");

function escapeHtml(text) {
  return String(text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

async function start() {
  const bridge = window.zelvo;
  if (!bridge) {
    app.textContent = "Uygulama başlatılamadı: köprü yok";
    return;
  }
  try {
    const info = await bridge.invoke("app_info");
    app.innerHTML =
      '<main class="card"><h1>Vadri <span class="accent">Zelvo</span></h1>' +
      '<p id="status">Hoş geldiniz.</p>' +
      `<footer id="footer">${escapeHtml(info.base_url || "")} · v${escapeHtml(info.version || "")}</footer></main>`;
  } catch (err) {
    app.textContent = `Uygulama başlatılamadı: ${errorText(err)}`;
  }
}

start();
