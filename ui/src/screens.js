// The screens, the setup wizard and the document reader are
// drawn and run by their own parts of the interface. Until
// those land, each keeps its name and its place in the start-up here and
// draws a placeholder card.

// ---- Setup wizard

let wizardReopened = false;

function appReady() {
  return true;
}

function renderWizard() {
  invokeCounted("search_hide").catch(() => {});
  document.getElementById("app").innerHTML =
    '<div class="wizard"><div class="card"><p class="screen-title">Kurulum</p>' +
    '<p class="text-muted">Kurulum adımları hazırlanıyor.</p></div></div>';
}

// ---- Document list, reader, UYAP case reload

const libraryState = { items: null };

function markLibraryForReload() {
  libraryState.items = null;
}

function installReaderListeners() {}

function startUyapCaseReload() {}

// ---- Screens

function placeholderScreen(title) {
  screenElement().innerHTML =
    `<div class="card"><p class="screen-title">${escapeHtml(title)}</p>` +
    '<p class="text-muted">Bu bölüm hazırlanıyor.</p></div>';
}

function renderAccount() {
  placeholderScreen(appState && appState.profile ? "Hesabım" : "Giriş");
}

function renderQuickSearch() {
  placeholderScreen("Hızlı Arama");
}

function renderLibrary() {
  placeholderScreen("Evraklarım");
}

function renderUyap() {
  placeholderScreen("UYAP");
}

function renderUets() {
  placeholderScreen("UETS");
}

function renderPortal(portal) {
  const tab = groupTabs.uyap.find((t) => t.id === portal);
  placeholderScreen(tab ? tab.label : portal);
}

function renderSettings() {
  placeholderScreen("Genel");
}

function renderConnect() {
  placeholderScreen("Yapay zekâ bağla");
}
